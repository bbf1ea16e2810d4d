#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "InstallFixture.h"
#include "common/ProgressWindow.h"
#include "common/TransferProgress.h"
#include "errors/NError.h"
#include "support/Guards.h"
#include "support/RecordingProgress.h"

namespace {

using namespace update_test;
using platform::TFileOp;

const std::vector<std::string> kNames = {"CLIENT", "EXTRA"};

class ShareUpdateTest : public InstallFixture {
 protected:
  void Update(TProgressSink AProgress = {}) { ShareUpdate(std::move(AProgress)); }
};

TEST_F(ShareUpdateTest, BringsTheInstallationIntoLineWithTheShare) {
  MakeWorld();
  struct stat before;
  stat((Sandbox.Root / "inst/same.bpl").c_str(), &before);
  testing_support::TRecordingProgressSink windows;
  Update(windows.Sink());
  ASSERT_EQ(windows.Windows.size(), 1u);
  const auto& progress = windows.Windows[0];

  EXPECT_EQ(Read("inst/orblink.dll"), "bridge v2");
  EXPECT_EQ(Read("inst/DESKHOST.EXE"), "client v2");  // replaced under its own spelling
  EXPECT_FALSE(Exists("inst/DeskHost.exe"));          // no sibling in the share's spelling
  EXPECT_EQ(Read("inst/core.bpl"), "core v2");
  EXPECT_EQ(Read("inst/LIB/a.so"), "lib a");  // into the existing folder
  for (const char* rel : {"inst/orblink.dll", "inst/core.bpl", "inst/LIB/a.so"})
    EXPECT_EQ(MTime(rel), 1700000100) << rel;
  EXPECT_FALSE(Exists("inst/old.bpl"));
  EXPECT_FALSE(Exists("inst/LIB/b.so"));
  EXPECT_EQ(Read("inst/notes.txt"), "mine");  // outside every mask
  EXPECT_FALSE(Exists("inst/readme.txt"));
  struct stat after;
  stat((Sandbox.Root / "inst/same.bpl").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // unchanged files are not touched
  for (const auto& e : fs::recursive_directory_iterator(Install))
    EXPECT_FALSE(e.path().string().ends_with(".~new") || e.path().string().ends_with(".~del"))
        << e.path();

  EXPECT_EQ(progress->Caption, "Обновление файлов программы");
  EXPECT_EQ(progress->Statuses.front(), "Процесс обновления..");
  // Five copies (core.bpl by two masks), two removals; the bar follows the
  // bytes, known up front (a file that two masks list counts once), and
  // ends full.
  EXPECT_EQ(progress->Max, TTransferProgress::kBarRange);
  EXPECT_EQ(progress->Bar, TTransferProgress::kBarRange);
  EXPECT_TRUE(std::is_sorted(progress->Positions.begin(), progress->Positions.end()));
  EXPECT_EQ(progress->Steps, 0) << "the bar is set, not stepped";
  EXPECT_EQ(progress->Statuses.back(), "Удаляется файл: old.bpl");
  // Each file's line with its number of how many.
  ASSERT_EQ(progress->FileLines.size(), 7u);
  EXPECT_EQ(progress->FileLines[0].rfind("Файл 1 из 7 скопирован: ", 0), 0u)
      << progress->FileLines[0];
  EXPECT_NE(progress->FileLines[4].find("; всего 30 из 30 байт, "), std::string::npos)
      << progress->FileLines[4];
  EXPECT_EQ(progress->FileLines.back(), "Файл 7 из 7 удалён: old.bpl");
  EXPECT_EQ(progress.use_count(), 1) << "the run let its window go";

  const auto again = ShareRun();
  EXPECT_FALSE(again->Engine.HasChanges());
  const std::string digest = TreeDigest(Install);
  again->Engine.Update(kNames);
  EXPECT_EQ(TreeDigest(Install), digest);
}

// The share's sizes are known before the first copy: the bar follows the
// bytes, so a large file moves it most, and the status names the file being
// copied while its bytes move.
TEST_F(ShareUpdateTest, TheBarFollowsTheBytesOfTheCopies) {
  Put("share/orblink.dll", "bridge v2", 1700000100);
  Put("share/big.bpl", std::string(1 << 20, 'b'), 1700000100);
  Put("share/core.bpl", "core v2", 1700000100);
  Put("inst/old.bpl", "dropped");
  testing_support::TRecordingProgressSink windows;
  Update(windows.Sink());
  const auto& progress = windows.Windows.at(0);
  std::vector<std::pair<std::string, int>> done;  // each file's line and the bar with it
  for (const testing_support::TProgressLine& line : progress->Lines) {
    if (line.Kind != TDetailKind::Final) {
      if (done.empty() && line.Status != "Процесс обновления..") {
        EXPECT_EQ(line.Status, "Копируется файл: big.bpl") << line.Figures;
      }
      continue;
    }
    done.emplace_back(line.Figures.substr(0, line.Figures.find(',')), line.Bar);
  }
  // 1048592 bytes and five steps (core.bpl by two masks, copied once):
  // big.bpl alone is nearly all of it.
  const std::vector<std::pair<std::string, int>> expected = {
      {"Файл 1 из 5 скопирован: big.bpl", 999},
      {"Файл 2 из 5 скопирован: core.bpl", 999},
      {"Файл 3 из 5 скопирован: core.bpl", 999},
      {"Файл 4 из 5 скопирован: orblink.dll", 999},
      {"Файл 5 из 5 удалён: old.bpl", 1000}};
  EXPECT_EQ(done, expected);
}

TEST_F(ShareUpdateTest, FirstInstallationCopiesEverythingAndHasChangesTouchesNothing) {
  MakeWorld();
  fs::remove_all(Install);
  EXPECT_TRUE(ShareRun()->Engine.HasChanges());
  EXPECT_FALSE(Exists("inst"));
  // Six files by the masks (core.bpl by two): the window counts them.
  testing_support::TRecordingProgressSink windows;
  Update(windows.Sink());
  ASSERT_EQ(windows.Windows.size(), 1u);
  EXPECT_EQ(windows.Windows[0]->FileLines.size(), 6u);
  EXPECT_EQ(windows.Windows[0]->FileLines.back().rfind("Файл 6 из 6 скопирован: ", 0), 0u)
      << windows.Windows[0]->FileLines.back();
  for (const char* rel : {"orblink.dll", "DeskHost.exe", "core.bpl", "same.bpl", "lib/a.so"})
    EXPECT_EQ(Read(std::string("inst/") + rel), Read(std::string("share/") + rel)) << rel;
  EXPECT_FALSE(Exists("inst/readme.txt"));
}

// The folder of a first installation and those in it are made as the
// folders of the one they are made in: in a folder a group shares, the
// group's (set-group-ID, group-writable) whatever the umask.
TEST_F(ShareUpdateTest, AFirstInstallationsFoldersAreMadeAsTheFoldersOfTheirParent) {
  MakeWorld();
  const fs::path parent = Sandbox.Root / "shared";
  fs::create_directories(parent);
  ASSERT_EQ(chmod(parent.c_str(), 02775), 0);
  const std::string install = (parent / "client").string();
  testing_support::TUmaskGuard umask(022);
  ShareRun({}, install)->Engine.Update(kNames);
  EXPECT_EQ(Read("shared/client/core.bpl"), Read("share/core.bpl"));
  for (const std::string& folder : {install, install + "/lib"}) {
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 02775u) << folder;
  }
}

TEST_F(ShareUpdateTest, SameSizeAndTimeIsNotCopiedEvenWithOtherContent) {
  MakeWorld();
  Put("inst/same.bpl", "SAME", 1700000000);
  Update();
  EXPECT_EQ(Read("inst/same.bpl"), "SAME");
}

TEST_F(ShareUpdateTest, AStagedFileLeftByAnEarlierRunIsUsedAndCommitted) {
  MakeWorld();
  // What a rolled-back run leaves: the share's content under ".~new".
  Put("inst/core.bpl", "core v1", 1700000000);
  Put("inst/core.bpl.~new", "core v2", 1700000100);
  fs::permissions(Sandbox.Root / "share/core.bpl", fs::perms::none);
  platform::SetFileFaultHook([](TFileOp op, const std::string& path) {
    // Reading the share's copy again would be a fault: the staged file is reused.
    return op == TFileOp::Open && path.ends_with("share/core.bpl") ? EACCES : 0;
  });
  Update();
  EXPECT_EQ(Read("inst/core.bpl"), "core v2");
  EXPECT_EQ(MTime("inst/core.bpl"), 1700000100);
  EXPECT_FALSE(Exists("inst/core.bpl.~new"));
  EXPECT_FALSE(ShareRun()->Engine.HasChanges());
}

TEST_F(ShareUpdateTest, ShareProblemsAreReportedBeforeAnythingChanges) {
  MakeWorld();
  const std::string digest = TreeDigest(Install);
  struct Case {
    std::function<void()> prepare;
    std::string share;
    std::vector<std::string> names;
    std::string message;
  } cases[] = {
      {[] {}, Share + "/missing", kNames, "Указанный путь: " + Share + "/missing не доступен. "},
      {[] {}, Share, {"UPDATER"}, "Папка: " + Share + " не содержит необходимых файлов."},
      {[&] { fs::remove(Share + "/orblink.dll"); }, Share, kNames,
       "Папка: " + Share + " не содержит необходимых файлов."},
  };
  for (const Case& c : cases) {
    c.prepare();
    try {
      ShareRun(c.share)->Engine.Update(c.names);
      FAIL() << c.message;
    } catch (const ENError& e) {
      EXPECT_EQ(e.Message, c.message);
    }
    EXPECT_EQ(TreeDigest(Install), digest);
  }
  EXPECT_EQ(TShareRun(RunSettings(), Resources, "").Engine.HasChanges(), false);
}

// Each fault strikes in the middle of a run; the installation must end as it began.
TEST_F(ShareUpdateTest, EveryFaultRollsBackToTheExactPreviousTree) {
  struct Case {
    const char* name;
    std::function<int(const std::string& share, TFileOp, const std::string&)> fault;
  } cases[] = {
      {"a source file cannot be read",
       [](const std::string&, TFileOp op, const std::string& p) {
         return op == TFileOp::Read && p.ends_with("share/lib/a.so") ? EIO : 0;
       }},
      {"a target cannot be moved aside",
       [](const std::string&, TFileOp op, const std::string& p) {
         return op == TFileOp::Rename && p.ends_with("inst/DESKHOST.EXE") ? EBUSY : 0;
       }},
      {"the first staged file cannot be moved into place",
       [](const std::string&, TFileOp op, const std::string& p) {
         return op == TFileOp::Rename && p.ends_with("inst/core.bpl.~prt") ? EIO : 0;
       }},
      {"a later staged file cannot be moved into place",
       [](const std::string&, TFileOp op, const std::string& p) {
         return op == TFileOp::Rename && p.ends_with("inst/orblink.dll.~prt") ? EIO : 0;
       }},
      {"the share vanishes halfway",
       [opens = 0](const std::string& share, TFileOp op, const std::string& p) mutable {
         if (op == TFileOp::Open && p.find("/share/") != std::string::npos && ++opens == 3)
           fs::rename(share, share + ".gone");
         return 0;
       }},
      {"a folder cannot be created",
       [](const std::string&, TFileOp op, const std::string& p) {
         return op == TFileOp::MkDir && p.ends_with("inst/lib2") ? EROFS : 0;
       }},
      {"a share file shrinks while it is copied",
       [](const std::string&, TFileOp op, const std::string& p) {
         if (op == TFileOp::Read && p.ends_with("share/core.bpl")) fs::resize_file(p, 2);
         return 0;
       }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Install);
    fs::remove_all(Share);
    fs::remove_all(Share + ".gone");
    MakeWorld();
    Put("share/lib2/z.so", "z");  // with the mask below, needs a new folder
    Resources = std::string(kTestResources)
                    .replace(std::string(kTestResources).find("lib\\*.so"), 8, "lib*\\*.so");
    const std::string digest = TreeDigest(Install);
    platform::SetFileFaultHook(
        [&](TFileOp op, const std::string& p) { return c.fault(Share, op, p); });
    EXPECT_THROW(Update(), platform::Exception);
    platform::SetFileFaultHook({});
    EXPECT_EQ(TreeDigest(Install), digest);
  }
}

TEST_F(ShareUpdateTest, APermissionFaultWithoutRootRollsBackToo) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root; the injected faults cover it";
  MakeWorld();
  const std::string digest = TreeDigest(Install);
  fs::permissions(Sandbox.Root / "inst/LIB", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(Update(), platform::Exception);
  fs::permissions(Sandbox.Root / "inst/LIB", fs::perms::owner_all);
  EXPECT_EQ(TreeDigest(Install), digest);
}

TEST_F(ShareUpdateTest, MasksThatTryToLeaveTheirFolderTouchNothingOutside) {
  MakeWorld();
  Put("outside/victim.dll", "keep me");
  Put("outside/inst.bpl", "keep me too");
  Put("share/../outside/x.bpl", "x");
  const std::string outside = TreeDigest((Sandbox.Root / "outside").string());
  Resources =
      R"(<L><RESOURCE><RESOURCE NAME="CLIENT" REQUIRED="1"><ITEM>
           <ITEM PATH="..\outside\*.dll"/><ITEM PATH="../*.bpl"/><ITEM PATH="/tmp/*"/>
           <ITEM PATH="\\..\\*"/><ITEM PATH="*.dll"/><ITEM PATH="lib\..\..\outside\*.*"/>
         </ITEM></RESOURCE></RESOURCE></L>)";
  ShareRun((Sandbox.Root / "inst/../share").string())->Engine.Update({"CLIENT"});
  EXPECT_EQ(TreeDigest((Sandbox.Root / "outside").string()), outside);
  EXPECT_EQ(Read("inst/orblink.dll"), "bridge v2");
}

