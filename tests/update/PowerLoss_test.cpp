// The power-loss test, for each engine (the shared folder, and the reference
// application server serving the same new tree, one file at a time and
// several at once): an update of a real installation (files replaced, one
// of them executable and one of several parts, files removed, new files in
// the root, in an existing folder, in a new folder and in new nested
// folders) is recorded through the file operations' checkpoint, and every
// state a power cut can leave of it is generated (PowerLoss.h: each prefix of
// its operations, with unflushed data dropped or read as zeros, unflushed
// files and folders as at their last flush, one at a time and all at once).
// Each state is made on disk and recovered as the program's start does, with
// the source out of reach: it must hold exactly the old or the new tree
// (names, contents, modes, times; no staged file, no journal). Then it is
// updated normally, which must end with the new tree. For states that leave
// a journal, the recovery's own operations are recorded and a power cut
// during the recovery is tried the same way: for each of them with
// POWERLOSS_FULL=1 (scripts/powerloss.sh), else for a selection spread evenly
// over them, small enough for every build.
#include "PowerLoss.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "PowerLossTrees.h"
#include "ServerWorld.h"
#include "errors/NError.h"
#include "install/UpdateRecovery.h"

namespace {

using namespace update_test;
using namespace powerloss;

const char* kPowerLossResources =
    R"(<RESOURCELIST><RESOURCE>
  <RESOURCE NAME="UPDATER" REQUIRED="1"><ITEM><ITEM PATH="UPDATER.EXE"/></ITEM></RESOURCE>
  <RESOURCE NAME="CLIENT" REQUIRED="1"><ITEM>
    <ITEM PATH="DESKHOST.EXE"/><ITEM PATH="*.BPL"/><ITEM PATH="*.dll"/><ITEM PATH="lib*\*.so"/>
    <ITEM PATH="Addons\*\*.bpl"/>
  </ITEM></RESOURCE>
</RESOURCE></RESOURCELIST>)";

// An engine the test drives: its name, whether it is the server engine, and
// the files it fetches at once ("" for the default).
struct TPowerLossEngine {
  std::string Name;
  bool Server = false;
  std::string FilesInFlight;
};

void PrintTo(const TPowerLossEngine& AEngine, std::ostream* AOut) { *AOut << AEngine.Name; }

// Up to ABudget indices of ACount, spread evenly (all of them without a
// budget).
std::vector<size_t> Spread(size_t ACount, size_t ABudget) {
  std::vector<size_t> picked;
  if (ABudget == 0 || ABudget >= ACount) {
    for (size_t i = 0; i < ACount; ++i) picked.push_back(i);
    return picked;
  }
  for (size_t i = 0; i < ABudget; ++i) picked.push_back(i * ACount / ABudget);
  return picked;
}

