#include "common/RunRecord.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "common/BootLog.h"
#include "common/VarsInit.h"
#include "platform/FileOpsFaults.h"
#include "support/Guards.h"
#include "support/Sandbox.h"

using testing_support::ReadFile;
namespace fs = std::filesystem;

namespace {

TRunRecord Sample(int n) {
  TRunRecord r;
  r.Start = std::chrono::system_clock::time_point(std::chrono::seconds(1714547400));
  r.End = r.Start + std::chrono::milliseconds(1234 + n);
  r.Installation = "/var/lib/client";
  r.UpdateKind = 2;
  r.Source = "server";
  r.Address = "http://127.0.0.1:8080/app";
  r.Result = TRunResult::Done;
  r.Figures = {3, 1, 250000 + n, 1, true};
  r.Version = "4.1.0.0";
  return r;
}

// What jq makes of the file: its filter's output, or "jq failed".
std::string Jq(const std::string& filter, const fs::path& file) {
  const fs::path out = file.string() + ".jq";
  const std::string command =
      "jq -r '" + filter + "' '" + file.string() + "' >'" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ReadFile(out) : "jq failed";
}

class RunRecordTest : public ::testing::Test {
 protected:
  fs::path File() const { return FSandbox.Root / "UpdateRuns.jsonl"; }
  void Put(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }
  std::vector<std::string> Records() const { return ReadRunRecords(ReadFile(File())); }
  testing_support::TSandbox FSandbox;
};

// Every member of the record reaches a JSON reader with its value, whatever
// bytes the texts hold: quotes, line breaks, control characters, Russian
// text and bytes that are no UTF-8.
TEST_F(RunRecordTest, TheLineIsJsonWithEveryMember) {
  const struct {
    std::string Error, Expected;
  } cases[] = {
      {"Нет соединения с сервером приложений.", "Нет соединения с сервером приложений."},
      {"line one\r\nline \"two\"\t\\end", "line one\r\nline \"two\"\t\\end"},
      {std::string("bell\x07 nul") + '\0' + "after", std::string("bell\x07 nul") + '\0' + "after"},
      {"cut \xD0 short, stray \xFF", "cut \xEF\xBF\xBD short, stray \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    TRunRecord r = Sample(0);
    r.Result = TRunResult::RolledBack;
    r.Error = c.Error;
    const std::string line = RunRecordLine(r);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    Put(line);
    // jq gives a NUL inside a string as it is; the check compares bytes.
    EXPECT_EQ(Jq(".error", File()), c.Expected + "\n");
  }
  Put(RunRecordLine(Sample(0)));
  EXPECT_EQ(Jq("[.start, .end, .duration_ms, .installation, .kind, .source, .address, "
               ".interactive, .result, .error, .copied, .deleted, .bytes, .reused, .version] "
               "| map(tostring) | join(\"|\")",
               File()),
            "2024-05-01T07:10:00Z|2024-05-01T07:10:01Z|1234|/var/lib/client|2|server|"
            "http://127.0.0.1:8080/app|false|done|null|3|1|250000|1|4.1.0.0\n");
  for (const TRunResult result :
       {TRunResult::Done, TRunResult::NothingToDo, TRunResult::RolledBack, TRunResult::Refused}) {
    TRunRecord r = Sample(0);
    r.Result = result;
    Put(RunRecordLine(r));
    EXPECT_EQ(Jq(".result", File()), std::string(RunResultName(result)) + "\n");
  }
}

// A line is whole only as written: cut short anywhere, or with any byte
// changed, it is not.
TEST_F(RunRecordTest, OnlyAWholeUnchangedLineCounts) {
  std::string line = RunRecordLine(Sample(0));
  line.pop_back();
  EXPECT_TRUE(WholeRunRecord(line));
  for (size_t cut = 0; cut < line.size(); ++cut)
    ASSERT_FALSE(WholeRunRecord(line.substr(0, cut))) << cut;
  for (size_t at = 0; at < line.size(); ++at) {
    std::string changed = line;
    changed[at] = changed[at] == '0' ? '1' : '0';
    ASSERT_FALSE(WholeRunRecord(changed)) << at;
  }
}

// What a crash leaves after the last whole record (a line cut short, a block
// of zeros where the data never reached the disk, a line with a byte lost) is
// dropped by the reader and cut off before the next record goes in.
TEST_F(RunRecordTest, ATornTailIsDroppedAndCutBeforeTheNextRecord) {
  const std::string first = RunRecordLine(Sample(1)), second = RunRecordLine(Sample(2));
  const std::string third = RunRecordLine(Sample(3));
  std::string damaged = third;
  damaged.erase(40, 1);
  const std::string tails[] = {third.substr(0, 50), std::string(300, '\0'),
                               std::string(200, '\0') + "\n", damaged};
  for (const std::string& tail : tails) {
    SCOPED_TRACE(tail.size());
    Put(first + second + tail);
    EXPECT_EQ(Records().size(), 2u);
    ASSERT_TRUE(AppendRunRecord(File().string(), third));
    EXPECT_EQ(ReadFile(File()), first + second + third);
  }
}

// Past its limit the file is written anew with the newest records, in their
// order, within half the limit; the record just written is always there.
TEST_F(RunRecordTest, TheFileStaysWithinItsLimitKeepingTheNewest) {
  const int64_t limit = 4096;
  std::vector<std::string> written;
  for (int n = 0; n < 60; ++n) {
    written.push_back(RunRecordLine(Sample(n)));
    ASSERT_TRUE(AppendRunRecord(File().string(), written.back(), limit));
    ASSERT_LE(static_cast<int64_t>(fs::file_size(File())), limit) << n;
  }
  const std::vector<std::string> kept = Records();
  ASSERT_GE(kept.size(), 2u);
  ASSERT_LT(kept.size(), written.size());
  for (size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(kept[i] + "\n", written[written.size() - kept.size() + i]);
  EXPECT_FALSE(fs::exists(File().string() + ".tmp"));
  // A record larger than half the limit still stays, alone.
  TRunRecord big = Sample(0);
  big.Error = std::string(3000, 'e');
  ASSERT_TRUE(AppendRunRecord(File().string(), RunRecordLine(big), limit));
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0] + "\n", RunRecordLine(big));
}

// A record that cannot be written costs the run nothing: the call says so,
// the boot log tells why, and the records before stay whole.
TEST_F(RunRecordTest, AFailedWriteLeavesTheEarlierRecordsWhole) {
  testing_support::TRestore<std::string> folder{BootLogFolder};
  testing_support::TRestore<TClientIdentity> identity{ClientIdentity};
  ClientIdentity = TClientIdentity();
  InitBootLogFolder();
  const std::string first = RunRecordLine(Sample(1));
  ASSERT_TRUE(AppendRunRecord(File().string(), first));
  struct TRestoreHook {
    ~TRestoreHook() { platform::SetFileFaultHook({}); }
  } restore;
  for (const platform::TFileOp op : {platform::TFileOp::Write, platform::TFileOp::Open}) {
    platform::SetFileFaultHook([&](platform::TFileOp o, const std::string& path) {
      return o == op && path == File().string() ? ENOSPC : 0;
    });
    EXPECT_FALSE(AppendRunRecord(File().string(), RunRecordLine(Sample(2))));
    platform::SetFileFaultHook({});
    EXPECT_EQ(ReadFile(File()), first);
  }
  EXPECT_NE(ReadFile(BootLogFileName()).find("The run was not recorded in " + File().string()),
            std::string::npos);
}

// Processes that record at the same time take turns: every line stays whole,
// none is lost, also while the file is being written anew past its limit.
TEST_F(RunRecordTest, ProcessesRecordingAtOnceTakeTurns) {
  for (const int64_t limit : {kRunRecordLimit, int64_t{8192}}) {
    SCOPED_TRACE(limit);
    fs::remove(File());
    constexpr int kProcesses = 4, kEach = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        bool ok = true;
        for (int n = 0; n < kEach; ++n)
          ok = AppendRunRecord(File().string(), RunRecordLine(Sample(p * 1000 + n)), limit) && ok;
        _exit(ok ? 0 : 1);
      }
      children.push_back(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = ReadFile(File());
    const std::vector<std::string> records = ReadRunRecords(text);
    size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    EXPECT_EQ(records.size(), lines) << "every line whole";
    if (limit == kRunRecordLimit)
      EXPECT_EQ(records.size(), size_t{kProcesses * kEach});
    else
      EXPECT_LE(static_cast<int64_t>(text.size()), limit);
  }
}

}  // namespace