// What the user is told for each file that cannot be brought into line.
TEST_F(ShareUpdateTest, AFileThatCannotBeUpdatedIsNamedByItsRelativeName) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<int(TFileOp, const std::string&)> fault;
    std::string message;
  } cases[] = {
      {"a folder cannot be created", [] {},
       [](TFileOp op, const std::string& p) {
         return op == TFileOp::MkDir && p.ends_with("inst/lib2") ? EROFS : 0;
       },
       "Не удалось обновить файл: lib2\\z.so (Read-only file system)"},
      {"a file stands where the folder should be",
       [this] { Put("inst/lib2", "a file, not a folder"); },
       [](TFileOp, const std::string&) { return 0; },
       "Не удалось обновить файл: lib2\\z.so (Not a directory)"},
      {"a folder stands where the file should be", [this] { Put("inst/core.bpl/x.txt", "x"); },
       [](TFileOp, const std::string&) { return 0; },
       "Не удалось обновить файл: core.bpl (на его месте в установке папка)"},
      {"the share file shrank after it was listed", [] {},
       [truncated = false](TFileOp op, const std::string& p) mutable {
         if (op == TFileOp::Open && p.ends_with("share/core.bpl") && !truncated) {
           fs::resize_file(p, 3);  // listed at seven bytes, three remain
           truncated = true;
         }
         return 0;
       },
       "Не удалось обновить файл: core.bpl (Input/output error)"},
      {"the disk is full", [] {},
       [](TFileOp op, const std::string& p) {
         return op == TFileOp::Write && p.ends_with("inst/core.bpl.~prt") ? ENOSPC : 0;
       },
       "Не удалось обновить файл: core.bpl (недостаточно места на диске в папке " + Install + ")"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Install);
    fs::remove_all(Share);
    MakeWorld();
    Put("share/lib2/z.so", "z");
    Resources = std::string(kTestResources)
                    .replace(std::string(kTestResources).find("lib\\*.so"), 8, "lib*\\*.so");
    c.prepare();
    const std::string digest = TreeDigest(Install);
    platform::SetFileFaultHook(c.fault);
    try {
      Update();
      ADD_FAILURE() << "no error";
    } catch (const ENError& e) {
      EXPECT_EQ(e.Message, c.message);
    }
    platform::SetFileFaultHook({});
    EXPECT_EQ(TreeDigest(Install), digest);
    // A staged file that no commit could ever put in place (beside a folder
    // of its name) is never left.
    for (const auto& e : fs::recursive_directory_iterator(Install)) {
      const std::string path = e.path().string();
      if (path.ends_with(kNewSuffix)) {
        EXPECT_FALSE(fs::is_directory(path.substr(0, path.size() - 5))) << path;
      }
    }
  }
}

