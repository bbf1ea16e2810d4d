/*
 * Exercises, on real files in a sandbox installation, the layer of an update that moves files: a
 * transaction and the engine skeleton that drives it. A new file waits as "<name>.~new" and an old
 * one steps aside as "<name>.~del"; a commit puts the first in place and removes the second, and a
 * rollback puts both back under the names they had. An engine finds the open transaction through
 * the run they share, so the run must have begun and the transaction must be open before a move
 * aside is asked for. Several tests use a fault hook to make chosen file operations fail.
 */
#include <gtest/gtest.h>

#include "InstallFixture.h"
#include "common/BootLog.h"
#include "errors/NError.h"
#include "install/ClientUpdateClasses.Engine.h"
#include "install/ClientUpdateClasses.Share.h"
#include "install/ClientUpdateClasses.Transaction.h"
#include "install/UpdateRun.h"
#include "platform/CodePage.h"
#include "support/Guards.h"
#include "support/RecordingProgress.h"

namespace {

using namespace update_test;
using platform::TFileOp;

// The base with what every source supplies kept small: its update stages
// the files Staged names (each "<name>.~new" in the installation, made
// beforehand) with the plan Plan, and fails after staging when Fail is set.
class TBareEngine : public TUpdateEngine {
 public:
  using TUpdateEngine::TUpdateEngine;
  bool HasChanges() override { return false; }
  // The first value asks for a window, the second becomes the Max of that window's bar.
  TUpdatePlan Plan;
  std::vector<std::string> Staged;
  bool Fail = false;
  // This is a counted reference of its own, so a test must reset it before it checks that the
  // update let its window go.
  std::shared_ptr<IProgressWindow> WindowSeen;  // as StageChanges was given it
  int Ends = 0;                                 // EndUpdateWork calls

 protected:
  TUpdatePlan PrepareUpdate(const std::vector<std::string>&) override { return Plan; }
  void StageChanges(TUpdaterTransaction& ATransaction,
                    const std::shared_ptr<IProgressWindow>& AWindow) override {
    WindowSeen = AWindow;
    for (const std::string& name : Staged)
      ATransaction.AddChange(ExePath() + name + ".~new", actCopy);
    // Thrown only after the names are recorded, so the rollback that follows has changes to undo.
    if (Fail) throw platform::Exception("staging failed");
  }
  void EndUpdateWork() override { ++Ends; }
};

// A begun run of the installation and a bare engine on it, for the moves
// aside a transaction records.
class TransactionTest : public InstallFixture {
 protected:
  // The engine is built on the run, so the run comes first, already begun: a transaction on one
  // that has not begun is refused.
  void SetUp() override {
    InstallFixture::SetUp();
    Run = BegunRun();
    Engine = std::make_unique<TBareEngine>(*Run, Resources);
  }
  // Reverse order of SetUp: the engine works through the run and goes before it, and both go
  // before the fixture they were built on.
  void TearDown() override {
    Engine.reset();
    Run.reset();
    InstallFixture::TearDown();
  }
  std::unique_ptr<TUpdateRun> Run;
  std::unique_ptr<TBareEngine> Engine;
};

TEST_F(TransactionTest, NewFileCommitsAndARollbackAfterCommitStagesItAgain) {
  Put("inst/new.bpl.~new", "N");
  TUpdaterTransaction transaction(*Run);
  transaction.AddChange(Install + "/new.bpl.~new", actCopy);
  transaction.CommitChanges();
  EXPECT_EQ(Read("inst/new.bpl"), "N");
  EXPECT_FALSE(Exists("inst/new.bpl.~new"));
  // A rollback after a successful commit still has work to do: the file put in place goes back to
  // its staged name, and the installation is again without it.
  transaction.RollbackChanges();
  EXPECT_FALSE(Exists("inst/new.bpl"));
  EXPECT_EQ(Read("inst/new.bpl.~new"), "N");
}

// The files start in the state after the moves aside: a.bpl exists only as its old and its staged
// copy, and gone.bpl only as its old one, with nothing to replace it. The commit therefore ends
// with a new a.bpl and no gone.bpl at all.
TEST_F(TransactionTest, ReplaceAndDeleteCommitOrRollBack) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    Put("inst/a.bpl.~del", "old A");
    Put("inst/a.bpl.~new", "new A");
    Put("inst/gone.bpl.~del", "old G");
    {
      TUpdaterTransaction transaction(*Run);
      transaction.AddChange(Install + "/a.bpl.~del", actDelete);
      transaction.AddChange(Install + "/a.bpl.~new", actCopy);
      transaction.AddChange(Install + "/gone.bpl.~del", actDelete);
      if (commit) {
        transaction.CommitChanges();
        EXPECT_EQ(Read("inst/a.bpl"), "new A");
        EXPECT_FALSE(Exists("inst/a.bpl.~del"));
        EXPECT_FALSE(Exists("inst/gone.bpl"));
        EXPECT_FALSE(Exists("inst/gone.bpl.~del"));
      } else {
        transaction.RollbackChanges();
        EXPECT_EQ(Read("inst/a.bpl"), "old A");
        EXPECT_EQ(Read("inst/a.bpl.~new"), "new A");  // kept for the next run
        EXPECT_EQ(Read("inst/gone.bpl"), "old G");
      }
    }
    // The committed pass leaves a.bpl behind, and the second pass's rollback needs that name free
    // to bring a.bpl.~del back. The inner block has ended the transaction by now, so nothing of it
    // acts on the emptied folder.
    fs::remove_all(Install);
    fs::create_directories(Install);
  }
}

