// verstamp FILE a.b.c.d [description]
//
// Gives an ELF file (program or library) a version resource: adds the
// ".fileversion" section, or replaces the one it has, through objcopy. Used
// where the build cannot stamp a file itself, for example by tests that need
// a program of a chosen version. Exit status 0 on success, 1 when stamping
// fails, 2 for wrong arguments.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/FileVersion.h"

extern char** environ;

#ifndef VERSTAMP_OBJCOPY
#define VERSTAMP_OBJCOPY "objcopy"
#endif

namespace {

// ELF object types (e_type).
constexpr unsigned kElfExec = 2;
constexpr unsigned kElfDyn = 3;

// File type of the fixed block: programs (with a program interpreter) are
// applications, other shared objects libraries; 0 when this is no ELF file.
uint32_t DetectFileType(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[18] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h) ||
      std::memcmp(h,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      h[5] != 1) {
    return 0;
  }
  const unsigned type = h[16] | (h[17] << 8);
  if (type == kElfExec) return platform::VFT_APP;
  if (type == kElfDyn) {
    return platform::ReadElfSection(path, ".interp") ? platform::VFT_APP : platform::VFT_DLL;
  }
  return platform::VFT_STATIC_LIB;
}

// Runs a program without a shell and waits for it; its exit status, or -1
// when it could not be started or did not exit normally.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    std::cerr << "verstamp: cannot start " << args[0] << ": " << std::strerror(rc) << "\n";
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the resource to a new private temporary file; its path, "" on failure.
std::string WriteTempFile(const std::string& data) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/verstamp.XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return "";
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(path.c_str());
      return "";
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return path;
}

// The objcopy command that puts the resource file into the ELF file. An
// allocated section (one the compiler placed) cannot change its size in
// place, so it is removed and added anew.
std::vector<std::string> ObjcopyCommand(const std::string& file, const std::string& blobFile) {
  const std::string section = platform::kVersionSectionName;
  uint64_t flags = 0;
  const bool present = platform::ReadElfSection(file, section, &flags).has_value();
  std::vector<std::string> cmd = {VERSTAMP_OBJCOPY};
  if (present && !(flags & platform::kElfSectionAlloc)) {
    cmd.insert(cmd.end(), {"--update-section", section + "=" + blobFile});
  } else {
    if (present) cmd.insert(cmd.end(), {"--remove-section", section});
    cmd.insert(cmd.end(), {"--add-section", section + "=" + blobFile, "--set-section-flags",
                           section + "=noload,readonly"});
  }
  cmd.push_back(file);
  return cmd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: verstamp FILE a.b.c.d [description]\n";
    return 2;
  }
  const std::string file = argv[1];
  uint16_t v[4];
  if (!platform::ParseVersionNumber(argv[2], v)) {
    std::cerr << "verstamp: not a version number: " << argv[2] << "\n";
    return 2;
  }
  const uint32_t fileType = DetectFileType(file);
  if (fileType == 0) {
    std::cerr << "verstamp: not a little-endian ELF file: " << file << "\n";
    return 1;
  }
  const std::string version = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                              std::to_string(v[2]) + "." + std::to_string(v[3]);
  const std::string name = std::filesystem::path(file).filename().string();
  const std::string blob =
      platform::BuildVersionResource(version, fileType,
                                     {{"FileVersion", version},
                                      {"ProductVersion", version},
                                      {"FileDescription", argc == 4 ? argv[3] : name},
                                      {"OriginalFilename", name}});
  const std::string blobFile = WriteTempFile(blob);
  if (blobFile.empty()) {
    std::cerr << "verstamp: cannot write a temporary file: " << std::strerror(errno) << "\n";
    return 1;
  }
  const int status = Run(ObjcopyCommand(file, blobFile));
  unlink(blobFile.c_str());
  if (status != 0) {
    std::cerr << "verstamp: objcopy failed on " << file << "\n";
    return 1;
  }
  return 0;
}