// Without RENAME_NOREPLACE (NFS, some FUSE file systems) every move falls back
// to a link and an unlink; the update works all the same.
TEST_F(ShareUpdateTest, UpdatesWhereTheFileSystemRefusesNoReplaceRenames) {
  MakeWorld();
  Update();
  const std::string expected = TreeDigest(Install);
  fs::remove_all(Install);
  MakeWorld();
  platform::SetFileFaultHook(
      [](TFileOp op, const std::string&) { return op == TFileOp::Rename ? EINVAL : 0; });
  Update();
  platform::SetFileFaultHook({});
  EXPECT_EQ(TreeDigest(Install), expected);
  for (const auto& e : fs::recursive_directory_iterator(Install))
    EXPECT_FALSE(e.path().string().ends_with(".~new") || e.path().string().ends_with(".~del"))
        << e.path();
}

// A comparison lists each folder of each tree once, whatever the number of
// masks, and asks for the status only of entries that a mask matches.
TEST_F(ShareUpdateTest, AComparisonListsEachFolderOnceAndStatsOnlyMatchedFiles) {
  MakeWorld();
  Update();
  for (int i = 0; i < 20; ++i) {
    Put("share/lib/x" + std::to_string(i) + ".txt", "not a resource");
    Put("inst/LIB/x" + std::to_string(i) + ".txt", "not a resource");
  }
  std::map<std::string, int> listings;
  int stats = 0;
  platform::SetFileFaultHook([&](TFileOp op, const std::string& p) {
    if (op == TFileOp::ListDir) ++listings[p];
    if (op == TFileOp::Stat) ++stats;
    return 0;
  });
  EXPECT_FALSE(ShareRun()->Engine.HasChanges());
  platform::SetFileFaultHook({});
  for (const auto& [folder, count] : listings) EXPECT_EQ(count, 1) << folder;
  EXPECT_EQ(listings.size(), 4u) << testing::PrintToString(listings);  // roots, "lib" folders
  // Five resource files on each side (core.bpl matches three masks), and a
  // few probes of the roots (the share's checked for links on the way in),
  // the bridge library and the journal: a number that does not grow with
  // the files.
  EXPECT_LE(stats, 2 * 5 + 9);
}

