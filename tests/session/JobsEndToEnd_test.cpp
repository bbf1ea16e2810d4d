// Server jobs against the reference application server through a session
// of "nobody" over each transport (HTTP, and CORBA through the bridge
// library): immediate replies, long jobs polled to the end, cancel, server
// errors and a redo.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/NXMLUtils.h"
#include "jobs/NServerJobs.h"
#include "platform/IniFile.h"
#include "platform/UIThread.h"
#include "session/NServerMain.h"
#include "support/AppServerProcess.h"

namespace {

using testing_support::TAppServerProcess;
using Clock = std::chrono::steady_clock;

// Runs each test once per transport mode, with a server process and a logged-in session of its
// own. Tests start a job through FSession and then compare what the result procedure saw with what
// the server logged. Since the log also holds the login, SetUp notes its length and Operations
// returns only what came later.
class JobsEndToEnd : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    platform::TMemIniFile ini;
    ini.SetText(FServer.ClientIniText(GetParam()));
    FSession.Init(&ini);
    // Stops the test if the ini text did not select the wanted transport; otherwise a test could
    // pass twice over the same one.
    ASSERT_EQ(FSession.ConnectionMode(), GetParam());
    FSession.OpenNoBody();
    // Has to follow OpenNoBody, or the login requests would be counted among the operations of the
    // job.
    FLoginRequests = FServer.Log().size();
  }
  void TearDown() override { FSession.Done(); }

  // Runs the task, waiting, and returns the result text the result procedure saw.
  std::string RunWaiting(const std::string& task) {
    std::string result;
    // The lambda writes to a local by reference, which works because ExecJob is told to wait and
    // the result is there when it returns.
    FSession.ExecJob(LoadXMLRoot(task), true, [&](const std::shared_ptr<INServerJob>& job, bool&) {
      result = job->GetResultData();
    });
    return result;
  }

  // The operations the server was asked for after the login.
  std::vector<std::string> Operations() {
    std::vector<std::string> ops;
    const auto log = FServer.Log();
    for (size_t i = FLoginRequests; i < log.size(); ++i) ops.push_back(log[i].at("op"));
    return ops;
  }

  // Declared before FSession, so the server is running before the session exists and is stopped
  // only after the session is destroyed.
  TAppServerProcess FServer{testing_support::TransportArgs(GetParam())};
  TNServer FSession;
  size_t FLoginRequests = 0;
};

// The mode becomes the suffix of the test name, so it may hold only characters that GoogleTest
// accepts there.
INSTANTIATE_TEST_SUITE_P(Transports, JobsEndToEnd,
                         ::testing::ValuesIn(testing_support::kTransportModes),
                         [](const auto& AInfo) { return AInfo.param; });

TEST_P(JobsEndToEnd, ImmediateReplyIsTheResult) {
  std::string result = RunWaiting(R"(<TASK action="echo" n="Сумма"/>)");
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(result.rfind("<TASK action=\"echo\" n=\"Сумма\"", 0), 0u) << result;
  EXPECT_NE(result.find("TRUST_CODE=\""), std::string::npos);
  // The task text above has neither this attribute nor TRUST_CODE; the echo shows that they were
  // added on the way to the server.
  EXPECT_NE(result.find("zip_result=\"1\""), std::string::npos);
  // A reply that comes at once needs neither a status request nor a fetch.
  EXPECT_EQ(Operations(), std::vector<std::string>{"job_process"});
}

TEST_P(JobsEndToEnd, LongJobIsPolledUntilCompleteThenFetched) {
  struct {
    std::string task;
    size_t minimumStatusRequests;
  } cases[] = {
      {R"(<TASK action="long" steps="0" result="done-at-once"/>)", 1},
      {R"(<TASK action="long" steps="3" step_ms="300" result="done-later"/>)", 2},
  };
  // Operations counts from the login, so the second pass also sees the requests of the first. The
  // case that expects exactly one status request therefore has to come first.
  for (const auto& c : cases) {
    std::string result = RunWaiting(c.task);
    EXPECT_NE(result.find("done-"), std::string::npos) << result;
    auto ops = Operations();
    // The 2 stands for job_process and job_fetch, which frame the status requests: the first case
    // needs at least 2 + 1 = 3 operations.
    ASSERT_GE(ops.size(), 2 + c.minimumStatusRequests);
    EXPECT_EQ(ops.back(), "job_fetch");
    size_t statusRequests = std::count(ops.begin(), ops.end(), "job_get_status");
    EXPECT_GE(statusRequests, c.minimumStatusRequests) << c.task;
    if (c.minimumStatusRequests == 1) {
      EXPECT_EQ(statusRequests, 1u) << "0 of 0 is complete";
    }
  }
}

TEST_P(JobsEndToEnd, CancelledJobEndsWithTheServersError) {
  std::atomic<bool> done = false;
  // With false, ExecJob returns while the job is still running, so there is something to cancel.
  // The flag is captured by reference and must outlive the job.
  auto job =
      FSession.ExecJob(LoadXMLRoot(R"(<TASK action="long" steps="4" step_ms="400"/>)"), false,
                       [&](const std::shared_ptr<INServerJob>&, bool&) { done = true; });
  ASSERT_TRUE(job->IsRunning());
  job->Cancel();
  auto deadline = Clock::now() + std::chrono::seconds(30);
  // Pending messages are processed while waiting, so that work queued for this thread can run; a
  // plain sleep would hold it up. The deadline turns a job that never ends into a failure instead
  // of a hang.
  while (!done && Clock::now() < deadline) {
    platform::ProcessPendingMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(job->GetResultData().rfind("error:", 0), 0u) << job->GetResultData();
  auto ops = Operations();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "job_cancel"), ops.end());
}

TEST_P(JobsEndToEnd, ServerErrorsBecomeTheResult) {
  EXPECT_EQ(RunWaiting(R"(<TASK action="no-such-action"/>)").rfind("error:", 0), 0u);
  // This kind of error comes back as the server's code and text, without the "error:" prefix of
  // the line above.
  EXPECT_EQ(RunWaiting(R"(<TASK action="vsk" text="0042 Нет прав"/>)"), "VSK-0042 Нет прав");
}

// Fifty steps of 200 ms make about ten seconds of work, so the job is meant to be unfinished when
// its third status request fails. That failure gives an "exception:" result, is not retried and
// leads to no fetch.
TEST_P(JobsEndToEnd, FailureInTheThirdStatusRequestEndsPolling) {
  std::string result =
      RunWaiting(R"(<TASK action="long" steps="50" step_ms="200" fail_status_at="3"/>)");
  EXPECT_EQ(result.rfind("exception:", 0), 0u) << result;
  auto ops = Operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "job_get_status"), 3);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "job_fetch"), 0);
}

TEST_P(JobsEndToEnd, RedoSendsTheTaskAgainWithWhatTheHandlerAdded) {
  std::vector<std::string> results;
  FSession.ExecJob(
      LoadXMLRoot(R"(<TASK action="echo"/>)"), true,
      [&](const std::shared_ptr<INServerJob>& job, bool& redo) {
        results.push_back(job->GetResultData());
        // Only the first result asks for a redo. Without this condition each new result would send
        // the task once more.
        if (results.size() == 1) {
          // The change is made in the job's own task document, which is what the redo sends; the
          // second echo then shows the added element.
          job->GetTaskDoc().Node.append_child("ignore_exception").append_attribute("code") = 77;
          redo = true;
        }
      });
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].find("ignore_exception"), std::string::npos);
  EXPECT_NE(results[1].find("<ignore_exception code=\"77\"/>"), std::string::npos);
}

}  // namespace
