// What a power loss may leave of a run's file operations. A recorder
// (PowerLossTrees.h) sees every operation below a root folder that may
// change a file (through the checkpoint of platform/FileOps, which every
// file operation passes) and takes the tree as it stands before each, so
// that the tree after the first k operations is known for every k; a flush
// of a file or folder tells what reached stable storage. From that the
// crash states are generated: each prefix of the operations, with what was
// not yet flushed lost in the ways file systems lose it (see the model notes
// at TLoss and TCrash).
//
// The model, for the operations of one run:
// - A file's bytes, size, mode and time are on stable storage as they were at
//   its last flush (fsync or fdatasync: both count as a whole flush here); a
//   file never flushed has nothing of its own there: it is empty, with the
//   mode and time it was created with. Files the root held when the
//   recording began were on stable storage then.
// - A folder's entries (names and the files they name) are on stable storage
//   as they were at its last flush; a folder the run created has no entry of
//   its own there. A flush of a file says nothing of its name.
// - A name operation is what one file operation did to the entries of one
//   folder (a create, a rename in the folder, a link and an unlink, a
//   remove): renames never cross folders in an update, so each is an
//   operation of one folder. Two operations of a folder that touch the same
//   name keep their order: a later one survives only if the earlier does.
// - Operations are taken at the granularity of the checkpoint: what one call
//   of FileOps does between two checkpoints (an unlink and a create of a
//   writer that replaces a file, a link and an unlink of the no-replace
//   fallback) is one step.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/FileOpsFaults.h"

namespace powerloss {

// A file, link or folder as the recorder saw it.
struct TNode {
  enum TKind { File, Link, Folder };
  TKind Kind = File;
  std::shared_ptr<const std::string> Bytes;  // a file's content, a link's target
  mode_t Mode = 0;
  timespec MTime{};  // a file's; 0 for links and folders

  int64_t Size() const { return Bytes ? static_cast<int64_t>(Bytes->size()) : 0; }
  bool SameAs(const TNode& AOther) const {
    const bool sameBytes = Bytes == AOther.Bytes ||
                           (Bytes && AOther.Bytes && *Bytes == *AOther.Bytes) ||
                           (Size() == 0 && AOther.Size() == 0);
    return Kind == AOther.Kind && Mode == AOther.Mode && MTime.tv_sec == AOther.MTime.tv_sec &&
           MTime.tv_nsec == AOther.MTime.tv_nsec && sameBytes;
  }
};

using TNodeRef = std::shared_ptr<const TNode>;
// The entries of a folder: each name with the node (its id) it names.
using TEntries = std::map<std::string, uint64_t>;

// A tree below the root: the entries of each folder, by its path relative to
// the root ("" for the root itself, "/" between parts), and the nodes.
struct TTree {
  std::map<std::string, TEntries> Folders;
  std::map<uint64_t, TNodeRef> Nodes;
};

// What one step did to the entries of one folder: each name it touched with
// the node it named before and after (0: none).
struct TNameOp {
  size_t Step = 0;  // 1 for the first operation
  std::map<std::string, std::pair<uint64_t, uint64_t>> Names;
};

// One operation as the checkpoint told it: its kind and path (relative to
// the root).
struct TRecordedOp {
  platform::TFileOp Op;
  std::string Path;
};

// How the unflushed state of a file is lost, and which file systems lose it
// so.
enum class TLoss {
  // Nothing lost: a kill, or a file system that wrote everything in time.
  Keep,
  // The bytes and size of the last flush (none for a file never flushed)
  // with the mode and time the file has now: ext4 in data=ordered mode with
  // delayed allocation (its default; xfs alike) journals a new file's
  // metadata but allocates its blocks, and with them its size on the disk,
  // only when the data is written back. A rename that replaces a file forces
  // that write-back (auto_da_alloc); a rename to a new name does not.
  Drop,
  // The size and metadata of now, with every byte not flushed read back as
  // zeros: ext4 with dioread_nolock (the default since Linux 5.6) may commit
  // a file's size before the data of its unwritten extents.
  Zero,
  // Everything of the file as at its last flush (for a file never flushed:
  // empty, with the mode and time it was created with): a file system that
  // keeps only what POSIX promises may lose any unflushed change of a file.
  Revert,
};

// A crash state: the first Prefix operations done, then lost what the file
// systems may lose of them. Name operations are lost only where the file
// system keeps no more than POSIX promises (ext4 and xfs journal them, and
// commit the journal in order, so a crash keeps a prefix of them).
struct TCrash {
  size_t Prefix = 0;
  TLoss AllFiles = TLoss::Keep;     // every file not named in Files
  std::map<uint64_t, TLoss> Files;  // files lost their own way
  bool AllNamesLost = false;        // every unflushed name operation undone
  std::string LostFolder;           // with LostOp: that folder's operation undone
  int LostOp = -1;                  // its index in the folder's unflushed ones; -1: all
  std::string Note;                 // what the state stands for
};

// The operations of a run, the tree after each prefix and what was on stable
// storage then.
class TRecording {
 public:
  std::vector<TRecordedOp> Ops;
  std::vector<TTree> Trees;  // Trees[k]: after the first k operations