// Files that the installation's disk cannot hold are told before anything
// is moved aside, with the folder, what the update needs and what is free:
// the files to copy (but one already staged) count whole, as the old ones
// stay until the commit, each in whole allocation units of the disk, with a
// unit for each folder that gets new entries.
TEST_F(ShareUpdateTest, TooLittleFreeSpaceIsToldBeforeAnythingIsMovedAside) {
  MakeWorld();
  Put("inst/core.bpl.~new", "core v2", 1700000100);  // staged by an earlier run
  const std::string before = TreeDigest(Install);
  int moves = 0;
  platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
    // The installation's lock file is made before anything is compared.
    moves += (op == TFileOp::Rename || op == TFileOp::Create) && !path.ends_with(kLockFileName);
    return 0;
  });
  platform::SetFreeSpaceHook([&](const std::string& path, int64_t bytes) {
    return NormalizePath(path) == Install ? int64_t{5} : bytes;
  });
  std::string message;
  try {
    Update();
  } catch (const ENError& e) {
    message = e.GetMsg();
  }
  platform::SetFreeSpaceHook({});
  platform::SetFileFaultHook({});
  // orblink.dll, DeskHost.exe and lib/a.so: 9 + 9 + 5 bytes, each a unit;
  // the installation's folder and LIB a unit each; the names one more.
  struct statvfs disk;
  ASSERT_EQ(statvfs(Install.c_str(), &disk), 0);
  const int64_t unit = static_cast<int64_t>(disk.f_frsize);
  EXPECT_EQ(message, "Недостаточно места на диске в папке " + Install + ": обновлению нужно " +
                         std::to_string(6 * unit) + " байт, свободно 5 байт");
  EXPECT_EQ(moves, 0);
  EXPECT_EQ(TreeDigest(Install), before);
  Update();
  EXPECT_EQ(Read("inst/core.bpl"), "core v2");
}

