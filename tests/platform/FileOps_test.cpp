#include "platform/FileOps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fstream>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileOpsFaults.h"
#include "platform/Folders.h"
#include "support/Guards.h"
#include "support/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::TFileOp;

class FileOpsTest : public ::testing::Test {
 protected:
  // The hooks are set through free functions and outlive the fixture. Many capture a test's locals
  // by reference, so one left installed would be called with dangling references by a later test.
  void TearDown() override {
    platform::SetFileFaultHook({});
    platform::SetFreeSpaceHook({});
  }
  // Creates the parent folders, replaces any earlier content and returns the full path, which is
  // the form the hooks compare against.
  std::string Make(const std::string& rel, const std::string& content) {
    const fs::path p = Sandbox.Root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  testing_support::TSandbox Sandbox;
};

TEST_F(FileOpsTest, CopyKeepsContentModeAndNanosecondTime) {
  // The four bytes after 3 MiB give the copy a short last piece, so losing it shows in the
  // comparison.
  const std::string src = Make("src/a.bin", std::string(3 << 20, 'x') + "tail");
  // UTIME_OMIT leaves the access time alone; just the modification time is set.
  const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  chmod(src.c_str(), 0751);
  const std::string dst = Make("dst/a.bin", "old content that is replaced");
  platform::CopyFileKeepTime(src, dst);
  EXPECT_EQ(testing_support::ReadFile(dst), testing_support::ReadFile(src));
  const auto st = platform::GetFileStatus(dst);
  EXPECT_EQ(st.MTime.tv_sec, 1600000000);
  EXPECT_EQ(st.MTime.tv_nsec, 123456789);
  EXPECT_EQ(st.Mode, 0751u);
}

TEST_F(FileOpsTest, FailedCopyLeavesNoPartialTarget) {
  const std::string src = Make("src/a.bin", std::string(3 << 20, 'x'));
  const std::string dst = (Sandbox.Root / "dst.bin").string();
  int reads = 0;
  // The counter moves on reads alone, because && skips it for other operations. Failing the second
  // read lets the first piece through, so the copy breaks off midway rather than at its start.
  platform::SetFileFaultHook([&](TFileOp op, const std::string&) {
    return op == TFileOp::Read && ++reads == 2 ? EIO : 0;
  });
  EXPECT_THROW(platform::CopyFileKeepTime(src, dst), platform::EOSError);
  EXPECT_FALSE(fs::exists(dst));
}

// The bytes of a large copy are told piece by piece while it runs, and a
// fault of the one told ends the copy without a partial target.
// Each step of these calls that reads or changes the file system passes the
// checkpoint: a fault there fails the call (or, for an entry of a listing,
// leaves it out as one that vanished) and changes nothing else.
TEST_F(FileOpsTest, EveryStepPassesTheCheckpoint) {
  const std::string src = Make("src/a.bin", "new content");
  struct TCase {
    const char* What;
    TFileOp Op;
    std::string Path;
    std::function<void()> Call;
    bool Raises;
  };
  const std::string old = (Sandbox.Root / "old.bin").string();
  const std::string listed = (Sandbox.Root / "list/b.bin").string();
  const TCase cases[] = {
      {"a copy's removal of the file in its place", TFileOp::Unlink, old,
       [&] { platform::CopyFileKeepTime(src, old); }, true},
      {"a copy's mode", TFileOp::Chmod, old, [&] { platform::CopyFileKeepTime(src, old); }, true},
      {"a writer's removal of the file in its place", TFileOp::Unlink, old,
       [&] { platform::TFileWriter(old, platform::TFileWriter::ReplaceExisting); }, true},
      {"a listing's look at an entry", TFileOp::Stat, listed,
       [&] {
         const auto entries = platform::ListDirectory((Sandbox.Root / "list").string());
         ASSERT_EQ(entries.size(), 1u);
         EXPECT_EQ(entries[0].Name, "c.bin");
       },
       false},
      {"a whole read's size", TFileOp::Stat, old,
       [&] { EXPECT_EQ(platform::ReadWholeFile(old), "old content"); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove(old);
    if (c.Op != TFileOp::Chmod) Make("old.bin", "old content");
    Make("list/b.bin", "b");
    Make("list/c.bin", "c");
    bool asked = false;
    platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
      if (op != c.Op || path != c.Path) return 0;
      asked = true;
      return EIO;
    });
    if (c.Raises)
      EXPECT_THROW(c.Call(), platform::EOSError);
    else
      c.Call();
    platform::SetFileFaultHook({});
    EXPECT_TRUE(asked);
    if (c.Op == TFileOp::Chmod)
      EXPECT_FALSE(fs::exists(old)) << "no copy is left without its mode";
    else
      EXPECT_EQ(testing_support::ReadFile(old), "old content");
  }
}

// The bytes of a large copy are told piece by piece while it runs, and a
// fault of the one told ends the copy without a partial target.
TEST_F(FileOpsTest, ACopyTellsItsBytesPieceByPiece) {
  const std::string src = Make("src/big.bin", std::string(17 << 20, 'x'));
  const std::string dst = (Sandbox.Root / "dst.bin").string();
  std::vector<int64_t> pieces;
  platform::CopyFileKeepTime(src, dst, -1, false, [&](int64_t n) { pieces.push_back(n); });
  EXPECT_GT(pieces.size(), 1u) << "told only at the end";
  EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), int64_t{0}), int64_t{17} << 20);
  EXPECT_EQ(fs::file_size(dst), uintmax_t{17} << 20);
  // Removed so that the last check speaks for the second copy and not for the file left by the
  // first.
  fs::remove(dst);
  // The callback's exception has to reach the caller with its own type, not turned into an
  // EOSError.
  EXPECT_THROW(platform::CopyFileKeepTime(src, dst, -1, false,
                                          [](int64_t) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(dst));
}

