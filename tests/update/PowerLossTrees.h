// The trees of the power-loss model on disk: a reader that takes a tree as
// it is (each file known by its inode and birth time while it lives), the
// recorder that takes the tree before each file operation of a run through
// the checkpoint of platform/FileOps, a digest of a tree and the making of a
// tree on disk.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "PowerLoss.h"
#include "platform/FileOpsFaults.h"

namespace powerloss {

// Reads trees below a root with the system's own calls (never through the
// checkpoint), giving each file the same id as long as it lives (its inode
// and birth time), and reading a file's content again only when its size,
// times or mode changed.
class TTreeReader {
 public:
  explicit TTreeReader(std::string ARoot) : FRoot(Tidy(ARoot)) {}
  const std::string& Root() const { return FRoot; }

  // The tree as it is now.
  TTree Read() {
    TTree tree;
    ReadFolder("", tree);
    return tree;
  }

  // The path relative to the root of a path below it ("" for the root).
  std::string Relative(const std::string& APath) const {
    const std::string path = Tidy(APath);
    return path.size() <= FRoot.size() ? std::string() : path.substr(FRoot.size() + 1);
  }
  // True for the root and the paths below it.
  bool Below(const std::string& APath) const {
    const std::string path = Tidy(APath);
    return path == FRoot || (path.starts_with(FRoot) && path[FRoot.size()] == '/');
  }

 private:
  // The path with runs of "/" reduced and trailing ones removed.
  static std::string Tidy(const std::string& APath) {
    std::string out;
    for (const char c : APath)
      if (c != '/' || out.empty() || out.back() != '/') out += c;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  }

  void ReadFolder(const std::string& ARel, TTree& ATree) {
    TEntries& entries = ATree.Folders[ARel];
    const std::string path = ARel.empty() ? FRoot : FRoot + "/" + ARel;
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
      while (const dirent* e = readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          names.push_back(e->d_name);
      closedir(dir);
    }
    for (const std::string& name : names) {
      const std::string full = path + "/" + name;
      struct statx st {};
      if (statx(AT_FDCWD, full.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &st) != 0)
        continue;  // vanished meanwhile
      const uint64_t id = IdOf(st);
      entries[name] = id;
      if (ATree.Nodes.count(id)) continue;  // a second name of a file
      ATree.Nodes[id] = NodeOf(full, st, id);
      if (S_ISDIR(st.stx_mode)) ReadFolder(ARel.empty() ? name : ARel + "/" + name, ATree);
    }
  }

  uint64_t IdOf(const struct statx& st) {
    const bool born = st.stx_mask & STATX_BTIME;
    const auto key = std::make_tuple(st.stx_ino, born ? st.stx_btime.tv_sec : 0,
                                     born ? st.stx_btime.tv_nsec : 0u);
    return FIds.emplace(key, FIds.size() + 1).first->second;
  }