class PowerLossTest : public ServerWorld, public ::testing::WithParamInterface<TPowerLossEngine> {
 protected:
  std::string ClientIniExtra() const override {
    return GetParam().FilesInFlight.empty() ? ""
                                            : "FilesInFlight=" + GetParam().FilesInFlight + "\r\n";
  }
  void SetUp() override {
    ServerWorld::SetUp();
    Put("server/resources.xml", kPowerLossResources);
    World->Settings(Settings(""));  // read again with the new list
    TUpdaterParams::Instance().ResData = Resources = kPowerLossResources;
    // The crash states are made on a memory file system where there is one:
    // on a disk the flushes of thousands of recoveries take most of the
    // time, and what a state holds does not hang on where it is made.
    std::string memory = "/dev/shm/powerloss-XXXXXX";
    struct statfs fs {};
    if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && mkdtemp(memory.data()))
      Memory = memory;
    Work = Memory.empty() ? (Sandbox.Root / "work").string() : Memory + "/work";
    Full = std::getenv("POWERLOSS_FULL") && std::string(std::getenv("POWERLOSS_FULL")) == "1";
  }
  void TearDown() override {
    if (!Memory.empty()) fs::remove_all(Memory);
    ServerWorld::TearDown();
  }

  // A new file of the reference, in the share and the server's reference.
  void PutNew(const std::string& rel, const std::string& content, mode_t mode = 0644) {
    for (const std::string& root : {std::string("share/"), std::string("server/reference/")}) {
      Put(root + rel, content, kRefTime);
      fs::permissions(Sandbox.Root / (root + rel), fs::perms(mode));
    }
  }
  // An installation one version behind the reference.
  void MakePowerLossWorld() {
    Put("inst/orblink.dll", "bridge v1");
    Put("inst/DESKHOST.EXE", "#!/bin/sh\nexit 1\n");
    fs::permissions(Sandbox.Root / "inst/DESKHOST.EXE", fs::perms(0755));
    Put("inst/core.bpl", "core v1");
    Put("inst/same.bpl", "unchanged", kRefTime);
    Put("inst/big.bpl", std::string(3000, 'a'));
    Put("inst/old.bpl", "dropped");
    Put("inst/lib/a.so", "a v1");
    Put("inst/lib/b.so", "dropped");
    Put("inst/notes.txt", "the user's own");
    PutNew("orblink.dll", "bridge v2");
    PutNew("DeskHost.exe", "#!/bin/sh\nexit 0\n", 0755);
    PutNew("core.bpl", "core v2, a little longer");
    PutNew("same.bpl", "unchanged");
    PutNew("big.bpl", std::string(120000, 'b'));  // two parts
    PutNew("new.bpl", "new in the root");
    PutNew("lib/a.so", "a v2");
    PutNew("lib2/z.so", "new in a new folder");
    PutNew("Addons/X/y.bpl", "new in new nested folders");
  }

  // One update of AFolder by the engine, as the update run drives it.
  void RunEngine(const std::string& AFolder) {
    const std::vector<std::string> names = {"CLIENT"};
    if (!GetParam().Server) {
      ShareRun({}, AFolder)->Engine.Update(names);
      return;
    }
    RunUpdate({}, AFolder, &names);
  }

  // The names below AFolder that an update must not leave: staged files and
  // the journal; with AStagedMayStay what a recovery must not leave (staged
  // new content stays for the next run).
  static std::string Leftovers(const std::string& AFolder, bool AStagedMayStay = false) {
    std::string names;
    for (const auto& e : fs::recursive_directory_iterator(AFolder)) {
      const std::string name = e.path().filename().string();
      if (name == kJournalFileName || name.ends_with(kDelSuffix) || name.ends_with(".~prt") ||
          (!AStagedMayStay && name.ends_with(kNewSuffix)))
        names += " " + e.path().string().substr(AFolder.size());
    }
    return names;
  }

  // Recovers a crash state in AFolder as the program's start does; it must
  // hold the old or the new tree. Each distinct folder it leaves is kept for
  // UpdateRecovered. What went wrong goes to Failures.
  void Check(const std::string& AFolder, const std::string& ANote) {
    try {
      RecoverInstallation(AFolder);
    } catch (const std::exception& e) {
      Fail(0, ANote + ": the recovery failed: " + e.what());
      return;
    }
    const std::string recovered = TreeDigest(AFolder);
    const std::string left = Leftovers(AFolder, true);
    if ((recovered != OldTree && recovered != NewTree) || !left.empty()) {
      Fail(1, ANote + ": the recovery left neither tree:" + left + "\nagainst the old tree:\n" +
                  DigestDiff(recovered, OldTree) + "against the new tree:\n" +
                  DigestDiff(recovered, NewTree));
      return;
    }
    ++(recovered == OldTree ? OldEndings : NewEndings);
    TTree tree = TTreeReader(AFolder).Read();
    const std::string digest = Digest(tree);
    if (Recovered.emplace(digest, std::make_pair(std::move(tree), ANote)).second)
      RecoveredOrder.push_back(digest);
  }

  // Updates the folders the recoveries left, as the next run does: each must
  // end with the new tree, no staged file and no journal left. Up to ABudget
  // of them (all without a budget): those that hold staged files first (what
  // a later run takes is what can go wrong), spread evenly.
  void UpdateRecovered(size_t ABudget) {
    std::vector<std::string> staged, plain;
    for (const std::string& digest : RecoveredOrder) {
      bool holds = false;
      for (const auto& [folder, entries] : Recovered.at(digest).first.Folders)
        for (const auto& [name, id] : entries) holds |= name.ends_with(kNewSuffix);
      (holds ? staged : plain).push_back(digest);
    }
    std::vector<std::string> picked;
    for (const size_t i : Spread(staged.size(), ABudget)) picked.push_back(staged[i]);
    const size_t left = ABudget == 0 ? 0 : ABudget > picked.size() ? ABudget - picked.size() : 0;
    if (ABudget == 0 || left > 0)
      for (const size_t i : Spread(plain.size(), left)) picked.push_back(plain[i]);
    for (const std::string& digest : picked) {
      const auto& [tree, note] = Recovered.at(digest);
      Materialize(tree, Work);
      ++Updated;
      try {
        RunEngine(Work);
      } catch (const std::exception& e) {
        Fail(2, note + ": the update after the recovery failed: " + e.what());
        continue;
      }
      const std::string updated = TreeDigest(Work);
      if (updated != NewTree || !Leftovers(Work).empty())
        Fail(3, note + ": the update after the recovery did not end with the new tree:" +
                    Leftovers(Work) + "\n" + DigestDiff(updated, NewTree));
    }
  }

  // The distinct crash states of a recording, in the order generated.
  static std::vector<std::pair<TTree, std::string>> Distinct(const TRecording& ARecording,
                                                             size_t& AGenerated) {
    std::vector<std::pair<TTree, std::string>> states;
    std::set<std::string> seen;
    const std::vector<TCrash> crashes = ARecording.CrashStates();
    AGenerated += crashes.size();
    for (const TCrash& crash : crashes) {
      TTree tree = ARecording.CrashTree(crash);
      if (seen.insert(Digest(tree)).second) states.emplace_back(std::move(tree), crash.Note);
    }
    return states;
  }

  // A power cut during the recovery of the state in Work: the recovery's own
  // operations recorded, each state they can leave recovered again.
  void CutDuringRecovery(const TTree& AState, const std::string& ANote) {
    Materialize(AState, Work);
    TRecording recovery;
    {
      TRecorder recorder(Work);
      try {
        RecoverInstallation(Work);
      } catch (const std::exception&) {
        // What the recovery did up to its failure is what a cut may leave.
      }
      recovery = recorder.Finish();
    }
    const auto states = Distinct(recovery, NestedGenerated);
    for (const auto& [tree, note] : states) {
      ++NestedChecked;
      Materialize(tree, Work);
      Check(Work, ANote + ", then a power cut during its recovery " + note);
    }
  }

  size_t TryEveryState(const std::string& AFailingMove, size_t ACuts);

  std::string Memory;  // a private folder on a memory file system ("" for none)
  std::string Work;    // where crash states are made
  bool Full = false;
  std::string OldTree, NewTree;
  // The distinct folders the recoveries left (by digest), with the note of
  // the first state that left each, in the order they were first left.
  std::map<std::string, std::pair<TTree, std::string>> Recovered;
  std::vector<std::string> RecoveredOrder;
  size_t Updated = 0;  // of them, updated
  long OldEndings = 0, NewEndings = 0;
  size_t NestedGenerated = 0, NestedChecked = 0;
  // What went wrong: the first few of each kind (the recovery failed, left
  // neither tree; the update after it failed, did not end with the new
  // tree), and how many in all.
  void Fail(int AKind, const std::string& AWhat) {
    if (Shown[AKind]++ < 4) ADD_FAILURE() << AWhat;
    ++Failures;
  }
  int Shown[4] = {};
  size_t Failures = 0;
};