TEST_F(FileOpsTest, MoveNeverReplacesAndFaultsCarryTheirErrno) {
  const std::string a = Make("a", "A"), b = Make("b", "B");
  EXPECT_FALSE(platform::MoveFileNoReplace(a, b));
  // errno is checked before anything else touches the file system, since a later call could
  // overwrite it.
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testing_support::ReadFile(b), "B");
  // The checkpoint is given the source path of a rename, so matching on a is enough.
  platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
    return op == TFileOp::Rename && path == a ? EBUSY : 0;
  });
  EXPECT_FALSE(platform::MoveFileNoReplace(a, a + ".~del"));
  EXPECT_EQ(errno, EBUSY);
  platform::SetFileFaultHook({});
  // The same move now succeeds, which shows that the injected failure had left the source in
  // place.
  EXPECT_TRUE(platform::MoveFileNoReplace(a, a + ".~del"));
  EXPECT_FALSE(fs::exists(a));
}

// Nothing's mode is ever changed through a symbolic link: giving the owner
// write permission leaves a link (and what it leads to) as it is, setting a
// mode on a link fails.
TEST_F(FileOpsTest, ModesAreNeverChangedThroughALink) {
  const std::string target = Make("target.txt", "x");
  // Without the owner's write bit, a change made through the link would show: 0444 would turn into
  // 0644, as it does below when the target itself is named.
  chmod(target.c_str(), 0444);
  const std::string link = (Sandbox.Root / "link").string();
  const std::string dangling = (Sandbox.Root / "dangling").string();
  fs::create_symlink(target, link);
  fs::create_symlink(Sandbox.Root / "nowhere", dangling);
  EXPECT_NO_THROW(platform::MakeOwnerWritable(link));
  EXPECT_NO_THROW(platform::MakeOwnerWritable(dangling));
  EXPECT_THROW(platform::SetFileMode(link, 0600), platform::EOSError);
  EXPECT_EQ(platform::GetFileStatus(target).Mode, 0444u);
  EXPECT_TRUE(fs::is_symlink(link));
  platform::MakeOwnerWritable(target);
  EXPECT_EQ(platform::GetFileStatus(target).Mode, 0644u);
  platform::SetFileMode(target, 0640);
  EXPECT_EQ(platform::GetFileStatus(target).Mode, 0640u);
  // A dangling link is accepted above because the link itself exists; a path with nothing at it is
  // an error.
  EXPECT_THROW(platform::MakeOwnerWritable((Sandbox.Root / "missing").string()),
               platform::EOSError);
}