TEST_F(TransactionTest, ACommitOfNothingRecordedMovesNothingAndTheFirstActionIsKept) {
  Put("inst/x.bpl.~new", "X");
  // The staged file is on the disk but was never recorded, so the commit leaves it alone: a
  // transaction goes by its records, not by the suffixes it could find. The temporary ends with
  // this statement, which lets the run take the next transaction.
  TUpdaterTransaction(*Run).CommitChanges();
  EXPECT_FALSE(Exists("inst/x.bpl"));

  TUpdaterTransaction transaction(*Run);
  transaction.AddChange(Install + "/x.bpl.~new", actCopy);
  transaction.AddChange(Install + "/x.bpl.~new", actDelete);
  // Staged names are real spellings on a file system that tells case apart.
  transaction.AddChange(Install + "/X.BPL.~NEW", actCopy);
  const auto changes = transaction.Changes();
  // Three records make two changes: the second one for x.bpl.~new is dropped and its actDelete
  // with it. The upper-case name comes first although it was added last, so the list is not in the
  // order of recording.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], std::make_pair(Install + "/X.BPL.~NEW", actCopy));
  EXPECT_EQ(changes[1], std::make_pair(Install + "/x.bpl.~new", actCopy));
}

// A transaction belongs to a run that has begun (its lock held, an
// interrupted update finished), one at a time; one left without a commit
// or a rollback is rolled back as it goes.
TEST_F(TransactionTest, ATransactionIsOneOfABegunRunAndRollsBackWhenLeftOpen) {
  TUpdateRun notBegun(RunSettings());
  // The braces matter: with parentheses the statement would declare a variable called notBegun and
  // not build a transaction from the run.
  EXPECT_THROW(TUpdaterTransaction{notBegun}, platform::Exception);
  Put("inst/a.bpl", "old A");
  {
    TUpdaterTransaction transaction(*Run);
    EXPECT_EQ(Run->Transaction(), &transaction);
    // The refused second transaction must leave the first one attached to the run; the move aside
    // below is still recorded there, or a.bpl would not come back at the end of the block.
    EXPECT_THROW(TUpdaterTransaction{*Run}, platform::Exception);
    Engine->MoveAsideForReplace(Install + "/a.bpl");
    EXPECT_FALSE(Exists("inst/a.bpl"));
  }
  EXPECT_EQ(Run->Transaction(), nullptr);
  EXPECT_EQ(Read("inst/a.bpl"), "old A");
  EXPECT_FALSE(Exists("inst/a.bpl.~del"));
  EXPECT_FALSE(Exists(std::string("inst/") + kJournalFileName));
}