// The update recorded (its commit failing at the move of one staged file
// into place, with AFailingMove; it then rolls back, and the new tree comes
// from an update of a copy), every state it can leave tried, and a power
// cut during the recovery of ACuts of those that leave a journal (all with
// POWERLOSS_FULL=1). Returns the operations recorded.
size_t PowerLossTest::TryEveryState(const std::string& AFailingMove, size_t ACuts) {
  MakePowerLossWorld();
  OldTree = TreeDigest(Install);
  TRecording run;
  {
    TRecorder recorder(Install, [&](platform::TFileOp op, const std::string& path) {
      return op == platform::TFileOp::Rename && !AFailingMove.empty() &&
                     path.ends_with(AFailingMove)
                 ? EIO
                 : 0;
    });
    if (AFailingMove.empty())
      RunEngine(Install);
    else
      EXPECT_THROW(RunEngine(Install), ENError);
    run = recorder.Finish();
  }
  if (AFailingMove.empty()) {
    NewTree = TreeDigest(Install);
  } else {
    EXPECT_EQ(TreeDigest(Install), OldTree);
    const std::string copy = (Sandbox.Root / "updated").string();
    CopyTree(Install, copy);
    RunEngine(copy);
    NewTree = TreeDigest(copy);
  }
  EXPECT_NE(NewTree, OldTree);
  EXPECT_EQ(Leftovers(Install, !AFailingMove.empty()), "");
  const size_t operations = run.Ops.size();
  EXPECT_GT(operations, 40u);

  size_t generated = 0;
  const auto states = Distinct(run, generated);
  // The generator reaches well beyond the prefixes alone.
  EXPECT_GT(states.size(), 3 * operations);
  std::vector<size_t> withJournal;
  for (size_t i = 0; i < states.size(); ++i) {
    Materialize(states[i].first, Work);
    if (fs::exists(Work + "/" + kJournalFileName)) withJournal.push_back(i);
    Check(Work, states[i].second);
  }
  const std::vector<size_t> cut = Spread(withJournal.size(), Full ? 0 : ACuts);
  for (const size_t i : cut)
    CutDuringRecovery(states[withJournal[i]].first, states[withJournal[i]].second);
  // The share engine's updates are quick: every folder; the server's go
  // through the server: a selection.
  UpdateRecovered(Full || !GetParam().Server ? 0 : 24);

  std::printf(
      "power loss (%s%s): %zu operations recorded, %zu crash states generated, %zu distinct, all "
      "tried; a power cut during the recovery of %zu of the %zu that leave a journal: %zu states "
      "generated, %zu distinct tried; %ld recoveries ended in the old tree, %ld in the new tree; "
      "%zu distinct folders they left, %zu of them updated; %zu failures\n",
      GetParam().Name.c_str(), AFailingMove.empty() ? "" : ", commit rolled back", operations,
      generated, states.size(), cut.size(), withJournal.size(), NestedGenerated, NestedChecked,
      OldEndings, NewEndings, Recovered.size(), Updated, Failures);
  return operations;
}