  // Works out what was on stable storage after each prefix and the name
  // operations of each folder. Called once, after the recording.
  void Analyse() {
    Durable.clear();
    FolderOps.clear();
    FirstSeen.clear();
    TDurable d;
    d.Folders = Trees[0].Folders;
    d.Nodes = Trees[0].Nodes;
    for (const auto& [folder, entries] : Trees[0].Folders) d.FlushedAt[folder] = 0;
    for (const TTree& tree : Trees)
      for (const auto& [id, node] : tree.Nodes) FirstSeen.emplace(id, node);
    Durable.push_back(d);
    for (size_t step = 1; step < Trees.size(); ++step) {
      const TTree& before = Trees[step - 1];
      const TTree& after = Trees[step];
      // A flush makes durable what the tree held when it ran.
      if (Ops[step - 1].Op == platform::TFileOp::Sync) Flush(before, Ops[step - 1].Path, step, d);
      std::set<std::string> folders;
      for (const auto& [folder, entries] : before.Folders) folders.insert(folder);
      for (const auto& [folder, entries] : after.Folders) folders.insert(folder);
      for (const std::string& folder : folders) {
        TNameOp op;
        op.Step = step;
        const TEntries& was = EntriesOf(before, folder);
        const TEntries& is = EntriesOf(after, folder);
        for (const auto& [name, id] : was) {
          const auto found = is.find(name);
          const uint64_t now = found == is.end() ? 0 : found->second;
          if (now != id) op.Names[name] = {id, now};
        }
        for (const auto& [name, id] : is)
          if (!was.count(name)) op.Names[name] = {0, id};
        if (!op.Names.empty()) FolderOps[folder].push_back(std::move(op));
      }
      Durable.push_back(d);
    }
  }

  // The unflushed name operations of each folder after the first k.
  std::map<std::string, std::vector<const TNameOp*>> Unflushed(size_t k) const {
    std::map<std::string, std::vector<const TNameOp*>> pending;
    for (const auto& [folder, ops] : FolderOps) {
      const auto flushed = Durable[k].FlushedAt.find(folder);
      const size_t from = flushed == Durable[k].FlushedAt.end() ? 0 : flushed->second;
      for (const TNameOp& op : ops)
        if (op.Step > from && op.Step <= k) pending[folder].push_back(&op);
    }
    return pending;
  }

