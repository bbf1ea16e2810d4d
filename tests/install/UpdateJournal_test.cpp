// The journal of the update transaction: the order of flushes before a
// commit, recovery of every state an interrupted transaction can leave, and a
// journal torn at any byte of its last write.
#include "install/UpdateJournal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "InstallFixture.h"
#include "errors/NError.h"
#include "install/UpdateRecovery.h"
#include "platform/Exceptions.h"
#include "platform/TextFold.h"

namespace {

using namespace update_test;
using platform::TFileOp;

struct TOp {
  TFileOp Op;
  std::string Path;
};

class JournalTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    InitBootLogFolder();
    Journal = Install + "/" + kJournalFileName;
  }
  void Update() { ShareUpdate(); }
  // The digest the installation has after a good update of MakeWorld.
  std::string NewTree() {
    const std::string digest = TreeDigest(Install);
    CopyTree(Install, Install + ".keep");
    Update();
    const std::string updated = TreeDigest(Install);
    fs::remove_all(Install);
    CopyTree(Install + ".keep", Install);
    fs::remove_all(Install + ".keep");
    EXPECT_EQ(TreeDigest(Install), digest);
    return updated;
  }
  std::string Log() { return testing_support::ReadFile(BootLogFileName()); }
  // A replaced a.bpl, a removed b.bpl and a new n.bpl, staged and journaled
  // up to the start of the commit.
  void Stage(TUpdateJournal& j) {
    j.Plan({{Install + "/a.bpl.~del", actDelete}, {Install + "/b.bpl.~del", actDelete}});
    fs::rename(Install + "/a.bpl", Install + "/a.bpl.~del");
    fs::rename(Install + "/b.bpl", Install + "/b.bpl.~del");
    Put("inst/a.bpl.~new", "new A");
    Put("inst/n.bpl.~new", "new N");
    j.BeginCommit({{Install + "/a.bpl.~del", actDelete},
                   {Install + "/a.bpl.~new", actCopy},
                   {Install + "/b.bpl.~del", actDelete},
                   {Install + "/n.bpl.~new", actCopy}});
  }

  std::string Journal;
};

// Nothing is moved into place before every staged file (written under its
// unfinished name), the folders of the staged names and the journal with
// the whole list are on stable storage; nothing is moved aside before the
// journal says so.
TEST_F(JournalTest, ACommitNeverBeginsBeforeTheStagedFilesAndTheJournalAreFlushed) {
  MakeWorld();
  std::vector<TOp> ops;
  std::vector<TJournalContent> atMoveAside, atCommit;
  bool inside = false;
  platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
    if (inside) return 0;
    inside = true;
    ops.push_back({op, path});
    if (op == TFileOp::Rename && path.ends_with(kPartSuffix) && atCommit.empty())
      atCommit.push_back(ReadJournal(Install));
    if (op == TFileOp::Rename && path.find("/inst/") != std::string::npos &&
        !path.ends_with(kNewSuffix) && !path.ends_with(kDelSuffix) && !path.ends_with(kPartSuffix))
      atMoveAside.push_back(ReadJournal(Install));
    inside = false;
    return 0;
  });
  Update();
  platform::SetFileFaultHook({});

  size_t firstCommit = ops.size();
  std::set<std::string> staged;
  for (size_t i = 0; i < ops.size(); ++i)
    if (ops[i].Op == TFileOp::Rename && ops[i].Path.ends_with(kPartSuffix)) {
      firstCommit = std::min(firstCommit, i);
      staged.insert(ops[i].Path);
    }
  ASSERT_EQ(staged.size(), 4u);  // two replaced files, two new ones
  auto flushedBefore = [&](const std::string& path, size_t end) {
    for (size_t i = 0; i < end; ++i)
      if (ops[i].Op == TFileOp::Sync && ops[i].Path == path) return true;
    return false;
  };
  for (const std::string& path : staged) {
    EXPECT_TRUE(flushedBefore(path, firstCommit)) << path;
    EXPECT_TRUE(flushedBefore(path.substr(0, path.rfind('/')), firstCommit)) << path;
  }
  size_t lastJournalWrite = 0;
  for (size_t i = 0; i < firstCommit; ++i)
    if (ops[i].Op == TFileOp::Write && ops[i].Path == Journal) lastJournalWrite = i;
  ASSERT_GT(lastJournalWrite, 0u);
  bool journalFlushed = false;
  for (size_t i = lastJournalWrite; i < firstCommit; ++i)
    journalFlushed |= ops[i].Op == TFileOp::Sync && ops[i].Path == Journal;
  EXPECT_TRUE(journalFlushed);
  ASSERT_EQ(atCommit.size(), 1u);
  EXPECT_EQ(atCommit[0].State, TJournalState::Committing);
  EXPECT_EQ(atCommit[0].Listed.size(), 8u);  // four staged files, four files moved aside
  // Each of the four moves aside (two replaced, two removed) was journaled first.
  ASSERT_EQ(atMoveAside.size(), 4u);
  EXPECT_EQ(atMoveAside[0].Planned.size(), 4u);
  EXPECT_FALSE(fs::exists(Journal));  // a finished commit leaves no journal
}