// Two files whose names differ only in case are two files: both are replaced
// by a commit and both come back after a failed one.
TEST_F(TransactionTest, NamesThatDifferInCaseAreKeptApart) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed commit" : "commit");
    fs::remove_all(Install);
    for (const char* name : {"old.bpl", "OLD.BPL"}) {
      Put(std::string("inst/") + name, std::string("old ") + name);
      Put(std::string("inst/") + name + ".~new", std::string("new ") + name);
    }
    // Nothing moves this zz.bpl aside, so the staged zz.bpl cannot take its name and the commit
    // fails. It is last both by name and by recording, so the two other files are already in place
    // by then and the rollback has real moves to undo.
    if (fail) Put("inst/zz.bpl", "in the way");
    Put("inst/zz.bpl.~new", "new zz");
    {
      TUpdaterTransaction transaction(*Run);
      for (const char* name : {"old.bpl", "OLD.BPL"}) {
        Engine->MoveAsideForReplace(Install + "/" + name);
        transaction.AddChange(Install + "/" + name + kNewSuffix, actCopy);
      }
      transaction.AddChange(Install + "/zz.bpl.~new", actCopy);
      if (fail) {
        EXPECT_THROW(transaction.CommitChanges(), ENError);
        transaction.RollbackChanges();
      } else {
        transaction.CommitChanges();
      }
    }
    for (const char* name : {"old.bpl", "OLD.BPL"}) {
      EXPECT_EQ(Read(std::string("inst/") + name), (fail ? "old " : "new ") + std::string(name));
      EXPECT_FALSE(Exists(std::string("inst/") + name + kDelSuffix)) << name;
    }
  }
}

// A file moved aside onto the name another file had been moved aside to (a
// file named like a staged one) comes back before that other: a rollback
// undoes the moves in the reverse order of their doing, before the commit
// and after its first moves.
TEST_F(TransactionTest, ARollbackUndoesTheMovesInTheReverseOrderOfTheirDoing) {
  for (const bool committing : {false, true}) {
    SCOPED_TRACE(committing ? "after the commit's first moves" : "before the commit");
    fs::remove_all(Install);
    Put("inst/Core.bpl", "old core");
    {
      TUpdaterTransaction transaction(*Run);
      Engine->MoveAsideForReplace(Install + "/Core.bpl");
      Put("inst/Core.bpl.~new", "new core");
      transaction.AddChange(Install + "/Core.bpl.~new", actCopy);
      // The old core now stands at Core.bpl.~del and moves on to Core.bpl.~del.~del. Undoing the
      // first move first would find nothing at Core.bpl.~del, and the old core would end there
      // when the second was undone; undoing the second first brings it back to Core.bpl.
      Engine->MoveAsideForReplace(Install + "/Core.bpl.~del");
      Put("inst/Core.bpl.~del.~new", "a file so named");
      transaction.AddChange(Install + "/Core.bpl.~del.~new", actCopy);
      if (committing) {
        Put("inst/zz.bpl", "in the way");
        Put("inst/zz.bpl.~new", "new zz");
        transaction.AddChange(Install + "/zz.bpl.~new", actCopy);
        // By now the commit has put "a file so named" at Core.bpl.~del, so the rollback must stage
        // that file again before the old core can pass back through the name.
        EXPECT_THROW(transaction.CommitChanges(), ENError);
      }
      transaction.RollbackChanges();
    }
    EXPECT_EQ(Read("inst/Core.bpl"), "old core");
    EXPECT_FALSE(Exists("inst/Core.bpl.~del"));
    EXPECT_FALSE(Exists("inst/Core.bpl.~del.~del"));
    EXPECT_EQ(Read("inst/Core.bpl.~new"), "new core");
    EXPECT_EQ(Read("inst/Core.bpl.~del.~new"), "a file so named");
  }
}

// Each file has a part: a.bpl is occupied and stops the commit, b.bpl comes after it and must not
// be tried, and c.bpl.~del shows that old files are deleted only once the staged ones are in
// place. That it is still there also shows that a failed commit does not roll back by itself; the
// caller does that.
TEST_F(TransactionTest, AFailedRenameStopsTheCommitAndDeletesNoOldFile) {
  Put("inst/a.bpl", "occupied");
  Put("inst/a.bpl.~new", "new A");
  Put("inst/b.bpl.~new", "new B");
  Put("inst/c.bpl.~del", "old C");
  TUpdaterTransaction transaction(*Run);
  transaction.AddChange(Install + "/a.bpl.~new", actCopy);
  transaction.AddChange(Install + "/b.bpl.~new", actCopy);
  transaction.AddChange(Install + "/c.bpl.~del", actDelete);
  try {
    transaction.CommitChanges();
    FAIL();
  } catch (const ENError& e) {
    EXPECT_EQ(e.Message, "Не удалось скопировать файл: " + Install + "/a.bpl");
    EXPECT_EQ(e.Code(), -1);
  }
  EXPECT_TRUE(Exists("inst/b.bpl.~new"));
  EXPECT_TRUE(Exists("inst/c.bpl.~del"));
}