TEST_P(PowerLossTest, EveryStateAPowerCutLeavesRecoversToTheOldOrTheNewTree) {
  TryEveryState("", 6);
}

// A commit that fails half way rolls back: moves into place undone, the
// staged files kept for a later run under their staged names. (What differs
// between the engines here is how the files were staged: the share and the
// server with files in flight.)
class PowerLossRollbackTest : public PowerLossTest {};

TEST_P(PowerLossRollbackTest, EveryStateAPowerCutLeavesOfARolledBackCommitRecoversToo) {
  TryEveryState("/new.bpl" + std::string(kPartSuffix), 3);
}

INSTANTIATE_TEST_SUITE_P(Engines, PowerLossTest,
                         ::testing::Values(TPowerLossEngine{"share", false, ""},
                                           TPowerLossEngine{"server", true, "1"},
                                           TPowerLossEngine{"server_in_flight", true, ""}),
                         [](const testing::TestParamInfo<TPowerLossEngine>& info) {
                           return info.param.Name;
                         });
INSTANTIATE_TEST_SUITE_P(Engines, PowerLossRollbackTest,
                         ::testing::Values(TPowerLossEngine{"share", false, ""},
                                           TPowerLossEngine{"server_in_flight", true, ""}),
                         [](const testing::TestParamInfo<TPowerLossEngine>& info) {
                           return info.param.Name;
                         });

}  // namespace