// A flush that fails stops the commit before anything is moved into place.
TEST_F(JournalTest, AFailedFlushFailsTheRunBeforeTheCommit) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> fails;
    std::string message;
  } cases[] = {
      {"a staged file", [](const std::string& p) { return p.ends_with("core.bpl.~prt"); },
       "Не удалось скопировать файл: " + Install + "/core.bpl"},
      {"the journal", [&](const std::string& p) { return p == Journal; },
       "Не удалось записать журнал обновления: " + Journal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Install);
    MakeWorld();
    const std::string digest = TreeDigest(Install);
    bool committed = false;
    platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
      committed |= op == TFileOp::Rename && path.ends_with(kNewSuffix);
      return op == TFileOp::Sync && c.fails(path) ? EIO : 0;
    });
    try {
      Update();
      ADD_FAILURE() << "no error";
    } catch (const ENError& e) {
      EXPECT_EQ(e.Message, c.message);
    }
    platform::SetFileFaultHook({});
    EXPECT_FALSE(committed);
    EXPECT_EQ(TreeDigest(Install), digest);
    EXPECT_FALSE(fs::exists(Journal));
  }
}

// The states a journal can be left in, each set up on disk as an interrupted
// run leaves it, and what recovery makes of them.
TEST_F(JournalTest, RecoveryRollsBackOrForwardAsFarAsTheJournalWent) {
  struct Case {
    const char* name;
    std::function<void(TUpdateJournal&)> leave;  // files and journal as the crash left them
    TRecovery outcome;
    std::map<std::string, std::string> files;  // what the folder holds afterwards
  } cases[] = {
      {"a move aside journaled, not made",
       [&](TUpdateJournal& j) {
         j.Plan({{Install + "/a.bpl.~del", actDelete}});
       },
       TRecovery::RolledBack,
       {{"a.bpl", "old A"}, {"b.bpl", "old B"}}},
      {"moved aside while staging",
       [&](TUpdateJournal& j) {
         j.Plan({{Install + "/a.bpl.~del", actDelete}, {Install + "/b.bpl.~del", actDelete}});
         fs::rename(Install + "/a.bpl", Install + "/a.bpl.~del");
         Put("inst/a.bpl.~new", "new A");
       },
       TRecovery::RolledBack,
       {{"a.bpl", "old A"}, {"a.bpl.~new", "new A"}, {"b.bpl", "old B"}}},
      {"a file written under its unfinished name while staging",
       [&](TUpdateJournal& j) {
         j.Plan({{Install + "/a.bpl.~del", actDelete}},
                {Install + "/a.bpl.~prt", Install + "/n.bpl.~prt"});
         fs::rename(Install + "/a.bpl", Install + "/a.bpl.~del");
         Put("inst/a.bpl.~prt", "new A, whole but not yet on the disk");
         Put("inst/n.bpl.~prt", "new N, half");
       },
       TRecovery::RolledBack,
       {{"a.bpl", "old A"}, {"b.bpl", "old B"}}},
      {"a file moved aside onto the name of one moved aside before",
       [&](TUpdateJournal& j) {
         j.Plan({{Install + "/a.bpl.~del", actDelete}});
         fs::rename(Install + "/a.bpl", Install + "/a.bpl.~del");
         j.Plan({{Install + "/a.bpl.~del.~del", actDelete}});
         fs::rename(Install + "/a.bpl.~del", Install + "/a.bpl.~del.~del");
       },
       TRecovery::RolledBack,
       {{"a.bpl", "old A"}, {"b.bpl", "old B"}}},
      {"a move aside by link stopped half way",
       [&](TUpdateJournal& j) {
         j.Plan({{Install + "/a.bpl.~del", actDelete}});
         fs::create_hard_link(Install + "/a.bpl", Install + "/a.bpl.~del");
       },
       TRecovery::RolledBack,
       {{"a.bpl", "old A"}, {"b.bpl", "old B"}}},
      {"the commit begun, one file in place",
       [&](TUpdateJournal& j) {
         Stage(j);
         fs::rename(Install + "/a.bpl.~new", Install + "/a.bpl");
       },
       TRecovery::RolledForward,
       {{"a.bpl", "new A"}, {"n.bpl", "new N"}}},
      {"the commit begun, a move into place by link half way",
       [&](TUpdateJournal& j) {
         Stage(j);
         fs::create_hard_link(Install + "/a.bpl.~new", Install + "/a.bpl");
       },
       TRecovery::RolledForward,
       {{"a.bpl", "new A"}, {"n.bpl", "new N"}}},
      {"the commit begun, an unfinished file left",
       [&](TUpdateJournal& j) {
         j.Plan({}, {Install + "/x.bpl.~prt"});
         Put("inst/x.bpl.~prt", "cut off");
         Stage(j);
       },
       TRecovery::RolledForward,
       {{"a.bpl", "new A"}, {"n.bpl", "new N"}}},
      {"the commit begun, all in place, old files partly deleted",
       [&](TUpdateJournal& j) {
         Stage(j);
         for (const char* n : {"a.bpl", "n.bpl"})
           fs::rename(Install + "/" + n + ".~new", Install + "/" + n);
         fs::remove(Install + "/a.bpl.~del");
       },
       TRecovery::RolledForward,
       {{"a.bpl", "new A"}, {"n.bpl", "new N"}}},
      {"the commit begun, but a target is taken: it cannot go forward",
       [&](TUpdateJournal& j) {
         Stage(j);
         fs::rename(Install + "/a.bpl.~new", Install + "/a.bpl");
         Put("inst/n.bpl", "someone else's");
       },
       TRecovery::RolledBack,
       {{"a.bpl", "old A"},
        {"a.bpl.~new", "new A"},
        {"b.bpl", "old B"},
        {"n.bpl", "someone else's"},
        {"n.bpl.~new", "new N"}}},
      {"a rollback after the commit, half done",
       [&](TUpdateJournal& j) {
         Stage(j);
         fs::rename(Install + "/a.bpl.~new", Install + "/a.bpl");
         fs::rename(Install + "/n.bpl.~new", Install + "/n.bpl");
         j.BeginRollback({});
         fs::rename(Install + "/a.bpl", Install + "/a.bpl.~new");
       },
       TRecovery::RolledBack,
       {{"a.bpl", "old A"}, {"a.bpl.~new", "new A"}, {"b.bpl", "old B"}, {"n.bpl.~new", "new N"}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Install);
    Put("inst/a.bpl", "old A");
    Put("inst/b.bpl", "old B");
    {
      TUpdateJournal journal(Install);
      c.leave(journal);
    }  // the process ends without finishing it
    ASSERT_TRUE(fs::exists(Journal));
    EXPECT_EQ(RecoverInstallation(Install), c.outcome);
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(Install))
      if (e.path().filename() != kLockFileName)  // the folder's own, made by the recovery
        files[e.path().filename().string()] = testing_support::ReadFile(e.path());
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(RecoverInstallation(Install), TRecovery::Nothing);
  }
  EXPECT_NE(Log().find("The interrupted update was completed"), std::string::npos);
  EXPECT_NE(Log().find("The interrupted update was rolled back"), std::string::npos);
}