TEST_F(TransactionTest, AnOldFileThatCannotBeDeletedDoesNotUndoTheCommit) {
  Put("inst/a.bpl.~new", "new A");
  Put("inst/a.bpl.~del", "old A");
  // Failing the Chmod is enough to keep the old file from being removed. The new one is in place
  // by then, so the commit counts as done and raises nothing.
  platform::SetFileFaultHook([](TFileOp op, const std::string& path) {
    return op == TFileOp::Chmod && path.ends_with(".~del") ? EIO : 0;
  });
  TUpdaterTransaction transaction(*Run);
  transaction.AddChange(Install + "/a.bpl.~del", actDelete);
  transaction.AddChange(Install + "/a.bpl.~new", actCopy);
  EXPECT_NO_THROW(transaction.CommitChanges());
  EXPECT_EQ(Read("inst/a.bpl"), "new A");
  EXPECT_TRUE(Exists("inst/a.bpl.~del"));  // removed by the next move-aside
}

// A rollback never stops at a file it cannot move back, but it says which.
TEST_F(TransactionTest, ARollbackStepThatFailsIsLoggedWithItsFile) {
  InitBootLogFolder();
  Put("inst/a.bpl.~del", "old A");
  Put("inst/b.bpl.~del", "old B");
  TUpdaterTransaction transaction(*Run);
  transaction.AddChange(Install + "/a.bpl.~del", actDelete);
  transaction.AddChange(Install + "/b.bpl.~del", actDelete);
  // A move can also be made as a link and an unlink, so both operations fail for a.bpl; otherwise
  // it might still come back by the second way.
  platform::SetFileFaultHook([](TFileOp op, const std::string& path) {
    return (op == TFileOp::Rename || op == TFileOp::Link) && path.ends_with("/a.bpl.~del") ? EIO
                                                                                           : 0;
  });
  EXPECT_NO_THROW(transaction.RollbackChanges());
  platform::SetFileFaultHook({});
  EXPECT_EQ(Read("inst/b.bpl"), "old B");
  EXPECT_TRUE(Exists("inst/a.bpl.~del"));
  const std::string log = testing_support::ReadFile(BootLogFileName());
  EXPECT_NE(log.find(Install + "/a.bpl.~del"), std::string::npos) << log;
  // Only the step that failed is logged; the file that came back leaves no line.
  EXPECT_EQ(log.find("b.bpl"), std::string::npos) << log;
}

// Begins no run by itself, as some tests need one that has not begun or one with settings of their
// own.
class EngineTest : public InstallFixture {};

TEST_F(EngineTest, ResourceNamesAndMasks) {
  TUpdateRun run(RunSettings());
  TBareEngine engine(run, Resources);
  EXPECT_EQ(engine.ExePath(), Install + "/");
  EXPECT_EQ(engine.GetResourceNames(), (std::vector<std::string>{"UPDATER", "CLIENT", "EXTRA"}));
  // Resource names are matched whatever their case: "client" finds CLIENT.
  EXPECT_EQ(engine.GetResourceMasks({"client"}),
            (std::vector<std::string>{"DESKHOST.EXE", "*.BPL", "*.dll", "lib\\*.so"}));
  // The masks come in the order of the resource text, not of the request: CLIENT's precede EXTRA's
  // although EXTRA is asked for first. A name that is not there adds nothing and raises nothing.
  EXPECT_EQ(engine.GetResourceMasks({"EXTRA", "CLIENT", "nothing"}),
            (std::vector<std::string>{"DESKHOST.EXE", "*.BPL", "*.dll", "lib\\*.so", "CORE.BPL"}));
  EXPECT_EQ(engine.GetEngineParams(), "");

  // A resource without its list of items raises when its masks are asked for. Without the
  // container the names are merely empty, but the masks still raise.
  TBareEngine noItems(run, "<L><RESOURCE><RESOURCE NAME=\"A\" REQUIRED=\"1\"/></RESOURCE></L>");
  EXPECT_THROW(noItems.GetResourceMasks({"A"}), platform::Exception);
  TBareEngine noContainer(run, "<L/>");
  EXPECT_TRUE(noContainer.GetResourceNames().empty());
  EXPECT_THROW(noContainer.GetResourceMasks({"A"}), platform::Exception);
}

