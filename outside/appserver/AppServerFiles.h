// The reference installation as the update service sees it: the files that
// a resource's PATH masks take, their CRC-32, and the file a wire name
// (a path relative to the installation, "\" between its parts) stands for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One file of the reference installation.
struct TReferenceFile {
  std::string Key;   // its path below the folder, "\" between the parts, as spelt on disk
  std::string Path;  // its full path
  int64_t Size = 0;
};

// The files the masks take in AFolder, sorted by Key without regard to case;
// a file that several masks take is listed once. A mask is read as the
// workstations read the PATH of a resource: split at "\" or "/" into parts,
// at each level the folders matching the part are walked with the next
// part, and the files matching the part are taken (so "PKG\*.BPL" also
// takes a file PKG of the top folder, "*\*.INI" every file there). Staged
// names (ending in ".~new" or ".~del") and names holding "\" are passed
// over; so are entries that are no regular file or folder. A folder that
// cannot be read holds nothing; a missing AFolder gives no files.
std::vector<TReferenceFile> ReferenceFiles(const std::vector<std::string>& AMasks,
                                           const std::string& AFolder);

// The CRC-32 of the file's content (zlib's: polynomial 0xEDB88320, the
// check value of "123456789" is 0xCBF43926). Fails with std::runtime_error
// when the file cannot be read.
uint32_t FileCrc32(const std::string& APath);

// The path of the file ARelative names under AFolder ("\" or "/" between
// parts, leading separators, empty parts and "." ignored); each part is the
// entry spelt so or, when there is none, the first one spelt so without
// regard to case (then as given when there is neither). Empty when AFolder
// is empty or a part is "..".
std::string ServedFilePath(const std::string& AFolder, const std::string& ARelative);