// A power loss can cut the last write of the journal (the list and the start
// of the commit) anywhere: up to its last byte the run had not begun to
// commit and rolls back; whole, it rolls forward.
TEST_F(JournalTest, AJournalTornAtAnyByteOfItsLastWriteRecoversToOneTree) {
  MakeWorld();
  const std::string oldTree = TreeDigest(Install), newTree = NewTree();
  const std::string snapshot = (Sandbox.Root / "snapshot").string();
  bool inside = false;
  platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
    if (inside || op != TFileOp::Rename || !path.ends_with(kPartSuffix) || fs::exists(snapshot))
      return 0;
    inside = true;
    CopyTree(Install, snapshot);  // the folder as a crash before the first move finds it
    inside = false;
    return EIO;
  });
  EXPECT_THROW(Update(), ENError);
  platform::SetFileFaultHook({});
  const std::string journal = testing_support::ReadFile(snapshot + "/" + kJournalFileName);
  // The last write starts with the first record of the list ("E").
  size_t lastWrite = 0;
  for (size_t at = 0; at < journal.size(); at = journal.find('\n', at) + 1)
    if (journal.compare(at + 9, 2, "E ") == 0) {
      lastWrite = at;
      break;
    }
  ASSERT_GT(lastWrite, 0u);
  for (size_t cut = lastWrite; cut <= journal.size(); ++cut) {
    SCOPED_TRACE(cut);
    fs::remove_all(Install);
    CopyTree(snapshot, Install);
    fs::resize_file(Journal, cut);
    RecoverInstallation(Install);
    ASSERT_EQ(TreeDigest(Install), cut == journal.size() ? newTree : oldTree);
  }
  // Damage inside the last record (the start of the commit) ends the reading
  // there as well: a checksum that is no number, and one that is a number
  // but not the record's.
  const size_t last = journal.rfind('\n', journal.size() - 2) + 1;
  ASSERT_EQ(journal.substr(last + 8), " C\n");
  const std::function<void(std::string&)> damages[] = {
      [&](std::string& text) { text[text.size() - 5] ^= 0x20; },
      [&](std::string& text) { text[last] = text[last] == '0' ? '1' : '0'; },
  };
  for (const auto& damage : damages) {
    fs::remove_all(Install);
    CopyTree(snapshot, Install);
    std::string damaged = journal;
    damage(damaged);
    ASSERT_NE(damaged, journal);
    std::ofstream(Journal, std::ios::binary | std::ios::trunc) << damaged;
    RecoverInstallation(Install);
    EXPECT_EQ(TreeDigest(Install), oldTree) << damaged.substr(last);
  }
}