// An engine is made without a look at the installation: it reads and
// changes nothing before its run has begun.
TEST_F(EngineTest, AnEngineOfARunNotBegunTouchesNothing) {
  MakeWorld();
  const std::string digest = TreeDigest(Install);
  TUpdateRun run(RunSettings());
  TUpdateFromShare engine(run, Resources, Share);
  EXPECT_THROW(engine.HasChanges(), platform::Exception);
  EXPECT_THROW(engine.Update(kNames), platform::Exception);
  EXPECT_EQ(TreeDigest(Install), digest);
  EXPECT_FALSE(Exists(std::string("inst/") + kLockFileName));
}

// The skeleton every engine shares: the window as the plan asks, the
// staging committed, or rolled back on its error, and the engine's work
// ended and the window let go on either way out.
TEST_F(EngineTest, TheUpdateSkeletonCommitsOrRollsBackAndLetsGoOfTheWindow) {
  struct TCase {
    bool ShowWindow;
    bool Fail;
  };
  for (const TCase c : {TCase{true, false}, TCase{false, false}, TCase{true, true}}) {
    SCOPED_TRACE(std::string(c.ShowWindow ? "window" : "no window") + (c.Fail ? ", failing" : ""));
    fs::remove_all(Install);
    Put("inst/n.bpl.~new", "new");
    testing_support::TRecordingProgressSink windows;
    TUpdateRunSettings settings = RunSettings();
    settings.Progress = windows.Sink();
    TUpdateRun run(settings);
    TBareEngine engine(run, Resources);
    // The refused call must have no effects: no window opens, and EndUpdateWork is not called, or
    // Ends would be 2 below.
    EXPECT_THROW(engine.Update(kNames), platform::Exception) << "before the run has begun";
    EXPECT_TRUE(windows.Windows.empty());
    run.Begin();
    engine.Plan = {c.ShowWindow, 4};
    engine.Staged = {"n.bpl"};
    engine.Fail = c.Fail;
    if (c.Fail)
      EXPECT_THROW(engine.Update(kNames), platform::Exception);
    else
      engine.Update(kNames);
    EXPECT_EQ(engine.Ends, 1) << "once, for the update the run let through";
    EXPECT_EQ(Exists("inst/n.bpl"), !c.Fail);
    EXPECT_EQ(Exists("inst/n.bpl.~new"), c.Fail);
    EXPECT_FALSE(run.Transaction()) << "the transaction ended with the update";
    ASSERT_EQ(windows.Windows.size(), c.ShowWindow ? 1u : 0u);
    EXPECT_EQ(engine.WindowSeen.get(), c.ShowWindow ? windows.Windows[0].get() : nullptr);
    if (!c.ShowWindow) continue;
    // With the engine's reference gone, the one left belongs to the recording sink; a higher count
    // would mean that the update kept the window.
    engine.WindowSeen.reset();
    EXPECT_EQ(windows.Windows[0].use_count(), 1) << "the update let its window go";
    EXPECT_EQ(windows.Windows[0]->Caption, "Обновление файлов программы");
    EXPECT_EQ(windows.Windows[0]->Max, 4);
  }
}