// A link in the place of a file the share holds, leading nowhere, is no
// file of the installation's: it goes, and the share's file takes its place.
TEST_F(ShareUpdateTest, ALinkLeadingNowhereMakesWayForTheSharesFile) {
  MakeWorld();
  fs::create_symlink(Sandbox.Root / "nowhere", Sandbox.Root / "inst/core.bpl");
  Update();
  EXPECT_FALSE(fs::is_symlink(Sandbox.Root / "inst/core.bpl"));
  EXPECT_EQ(Read("inst/core.bpl"), "core v2");
  EXPECT_FALSE(fs::exists(fs::symlink_status(Sandbox.Root / "inst/core.bpl.~del")));
}

// A link in the staged file's place that leads to a file of the share's
// size and time is no staged file: never taken (the commit would put the
// link in place) nor written through.
TEST_F(ShareUpdateTest, AStagedNameThatIsALinkIsNeverTaken) {
  MakeWorld();
  Put("elsewhere.bpl", "core v2", 1700000100);
  fs::create_symlink(Sandbox.Root / "elsewhere.bpl", Sandbox.Root / "inst/core.bpl.~new");
  Update();
  EXPECT_FALSE(fs::is_symlink(Sandbox.Root / "inst/core.bpl"));
  EXPECT_EQ(Read("inst/core.bpl"), "core v2");
  EXPECT_EQ(MTime("inst/core.bpl"), 1700000100);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Sandbox.Root / "inst/core.bpl.~new")));
  EXPECT_EQ(Read("elsewhere.bpl"), "core v2");
}

}  // namespace