// Recovery acts only on staged names of the folder; a journal it cannot
// read stops the run without touching anything.
TEST_F(JournalTest, RecoveryTouchesNothingTheJournalMayNotName) {
  Put("outside.bpl.~del", "outside");
  Put("outside.bpl.~prt", "outside");
  Put("inst/x.bpl.~del", "not staged by the journal");
  Put("inst/keep.bpl", "keep");
  auto record = [](const std::string& payload) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", BufferCRC32(0, payload.data(), payload.size()));
    return std::string(crc) + " " + payload + "\n";
  };
  std::ofstream(Journal) << record("CUJ1") << record("P d ../outside.bpl.~del")
                         << record("P d /etc/passwd.~del") << record("P d keep.bpl")
                         << record("U ../outside.bpl.~prt") << record("U keep.bpl")
                         << record("E d keep.bpl") << record("C");
  EXPECT_EQ(RecoverInstallation(Install), TRecovery::RolledForward);
  EXPECT_TRUE(Exists("outside.bpl.~del"));
  EXPECT_TRUE(Exists("outside.bpl.~prt"));
  EXPECT_TRUE(Exists("inst/x.bpl.~del"));
  EXPECT_EQ(Read("inst/keep.bpl"), "keep");
  EXPECT_FALSE(fs::exists(Journal));

  std::ofstream(Journal) << record("SOMETHING ELSE") << record("C");
  EXPECT_THROW(RecoverInstallation(Install), ENError);
  EXPECT_TRUE(fs::exists(Journal));
  TUpdateRun run(RunSettings());
  EXPECT_THROW(run.Begin(), ENError);  // no run on an unknown state
  EXPECT_FALSE(run.Begun());
}