  TNodeRef NodeOf(const std::string& APath, const struct statx& st, uint64_t AId) {
    const auto stamp = std::make_tuple(st.stx_size, st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec,
                                       st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec, st.stx_mode);
    const auto cached = FCache.find(AId);
    if (cached != FCache.end() && cached->second.first == stamp) return cached->second.second;
    auto node = std::make_shared<TNode>();
    node->Mode = st.stx_mode & 07777;
    if (S_ISDIR(st.stx_mode)) {
      node->Kind = TNode::Folder;
    } else if (S_ISLNK(st.stx_mode)) {
      node->Kind = TNode::Link;
      std::string target(4096, '\0');
      const ssize_t n = readlink(APath.c_str(), target.data(), target.size());
      target.resize(n > 0 ? static_cast<size_t>(n) : 0);
      node->Bytes = std::make_shared<const std::string>(std::move(target));
    } else {
      std::ifstream in(APath, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      node->Bytes = std::make_shared<const std::string>(bytes.str());
      node->MTime = {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
    }
    FCache[AId] = {stamp, node};
    return node;
  }

  using TStamp = std::tuple<uint64_t, int64_t, uint32_t, int64_t, uint32_t, uint16_t>;
  std::string FRoot;
  std::map<std::tuple<uint64_t, int64_t, uint32_t>, uint64_t> FIds;
  std::map<uint64_t, std::pair<TStamp, TNodeRef>> FCache;
};

// Records the operations below a root that may change a file (every kind
// but status, listing, opening, reading and free space) through the
// checkpoint of the file operations, which it holds while it lives, with the
// tree before each; AFault (when set) then decides whether the operation
// fails, as a fault hook does. File operations must run on one thread
// meanwhile.
class TRecorder {
 public:
  explicit TRecorder(const std::string& ARoot, platform::TFileFaultHook AFault = {})
      : FReader(ARoot), FFault(std::move(AFault)) {
    FRecording.Trees.push_back(FReader.Read());
    platform::SetFileFaultHook([this](platform::TFileOp op, const std::string& path) {
      if (Changes(op) && FReader.Below(path)) {
        if (FRecording.Trees.size() <= FRecording.Ops.size())
          FRecording.Trees.push_back(FReader.Read());
        FRecording.Ops.push_back({op, FReader.Relative(path)});
      }
      return FFault ? FFault(op, path) : 0;
    });
  }
  ~TRecorder() { platform::SetFileFaultHook({}); }
  TRecorder(const TRecorder&) = delete;
  TRecorder& operator=(const TRecorder&) = delete;

  // Ends the recording: the tree after the last operation, analysed.
  TRecording Finish() {
    platform::SetFileFaultHook({});
    if (FRecording.Trees.size() <= FRecording.Ops.size())
      FRecording.Trees.push_back(FReader.Read());
    FRecording.Analyse();
    return std::move(FRecording);
  }

 private:
  static bool Changes(platform::TFileOp AOp) {
    using platform::TFileOp;
    return AOp != TFileOp::Stat && AOp != TFileOp::ListDir && AOp != TFileOp::Open &&
           AOp != TFileOp::Read && AOp != TFileOp::StatFs;
  }
  TTreeReader FReader;
  platform::TFileFaultHook FFault;
  TRecording FRecording;
};

// A text that two trees share exactly when they hold the same names, kinds,
// contents, modes and times, and the same names of one file.
inline std::string Digest(const TTree& ATree) {
  std::string out;
  std::map<uint64_t, std::string> firstPath;
  std::function<void(const std::string&)> walk = [&](const std::string& AFolder) {
    const auto found = ATree.Folders.find(AFolder);
    if (found == ATree.Folders.end()) return;
    for (const auto& [name, id] : found->second) {
      const std::string path = AFolder.empty() ? name : AFolder + "/" + name;
      const TNode& node = *ATree.Nodes.at(id);
      const auto [first, isFirst] = firstPath.emplace(id, path);
      if (!isFirst) {
        out += path + " = " + first->second + "\n";
        continue;
      }
      std::ostringstream line;
      line << path << " "
           << "fld"[node.Kind] << " " << std::oct << node.Mode << std::dec << " "
           << node.MTime.tv_sec << "." << node.MTime.tv_nsec << " " << node.Size() << " "
           << (node.Bytes ? std::hash<std::string>()(*node.Bytes) : 0) << "\n";
      out += line.str();
      if (node.Kind == TNode::Folder) walk(path);
    }
  };
  walk("");
  return out;
}

// Makes ADir (emptied first) hold the tree: folders, files with their bytes,
// modes and times (second names as hard links), links.
inline void Materialize(const TTree& ATree, const std::string& ADir) {
  std::filesystem::remove_all(ADir);
  std::filesystem::create_directories(ADir);
  std::map<uint64_t, std::string> made;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& ARel,
                                                                         const std::string& APath) {
    const auto found = ATree.Folders.find(ARel);
    if (found == ATree.Folders.end()) return;
    for (const auto& [name, id] : found->second) {
      const std::string rel = ARel.empty() ? name : ARel + "/" + name;
      const std::string path = APath + "/" + name;
      const TNode& node = *ATree.Nodes.at(id);
      if (made.count(id)) {
        if (link(made[id].c_str(), path.c_str()) != 0)
          throw std::runtime_error("cannot link " + path);
        continue;
      }
      made[id] = path;
      if (node.Kind == TNode::Folder) {
        if (mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + path);
        walk(rel, path);
        chmod(path.c_str(), node.Mode);
      } else if (node.Kind == TNode::Link) {
        if (symlink(node.Bytes->c_str(), path.c_str()) != 0)
          throw std::runtime_error("cannot link " + path);
      } else {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool ok = fd >= 0;
        for (size_t done = 0; ok && node.Bytes && done < node.Bytes->size();) {
          const ssize_t w = write(fd, node.Bytes->data() + done, node.Bytes->size() - done);
          ok = w > 0;
          done += ok ? static_cast<size_t>(w) : 0;
        }
        const timespec times[2] = {{0, UTIME_OMIT}, node.MTime};
        ok = ok && fchmod(fd, node.Mode) == 0 && futimens(fd, times) == 0;
        if (fd >= 0) close(fd);
        if (!ok) throw std::runtime_error("cannot write " + path);
      }
    }
  };
  walk("", ADir);
}

}  // namespace powerloss