// Symbolic links on either side. Of the installation, a link is one entry
// that is never walked into nor written through: a folder link to a folder
// outside fails the run for the share's file below it, and what lies
// outside stays as it was. Of the share, a link that stays inside the
// share is the share's own; one that leads out fails the run before
// anything changes (leaving it out would remove the files it stands for).
TEST_F(ShareUpdateTest, LinksAreNeverFollowedOutOfEitherTree) {
  struct Case {
    const char* name;
    const char* link;     // the link to make, below the sandbox
    const char* target;   // what it leads to, below the sandbox
    std::string message;  // "" for a run that succeeds
  } cases[] = {
      {"a folder of the installation leads out", "inst/LIB", "outside",
       "Не удалось обновить файл: lib\\a.so (папка LIB в установке - символическая ссылка)"},
      {"a folder of the share leads out", "share/lib", "outside",
       "Папка: " + Share + " содержит ссылку lib, ведущую за её пределы"},
      {"a file of the share leads out", "share/extra.bpl", "outside/b.so",
       "Папка: " + Share + " содержит ссылку extra.bpl, ведущую за её пределы"},
      {"a folder of the share stays inside it", "share/lib", "share/v2/lib", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* folder : {"inst", "share", "outside"}) fs::remove_all(Sandbox.Root / folder);
    MakeWorld();
    Put("outside/b.so", "outside b");
    chmod((Sandbox.Root / "outside/b.so").c_str(), 0444);
    Put("outside/a.so", "outside a");
    // A folder the link takes the place of moves to where it leads, unless
    // that is the folder outside.
    const fs::path link = Sandbox.Root / c.link, target = Sandbox.Root / c.target;
    if (fs::is_directory(link) && !fs::exists(target)) {
      fs::create_directories(target.parent_path());
      fs::rename(link, target);
    }
    fs::remove_all(link);
    fs::create_symlink(target, link);
    const std::string outside = TreeDigest((Sandbox.Root / "outside").string());
    const std::string before = TreeDigest(Install);
    std::string message;
    try {
      Update();
    } catch (const ENError& e) {
      message = e.Message;
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(TreeDigest((Sandbox.Root / "outside").string()), outside);
    if (c.message.empty()) {
      EXPECT_EQ(Read("inst/LIB/a.so"), "lib a");
    } else {
      EXPECT_EQ(TreeDigest(Install), before);
    }
  }
}