// A rollback step that fails keeps the journal; the next start finishes the
// rollback, and the engine of the next run recovers before it compares.
TEST_F(JournalTest, AnUnfinishedRollbackIsFinishedByTheNextRun) {
  MakeWorld();
  const std::string oldTree = TreeDigest(Install), newTree = NewTree();
  platform::SetFileFaultHook([](TFileOp op, const std::string& path) {
    if (path.ends_with("orblink.dll.~prt") && op == TFileOp::Rename) return EIO;  // the commit
    if (path.ends_with("old.bpl.~del") && (op == TFileOp::Rename || op == TFileOp::Link))
      return EIO;  // and one step of the rollback
    return 0;
  });
  EXPECT_THROW(Update(), ENError);
  platform::SetFileFaultHook({});
  EXPECT_TRUE(fs::exists(Journal));
  EXPECT_FALSE(Exists("inst/old.bpl"));
  EXPECT_NE(Log().find("old.bpl.~del"), std::string::npos);
  const auto engine = ShareRun();  // begun: recovered
  EXPECT_EQ(TreeDigest(Install), oldTree);
  EXPECT_NE(Log().find("An interrupted update of " + Install + " was found (rolling back)"),
            std::string::npos)
      << Log();
  engine->Engine.Update(kNames);
  EXPECT_EQ(TreeDigest(Install), newTree);
}

// The folder's own files, the journal and the lock file, are never listed,
// compared, copied or removed, nor is a file whose name differs from one of
// them in letter case only (names find files without regard to case).
TEST_F(JournalTest, TheFoldersOwnFilesAreNeverListedCopiedOrRemoved) {
  MakeWorld();
  const std::vector<std::pair<std::string, std::string>> own = {
      {kJournalFileName, ".Updater.JOURNAL"}, {kLockFileName, ".UPDATER.Lock"}};
  for (const auto& [name, otherCase] : own) {
    Put("share/" + name, "the share's own");
    Put("share/" + otherCase, "its name in other letters");
    Put("inst/" + name + ".bpl", "a file of the client");
  }
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"*", ".*", "*\\*"}, Share));
  for (int i = 0; i < list.Count(); ++i)
    EXPECT_FALSE(IsInstallationOwnFile(list.Strings(i))) << list.Strings(i);
  Resources =
      R"(<L><RESOURCE><RESOURCE NAME="ALL" REQUIRED="1"><ITEM><ITEM PATH="*"/></ITEM>
         </RESOURCE></RESOURCE></L>)";
  ShareRun()->Engine.Update({"ALL"});
  EXPECT_FALSE(fs::exists(Journal));
  EXPECT_TRUE(Exists(std::string("inst/") + kLockFileName)) << "the lock file was removed";
  EXPECT_EQ(Read(std::string("inst/") + kLockFileName), "") << "the share's was copied";
  EXPECT_EQ(Read("inst/readme.txt"), "not a resource");
  for (const auto& [name, otherCase] : own) {
    EXPECT_FALSE(Exists("inst/" + otherCase));
    EXPECT_FALSE(Exists("inst/" + name + ".bpl"));  // an ordinary file
  }
}

}  // namespace

// A folder of a journaled name that has become a symbolic link since (to a
// folder outside) is never gone through: recovery neither moves nor deletes
// what lies where it leads.
TEST_F(JournalTest, RecoveryNeverGoesThroughALink) {
  auto record = [](const std::string& payload) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", BufferCRC32(0, payload.data(), payload.size()));
    return std::string(crc) + " " + payload + "\n";
  };
  for (const char* state : {"C", ""}) {
    SCOPED_TRACE(*state ? "committing" : "staging");
    fs::remove_all(Sandbox.Root / "outside");
    Put("outside/x.bpl.~del", "outside x");
    Put("outside/n.bpl.~new", "outside n");
    Put("inst/keep.bpl", "keep");
    fs::remove_all(Sandbox.Root / "inst/sub");
    fs::create_symlink(Sandbox.Root / "outside", Sandbox.Root / "inst/sub");
    const std::string outside = TreeDigest((Sandbox.Root / "outside").string());
    std::ofstream(Journal) << record("CUJ1") << record("P d sub/x.bpl.~del")
                           << record("E d sub/x.bpl.~del") << record("E c sub/n.bpl.~new")
                           << (*state ? record(state) : "");
    RecoverInstallation(Install);
    EXPECT_EQ(TreeDigest((Sandbox.Root / "outside").string()), outside);
    EXPECT_EQ(Read("inst/keep.bpl"), "keep");
  }
}