  // The tree a crash state leaves.
  TTree CrashTree(const TCrash& ACrash) const {
    const size_t k = ACrash.Prefix;
    const TTree& now = Trees[k];
    const TDurable& d = Durable[k];
    TTree out;
    const auto pending = Unflushed(k);
    std::set<std::string> folders;
    for (const auto& [folder, entries] : now.Folders) folders.insert(folder);
    for (const auto& [folder, entries] : d.Folders) folders.insert(folder);
    for (const std::string& folder : folders) {
      const auto found = d.Folders.find(folder);
      TEntries entries = found == d.Folders.end() ? TEntries() : found->second;
      const auto ops = pending.find(folder);
      std::set<std::string> lost;  // names an undone operation touched
      if (ops != pending.end())
        for (size_t i = 0; i < ops->second.size(); ++i) {
          const TNameOp& op = *ops->second[i];
          bool undone = ACrash.AllNamesLost ||
                        (folder == ACrash.LostFolder &&
                         (ACrash.LostOp < 0 || static_cast<size_t>(ACrash.LostOp) == i));
          for (const auto& [name, change] : op.Names) undone |= lost.count(name) > 0;
          if (undone) {
            for (const auto& [name, change] : op.Names) lost.insert(name);
            continue;
          }
          for (const auto& [name, change] : op.Names) {
            if (change.second == 0)
              entries.erase(name);
            else
              entries[name] = change.second;
          }
        }
      out.Folders[folder] = std::move(entries);
    }
    for (const auto& [folder, entries] : out.Folders)
      for (const auto& [name, id] : entries)
        if (!out.Nodes.count(id)) out.Nodes[id] = NodeAfter(ACrash, id);
    return out;
  }

  // Every crash state of the recording: for each prefix, the state as the
  // operations left it (a kill: the page cache survives); each unflushed file
  // lost in each way alone, and all of them at once (Drop and Zero: ext4 in
  // its default modes, xfs; Revert: a file system that keeps only what POSIX
  // promises); each folder's unflushed name operations undone, each alone
  // (with those that depend on it) and all of the folder's, and all name
  // operations and all files' changes lost at once (only such a file system:
  // ext4 and xfs keep a prefix of them). Many are the same tree: the caller
  // tells them apart by Digest.
  std::vector<TCrash> CrashStates() const {
    std::vector<TCrash> states;
    const TLoss losses[] = {TLoss::Drop, TLoss::Zero, TLoss::Revert};
    for (size_t k = 0; k < Trees.size(); ++k) {
      const std::string at = "after " + Describe(k);
      states.push_back({k, TLoss::Keep, {}, false, "", -1, at + ": as the operations left it"});
      const std::vector<uint64_t> changed = ChangedFiles(k);
      for (const uint64_t id : changed)
        for (const TLoss loss : losses)
          states.push_back({k,
                            TLoss::Keep,
                            {{id, loss}},
                            false,
                            "",
                            -1,
                            at + ": " + PathOf(Trees[k], id) + " " + LossName(loss)});
      if (changed.size() > 1)
        for (const TLoss loss : losses)
          states.push_back({k, loss, {}, false, "", -1, at + ": every file " + LossName(loss)});
      const auto pending = Unflushed(k);
      for (const auto& [folder, ops] : pending) {
        const std::string name = folder.empty() ? "the root" : folder;
        states.push_back({k,
                          TLoss::Keep,
                          {},
                          false,
                          folder,
                          -1,
                          at + ": the name operations of " + name + " undone"});
        if (ops.size() > 1)
          for (size_t i = 0; i < ops.size(); ++i)
            states.push_back({k,
                              TLoss::Keep,
                              {},
                              false,
                              folder,
                              static_cast<int>(i),
                              at + ": " + Describe(ops[i]->Step) + " in " + name + " undone"});
      }
      if (!pending.empty()) {
        states.push_back(
            {k, TLoss::Keep, {}, true, "", -1, at + ": every unflushed name operation undone"});
        states.push_back({k,
                          TLoss::Revert,
                          {},
                          true,
                          "",
                          -1,
                          at + ": every unflushed name operation and file change undone"});
      }
    }
    return states;
  }

  // Operation k (1-based) as text: its kind and path.
  std::string Describe(size_t k) const {
    if (k == 0) return "no operation";
    static const char* kinds[] = {"stat", "list",   "open",  "create", "read",  "write", "rename",
                                  "link", "unlink", "chmod", "mkdir",  "times", "flush", "statfs"};
    const TRecordedOp& op = Ops[k - 1];
    return "operation " + std::to_string(k) + " (" + kinds[static_cast<int>(op.Op)] + " " +
           (op.Path.empty() ? "the root" : op.Path) + ")";
  }