// The free space of a file system, which tests can make look smaller or
// make fail.
TEST_F(FileOpsTest, FreeSpaceIsTheFileSystemsAndTestsCanChangeIt) {
  const std::string folder = Sandbox.Root.string();
  struct statvfs st;
  ASSERT_EQ(statvfs(folder.c_str(), &st), 0);
  const int64_t reported = platform::FreeSpace(folder);
  EXPECT_GT(reported, 0);
  // The two readings are taken at different moments and other processes may write in between, so a
  // difference of up to 16 MiB is allowed.
  EXPECT_LE(std::llabs(reported - static_cast<int64_t>(st.f_bavail * st.f_frsize)), 1 << 24);
  int64_t seen = -1;
  // The hook receives the real figure and its result replaces it. Starting seen at -1 makes a hook
  // that was not called fail the check below.
  platform::SetFreeSpaceHook([&](const std::string&, int64_t bytes) {
    seen = bytes;
    return int64_t{5};
  });
  EXPECT_EQ(platform::FreeSpace(folder), 5);
  EXPECT_GT(seen, 0);
  platform::SetFreeSpaceHook({});
  platform::SetFileFaultHook(
      [](TFileOp op, const std::string&) { return op == TFileOp::StatFs ? EIO : 0; });
  EXPECT_THROW(platform::FreeSpace(folder), platform::EOSError);
  platform::SetFileFaultHook({});
  EXPECT_THROW(platform::FreeSpace(folder + "/missing"), platform::EOSError);
}

TEST_F(FileOpsTest, ListsFoldersAndReadsFiles) {
  Make("dir/one.txt", "1");
  Make("dir/sub/two.txt", "22");
  auto entries = platform::ListDirectory((Sandbox.Root / "dir").string());
  // A directory is read in no set order; sorting by name puts "one.txt" before "sub".
  std::sort(entries.begin(), entries.end(),
            [](const auto& x, const auto& y) { return x.Name < y.Name; });
  // Two entries: the content of sub is not listed, nor are "." and "..".
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].Status.IsRegular);
  EXPECT_EQ(entries[0].Status.Size, 1);
  EXPECT_TRUE(entries[1].Status.IsDirectory);
  EXPECT_THROW(platform::ListDirectory((Sandbox.Root / "none").string()), platform::EOSError);
  EXPECT_THROW(platform::MakeOwnerWritable((Sandbox.Root / "none").string()), platform::EOSError);

  platform::TFileReader reader((Sandbox.Root / "dir/sub/two.txt").string());
  char buf[8];
  EXPECT_EQ(reader.Read(buf, sizeof buf), 2u);
  // A read at the end of the file returns 0 and does not raise.
  EXPECT_EQ(reader.Read(buf, sizeof buf), 0u);
  platform::CreateDirectories((Sandbox.Root / "x/y/z").string());
  EXPECT_TRUE(platform::DirectoryExists((Sandbox.Root / "x/y/z").string()));
}

