// The record of each update run that the real program appends beside the boot
// log, read back with jq as an administrator's monitoring reads it.
#include <gtest/gtest.h>

#include <sstream>

#include "ProgramWorld.h"

namespace {

using namespace program_test;

// One run as jq reads it from the record file.
struct TRun {
  std::string Result, Error, Source, Address, Installation;
  int Kind = -1, Copied = -1, Deleted = -1, Reused = -1;
  long long Bytes = -1, Duration = -1;
  bool Interactive = true;
};

class ProgramRunRecord : public ::testing::Test {
 protected:
  fs::path RecordFile() const {
    return W.FSandbox.Root / "data" / "ClientUpdater" / "ClientLog" / "UpdateRuns.jsonl";
  }
  // Every run of the file, oldest first, through the filter the README
  // shows (lines that are no whole JSON object are skipped).
  std::vector<TRun> Runs() const {
    const fs::path out = W.FSandbox.Root / "runs.txt";
    const std::string command =
        "jq -rR 'fromjson? | [.result, (.error // \"-\"), .source, .address, .installation, "
        ".kind, .copied, .deleted, .reused, .bytes, .duration_ms, .interactive] "
        "| map(tostring | gsub(\"\\t|\\n\"; \" \")) | join(\"\\t\")' '" +
        RecordFile().string() + "' >'" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<TRun> runs;
    std::istringstream lines(W.Read(out));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
      if (f.size() != 12) {
        ADD_FAILURE() << line;
        continue;
      }
      runs.push_back({f[0], f[1], f[2], f[3], f[4], std::stoi(f[5]), std::stoi(f[6]),
                      std::stoi(f[7]), std::stoi(f[8]), std::stoll(f[9]), std::stoll(f[10]),
                      f[11] == "true"});
    }
    return runs;
  }
  TProgramWorld W;
};

// An update that copies and deletes is done, with its figures; the same
// update once more has nothing to do; one whose file arrives damaged is
// rolled back, with the error, and the files it had fetched whole are reused
// by the run after it.
TEST_F(ProgramRunRecord, DoneNothingToDoAndRolledBackRunsAreRecorded) {
  W.ServerFaults("wrong_crc=Extra.bpl");
  const Items update = {"/UPDATEMODE", "/UPDATEKIND:2"};
  EXPECT_EQ(W.RunUpdater(update), 0) << W.StdErr;
  EXPECT_FALSE(W.InstallationEqualsReference());
  W.ServerFaults("");
  EXPECT_EQ(W.RunUpdater(update), 0) << W.StdErr;
  EXPECT_TRUE(W.InstallationEqualsReference()) << W.Log();
  EXPECT_EQ(W.RunUpdater(update), 0) << W.StdErr;

  const std::vector<TRun> runs = Runs();
  ASSERT_EQ(runs.size(), 3u) << W.Read(RecordFile());
  const TRun &failed = runs[0], &done = runs[1], &nothing = runs[2];
  for (const TRun& run : runs) {
    EXPECT_EQ(run.Source, "server");
    EXPECT_EQ(run.Address, W.FServer->Server->Url());
    EXPECT_EQ(run.Installation, W.Install.string());
    EXPECT_EQ(run.Kind, 2);
    EXPECT_FALSE(run.Interactive);
    EXPECT_GE(run.Duration, 0);
  }
  EXPECT_EQ(failed.Result, "rolled_back");
  EXPECT_NE(failed.Error.find("Extra.bpl"), std::string::npos) << failed.Error;
  EXPECT_GE(failed.Bytes, 250000) << "the damaged file came whole";

  EXPECT_EQ(done.Result, "done");
  EXPECT_EQ(done.Error, "-");
  EXPECT_EQ(done.Deleted, 1) << "lib/gone.so";
  EXPECT_GE(done.Copied, 3) << "Core.bpl, Extra.bpl, lib/plugin.so";
  EXPECT_GE(done.Reused, 1) << "what the failed run fetched whole";
  EXPECT_GE(done.Bytes, 250000);

  EXPECT_EQ(nothing.Result, "nothing");
  EXPECT_EQ(nothing.Copied + nothing.Deleted + nothing.Bytes, 0);
}

// A run that fails before it changes a file is refused, with the error
// text: a bad update kind on the command line, and an unattended start that
// finds no server.
TEST_F(ProgramRunRecord, RunsThatChangeNothingBeforeFailingAreRefused) {
  EXPECT_EQ(W.RunUpdater({"/UPDATEMODE", "/UPDATEKIND:x"}), 0) << W.StdErr;
  W.ClientSettings("http://user:secret@127.0.0.1:1/app");
  EXPECT_EQ(W.RunUpdater({"/UPDATEMODE", "/UPDATEKIND:2"}), 0) << W.StdErr;
  const std::vector<TRun> runs = Runs();
  ASSERT_EQ(runs.size(), 2u) << W.Read(RecordFile());
  EXPECT_EQ(runs[0].Result, "refused");
  EXPECT_NE(runs[0].Error.find("'x'"), std::string::npos) << runs[0].Error;
  EXPECT_EQ(runs[1].Result, "refused");
  EXPECT_NE(runs[1].Error, "-");
  EXPECT_EQ(runs[1].Address, "http://127.0.0.1:1/app") << "no password in the record";
  EXPECT_EQ(W.Read(RecordFile()).find("secret"), std::string::npos);
  for (const TRun& run : runs) EXPECT_EQ(run.Copied + run.Deleted + run.Bytes, 0);
}

}  // namespace