TEST_F(EngineTest, MoveAsideReplacesAStaleOldFileAndRecordsTheMove) {
  Put("inst/a.bpl", "current");
  Put("inst/a.bpl.~del", "stale");
  // The order of these three matters: they are destroyed in reverse, so the open transaction rolls
  // back while its run still exists.
  const auto run = BegunRun();
  TBareEngine engine(*run, Resources);
  TUpdaterTransaction transaction(*run);
  engine.MoveAsideForReplace(Install + "/a.bpl");
  // A file that is not there is no error and leaves no record, so just one change is listed below.
  engine.MoveAsideForReplace(Install + "/missing.bpl");
  EXPECT_FALSE(Exists("inst/a.bpl"));
  EXPECT_EQ(Read("inst/a.bpl.~del"), "current");
  const auto changes = transaction.Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], std::make_pair(Install + "/a.bpl.~del", actDelete));
}

TEST_F(EngineTest, MoveAsideGivesUpAfterThreeAttempts) {
  Put("inst/a.bpl", "locked");
  int attempts = 0;
  platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
    // The increment comes last, so only renames of a.bpl are counted, and its result is never
    // zero, so each of them fails with EBUSY.
    return op == TFileOp::Rename && path.ends_with("/a.bpl") && ++attempts ? EBUSY : 0;
  });
  const auto run = BegunRun();
  TBareEngine engine(*run, Resources);
  TUpdaterTransaction transaction(*run);
  try {
    // The doubled slash is deliberate: the message below names the path with a single one.
    engine.MoveAsideForReplace(Install + "//a.bpl");
    FAIL();
  } catch (const ENError& e) {
    EXPECT_EQ(e.Message, "Не удалось обновить файл: " + Install + "/a.bpl");
  }
  EXPECT_EQ(attempts, 3);
  // A move that failed is not recorded, so a rollback has nothing to undo for it.
  EXPECT_TRUE(transaction.Changes().empty());
  EXPECT_EQ(Read("inst/a.bpl"), "locked");
}

TEST_F(EngineTest, LookupPathTakesTheFirstReachableFolderAsWritten) {
  fs::create_directories(Sandbox.Root / "two");
  const std::string one = (Sandbox.Root / "one").string(), two = (Sandbox.Root / "two").string();
  // The folder "one" is never made, so the second entry is taken, with its trailing slash kept.
  // Blanks and quotes around an entry are dropped, while backslashes come back as they were given
  // although the folder is found through them.
  EXPECT_EQ(TUpdateEngine::LookupPath(one + "; " + two + "/", false), two + "/");
  EXPECT_EQ(TUpdateEngine::LookupPath("  " + two + "  ", false), two);
  fs::create_directories(Sandbox.Root / "with space");
  const std::string spaced = (Sandbox.Root / "with space").string();
  EXPECT_EQ(TUpdateEngine::LookupPath("\"" + spaced + "\";" + two, false), spaced);
  std::string backslashed = two;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(TUpdateEngine::LookupPath(backslashed, false), backslashed);
  // With no folder reachable, the flag decides: false gives an empty string, true raises an error
  // that quotes the whole list.
  EXPECT_EQ(TUpdateEngine::LookupPath(one, false), "");
  try {
    TUpdateEngine::LookupPath(one + ";" + one + "x", true);
    FAIL();
  } catch (const ENError& e) {
    EXPECT_EQ(e.Message, "Ни один путь из списка " + one + ";" + one + "x" + " не доступен. ");
  }
}

// Whether it raises or not, the lookup leaves the same line in the log.
TEST_F(EngineTest, LookupPathLogsTheSameLineWhetherItRaisesOrNot) {
  InitBootLogFolder();
  const std::string missing = (Sandbox.Root / "missing").string();
  std::vector<std::string> lines;
  for (const bool raise : {false, true}) {
    // Each pass starts without a log, so what is read afterwards is the line of that pass alone.
    fs::remove(BootLogFileName());
    try {
      TUpdateEngine::LookupPath(missing, raise);
    } catch (const ENError&) {
    }
    const std::string log = testing_support::ReadFile(BootLogFileName());
    // Stops the test before substr, which throws when the text is shorter than the position asked
    // for.
    ASSERT_GT(log.size(), 20u) << raise;
    lines.push_back(log.substr(20));  // past the time stamp
  }
  // The log is written in the locale's code page, so the expected UTF-8 text is converted before
  // the comparison.
  EXPECT_EQ(
      lines[0],
      platform::Utf8ToLocale("Ни один путь из списка " + missing + " не доступен. ") + "\r\n");
  EXPECT_EQ(lines[1], lines[0]);
}

}  // namespace