// File systems without RENAME_NOREPLACE (NFS, some FUSE ones) answer EINVAL:
// the move falls back to a link and an unlink, which refuse a target as well.
TEST_F(FileOpsTest, MoveFallsBackToLinkAndUnlinkWhereNoReplaceIsRefused) {
  std::vector<std::pair<TFileOp, std::string>> ops;
  platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
    ops.emplace_back(op, path);
    return op == TFileOp::Rename ? EINVAL : 0;
  });
  const std::string a = Make("a", "A"), b = Make("b", "B");
  EXPECT_TRUE(platform::MoveFileNoReplace(a, a + ".~del"));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(testing_support::ReadFile(a + ".~del"), "A");
  // A count of 1 shows that the old name was really unlinked, not just that a second one was
  // added.
  EXPECT_EQ(fs::hard_link_count(a + ".~del"), 1u);
  EXPECT_FALSE(platform::MoveFileNoReplace(b, a + ".~del"));  // the target exists
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testing_support::ReadFile(b), "B");
  EXPECT_EQ(testing_support::ReadFile(a + ".~del"), "A");
  // The link to the new name succeeds and then unlinking b fails, so the new name has to be taken
  // back. The fault matches b alone, which lets that cleanup unlink go through, and errno must
  // still be EBUSY after it.
  platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
    if (op == TFileOp::Rename) return EINVAL;
    return op == TFileOp::Unlink && path == b ? EBUSY : 0;
  });
  EXPECT_FALSE(platform::MoveFileNoReplace(b, b + ".~new"));  // no second name is left
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(testing_support::ReadFile(b), "B");
  EXPECT_FALSE(fs::exists(b + ".~new"));
  platform::SetFileFaultHook([&](TFileOp op, const std::string&) {
    return op == TFileOp::Rename ? EXDEV : 0;  // other errors are not retried
  });
  EXPECT_FALSE(platform::MoveFileNoReplace(b, b + ".~new"));
  EXPECT_EQ(errno, EXDEV);
}

// A source that shrinks or grows while it is copied is a failed copy, never a
// short or mixed file with the source's time on it.
TEST_F(FileOpsTest, ACopyFailsWhenTheSourceChangesSizeMeanwhile) {
  const std::string dst = (Sandbox.Root / "dst.bin").string();
  for (const bool shrink : {true, false}) {
    SCOPED_TRACE(shrink ? "shrinks" : "grows");
    // Written afresh in each round, because the round before changed the size of the source.
    const std::string src = Make("src.bin", std::string(3 << 20, 'x'));
    int reads = 0;
    // The hook changes the file but returns 0, so no error is injected: the EOSError has to come
    // from the copy noticing that the size no longer fits.
    platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
      if (op == TFileOp::Read && path == src && ++reads == 2) {
        if (shrink)
          fs::resize_file(src, 1 << 20);
        else
          std::ofstream(src, std::ios::app) << "more";
      }
      return 0;
    });
    EXPECT_THROW(platform::CopyFileKeepTime(src, dst), platform::EOSError);
    EXPECT_FALSE(fs::exists(dst));
  }
  // The hook refers to src and reads of the finished loop round, so it must go before the next
  // copy runs the checkpoint.
  platform::SetFileFaultHook({});
  const std::string src = Make("src.bin", "12345");
  // The third argument is the size the caller expects: 6 against a file of 5 bytes fails, while 5
  // passes below.
  EXPECT_THROW(platform::CopyFileKeepTime(src, dst, 6), platform::EOSError);  // listed longer
  EXPECT_FALSE(fs::exists(dst));
  platform::CopyFileKeepTime(src, dst, 5);
  EXPECT_EQ(testing_support::ReadFile(dst), "12345");
}