 private:
  // What was on stable storage after a prefix.
  struct TDurable {
    std::map<std::string, TEntries> Folders;
    std::map<uint64_t, TNodeRef> Nodes;
    std::map<std::string, size_t> FlushedAt;  // the step of each folder's last flush
  };

  static const TEntries& EntriesOf(const TTree& ATree, const std::string& AFolder) {
    static const TEntries none;
    const auto found = ATree.Folders.find(AFolder);
    return found == ATree.Folders.end() ? none : found->second;
  }

  static std::string LossName(TLoss ALoss) {
    switch (ALoss) {
      case TLoss::Drop:
        return "with its unflushed data dropped";
      case TLoss::Zero:
        return "with its unflushed data read as zeros";
      case TLoss::Revert:
        return "as at its last flush";
      default:
        return "as it is";
    }
  }

  // The path of a node in a tree ("?" when no name leads to it).
  static std::string PathOf(const TTree& ATree, uint64_t AId) {
    for (const auto& [folder, entries] : ATree.Folders)
      for (const auto& [name, id] : entries)
        if (id == AId) return folder.empty() ? name : folder + "/" + name;
    return "?";
  }

  void Flush(const TTree& ATree, const std::string& APath, size_t AStep, TDurable& ADurable) {
    if (ATree.Folders.count(APath)) {
      ADurable.Folders[APath] = ATree.Folders.at(APath);
      ADurable.FlushedAt[APath] = AStep;
      return;
    }
    const size_t slash = APath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : APath.substr(0, slash);
    const TEntries& entries = EntriesOf(ATree, folder);
    const auto found = entries.find(APath.substr(slash == std::string::npos ? 0 : slash + 1));
    if (found != entries.end()) ADurable.Nodes[found->second] = ATree.Nodes.at(found->second);
  }

  // The node as stable storage holds it after the first k operations.
  TNodeRef DurableNode(size_t k, uint64_t AId) const {
    const auto found = Durable[k].Nodes.find(AId);
    if (found != Durable[k].Nodes.end()) return found->second;
    const TNodeRef& first = FirstSeen.at(AId);
    if (first->Kind != TNode::File) return first;
    auto created = std::make_shared<TNode>(*first);
    created->Bytes = std::make_shared<const std::string>();
    return created;
  }

  std::vector<uint64_t> ChangedFiles(size_t k) const {
    std::vector<uint64_t> changed;
    for (const auto& [id, node] : Trees[k].Nodes)
      if (node->Kind == TNode::File && !node->SameAs(*DurableNode(k, id))) changed.push_back(id);
    return changed;
  }

  TNodeRef NodeAfter(const TCrash& ACrash, uint64_t AId) const {
    const TNodeRef durable = DurableNode(ACrash.Prefix, AId);
    const auto present = Trees[ACrash.Prefix].Nodes.find(AId);
    const TNodeRef now = present == Trees[ACrash.Prefix].Nodes.end() ? durable : present->second;
    if (now->Kind != TNode::File) return now;
    const auto own = ACrash.Files.find(AId);
    const TLoss loss = own == ACrash.Files.end() ? ACrash.AllFiles : own->second;
    if (loss == TLoss::Keep || now->SameAs(*durable)) return now;
    if (loss == TLoss::Revert) return durable;
    auto node = std::make_shared<TNode>(*now);
    if (loss == TLoss::Drop) {
      node->Bytes = durable->Bytes;
    } else {
      std::string bytes = now->Bytes ? *now->Bytes : std::string();
      const std::string& flushed = durable->Bytes ? *durable->Bytes : std::string();
      for (size_t i = 0; i < bytes.size(); ++i)
        if (i >= flushed.size() || bytes[i] != flushed[i]) bytes[i] = '\0';
      node->Bytes = std::make_shared<const std::string>(std::move(bytes));
    }
    return node;
  }

  std::vector<TDurable> Durable;                          // after each prefix
  std::map<std::string, std::vector<TNameOp>> FolderOps;  // by folder, in order
  std::map<uint64_t, TNodeRef> FirstSeen;                 // each node as first seen
};

}  // namespace powerloss