TEST_F(FileOpsTest, AFileInThePlaceOfAFolderIsNoFolder) {
  const std::string file = Make("x/file", "not a folder");
  EXPECT_THROW(platform::CreateDirectories(file), platform::EOSError);
  EXPECT_THROW(platform::CreateDirectories(file + "/sub"), platform::EOSError);
  // Where CreateDirectories raises, ForceDirectories answers false.
  EXPECT_FALSE(platform::ForceDirectories(file));
  EXPECT_TRUE(platform::ForceDirectories((Sandbox.Root / "x/a/b").string()));
  // Folders are made through the checkpoint, so their failures can be injected.
  platform::SetFileFaultHook(
      [](TFileOp op, const std::string&) { return op == TFileOp::MkDir ? EROFS : 0; });
  EXPECT_FALSE(platform::ForceDirectories((Sandbox.Root / "y").string()));
  EXPECT_FALSE(fs::exists(Sandbox.Root / "y"));
}

// Many files are flushed at once; the checkpoint sees every one first, in
// order, and a failure names its path.
TEST_F(FileOpsTest, FlushesManyFilesAndNamesOneThatFails) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) paths.push_back(Make("f/" + std::to_string(i), "x"));
  paths.push_back((Sandbox.Root / "f").string());  // a folder flushes too
  std::vector<std::string> seen;
  platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
    if (op == TFileOp::Sync) seen.push_back(path);
    return 0;
  });
  // The result is the index of the first path that failed, or the number of paths when none did.
  // Here 41 means success for 40 files and a folder, while a fault on paths[7] gives 7.
  EXPECT_EQ(platform::FlushFiles(paths), paths.size());
  EXPECT_EQ(seen, paths);
  platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
    return op == TFileOp::Sync && path == paths[7] ? EIO : 0;
  });
  EXPECT_EQ(platform::FlushFiles(paths), 7u);
  EXPECT_EQ(errno, EIO);
  platform::SetFileFaultHook({});
  // A real failure this time, with no hook: the missing file is reported by its index and ENOENT.
  fs::remove(paths[30]);
  EXPECT_EQ(platform::FlushFiles(paths), 30u);
  EXPECT_EQ(errno, ENOENT);
  // With no paths, 0 equals the size of the list and so counts as success.
  EXPECT_EQ(platform::FlushFiles({}), 0u);
}

}  // namespace

namespace {

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// Folders below a root are made part by part without following a link: a
// link or a file in the place of a folder fails (ENOTDIR) and nothing is
// made where the link leads. Made folders get the mode asked for less the
// umask; a listing tells a link as a link, whatever it leads to.
TEST_F(FileOpsTest, FoldersBeneathARootNeverLeadThroughALink) {
  const fs::path root = Sandbox.Root / "root", outside = Sandbox.Root / "outside";
  fs::create_directories(outside);
  struct {
    const char* name;
    std::function<void()> make;  // puts something in the place of root/a
  } cases[] = {
      {"a link to a folder", [&] { fs::create_symlink(outside, root / "a"); }},
      {"a link to nothing", [&] { fs::create_symlink(outside / "none", root / "a"); }},
      {"a file", [&] { Make("root/a", "a file"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directories(root);
    c.make();
    try {
      platform::CreateFoldersBeneath(root.string(), "a/b/c", 0755);
      ADD_FAILURE() << "made";
    } catch (const platform::EOSError& e) {
      EXPECT_EQ(e.ErrorCode, ENOTDIR);
    }
    EXPECT_TRUE(fs::is_empty(outside));
    const auto entries = platform::ListEntries(root.string());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Kind,
              fs::is_symlink(root / "a") ? platform::TEntryKind::Link : platform::TEntryKind::File);
  }
  testing_support::TUmaskGuard umask(0);
  fs::remove_all(root);
  platform::CreateFoldersBeneath(root.string() + "/", "n/m", 0755);
  EXPECT_TRUE(fs::is_directory(root / "n/m"));
  for (const fs::path& folder : {root, root / "n", root / "n/m"})
    EXPECT_EQ(ModeOf(folder), 0755u) << folder;
}

// A folder is made as a folder of the one it is made in: in a folder its
// group may write (a tree several users of that group update), the new
// folders are the group's, group-writable whatever the umask and
// set-group-ID as that folder is; others never get write; a missing root is
// made so too.
TEST_F(FileOpsTest, FoldersAreMadeAsFoldersOfTheFolderTheyAreMadeIn) {
  // Root gives the folder a group it is not in; another user, its own.
  const gid_t group = geteuid() == 0 ? 54321 : getegid();
  struct {
    const char* What;
    mode_t Parent, Umask, Made;
  } cases[] = {
      {"a folder of its owner", 0755, 022, 0755},
      {"a folder its group shares", 02775, 022, 02775},
      {"a folder its group shares, under a private umask", 02775, 077, 02770},
      {"a folder of a group, without set-group-ID", 0775, 022, 0775},
      {"a folder anyone may write", 01777, 0, 0775},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const fs::path parent = Sandbox.Root / ("p" + std::to_string(++row));
    fs::create_directories(parent);
    ASSERT_EQ(chown(parent.c_str(), static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(chmod(parent.c_str(), c.Parent), 0);
    testing_support::TUmaskGuard umask(c.Umask);
    platform::CreateFoldersBeneath((parent / "root").string(), "a/b", 0755);
    for (const fs::path& folder : {parent / "root", parent / "root/a", parent / "root/a/b"}) {
      struct stat st;
      ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
      EXPECT_EQ(st.st_mode & 07777, c.Made) << folder;
      if (c.Parent & S_IWGRP) {
        EXPECT_EQ(st.st_gid, group) << folder;
      }
    }
  }
}

// A shared file appears for whoever may write its folder, the umask playing
// no part; it is never made through a link or over a file of its name.
TEST_F(FileOpsTest, ASharedFileIsMadeForWhoeverMayWriteItsFolder) {
  testing_support::TUmaskGuard umask(077);
  const fs::path folder = Sandbox.Root / "shared";
  fs::create_directories(folder);
  ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
  const std::string path = (folder / "journal").string();
  {
    platform::TFileWriter writer(path, platform::TFileWriter::SharedExclusive);
    writer.Write("x");
    writer.Close();
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  const std::string outside = Make("outside", "someone's");
  fs::remove(path);
  fs::create_symlink(outside, path);
  for (const char* what : {"a link", "a file"}) {
    SCOPED_TRACE(what);
    EXPECT_THROW(platform::TFileWriter(path, platform::TFileWriter::SharedExclusive),
                 platform::EOSError);
    EXPECT_EQ(testing_support::ReadFile(outside), "someone's");
    fs::remove(path);
    Make("shared/journal", "a file");
  }
  EXPECT_EQ(testing_support::ReadFile(path), "a file");
}

// What the program makes for itself is private whatever the umask: its own
// folders 0700, and a staged file 0600 until it is given its mode.
TEST_F(FileOpsTest, WhatTheProgramMakesIsPrivateUntilItTakesItsMode) {
  testing_support::TUmaskGuard umask(0);
  const fs::path folder = Sandbox.Root / "own/log";
  EXPECT_TRUE(platform::ForceDirectories(folder.string()));
  EXPECT_EQ(ModeOf(Sandbox.Root / "own"), 0700u);
  EXPECT_EQ(ModeOf(folder), 0700u);
  const std::string staged = Make("staged.~new", "an older one");
  chmod(staged.c_str(), 0666);
  platform::TFileWriter writer(staged);
  writer.Write("new");
  EXPECT_EQ(ModeOf(staged), 0600u);
  writer.SetMode(0644);
  writer.Close();
  EXPECT_EQ(ModeOf(staged), 0644u);
  const std::string copy = (Sandbox.Root / "copy.~new").string();
  chmod(Make("source", "s").c_str(), 0664);
  platform::CopyFileKeepTime((Sandbox.Root / "source").string(), copy, -1, false,
                             [&](int64_t) { EXPECT_EQ(ModeOf(copy), 0600u); });
  EXPECT_EQ(ModeOf(copy), 0664u);
}
