// Server jobs against a transport of the tests that plays the server: replies
// at once or starts long jobs, reports their progress and fails on request.
#include "jobs/NServerJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "common/NXMLUtils.h"
#include "errors/NError.h"
#include "platform/Exceptions.h"
#include "platform/UIThread.h"
#include "platform/Variant.h"
#include "support/ScriptedServer.h"
#include "support/TestJobSession.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::Variant;

using testing_support::TScriptedServer;
using testing_support::TTestJobSession;

// Each test scripts the server first (Replies, Progress, a failure), runs a job through FSession
// and then checks what the server recorded. The test's own thread plays the UI thread: what a job
// posts there waits until the test processes messages, so a test of an unwaited job has to go
// through ServeUIUntil.
class ServerJobs : public ::testing::Test {
 protected:
  // Two tests also call this once per case to get a server with an empty record. It replaces the
  // server and the handler but does not clear FRaisedOnUI.
  void SetUp() override {
    FServer = std::make_shared<TScriptedServer>();
    FSession.Attach(FServer);
    platform::SetUIExceptionHandler([this](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& error) {
        FRaisedOnUI.push_back(error.what());
      }
    });
  }
  // The handler captures this fixture, so it has to go before the fixture does.
  void TearDown() override { platform::SetUIExceptionHandler(nullptr); }

  TXMLNode Task(const std::string& xml = R"(<TASK action="login"/>)") { return LoadXMLRoot(xml); }

  // Lets the UI thread work until the condition holds (at most 20 s).
  template <typename Condition>
  bool ServeUIUntil(Condition done) {
    // The deadline turns a job that never ends into a failed assertion instead of a hung test run.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!done() && Clock::now() < deadline) {
      platform::ProcessPendingMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more after the loop, so a condition that came true during the last sleep still
    // counts.
    return done();
  }

  std::vector<std::string> Operations() {
    std::vector<std::string> ops;
    for (auto& call : FServer->Calls()) ops.push_back(call.What);
    return ops;
  }

  size_t StatusRequests() {
    size_t count = 0;
    for (auto& call : FServer->Calls()) count += call.What == "GetJobStatus";
    return count;
  }

  std::shared_ptr<TScriptedServer> FServer;
  TTestJobSession FSession;
  std::vector<std::string> FRaisedOnUI;
};

TEST_F(ServerJobs, ImmediateResultRunsTheResultProcBeforeRunReturns) {
  for (bool wait : {true, false}) {
    // A reply without "job started:" is the result itself. No long job exists then, which is why
    // the job's ID stays -1.
    FServer->Replies = {"<RESULT ok=\"1\"/>"};
    std::string seen;
    std::thread::id thread;
    auto job =
        ExecServerJob(FSession, Task(), wait, [&](const std::shared_ptr<INServerJob>& j, bool&) {
          seen = j->GetResultData();
          thread = std::this_thread::get_id();
        });
    EXPECT_EQ(seen, "<RESULT ok=\"1\"/>") << wait;
    EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_FALSE(job->IsRunning());
    EXPECT_EQ(job->GetJobID(), -1);
  }
}

TEST_F(ServerJobs, RunMarksTheTaskDocument) {
  struct {
    std::string task;
    bool wait, serverCompression;
    std::string timeout, zip;
  } cases[] = {
      {R"(<TASK action="login"/>)", true, true, "", "1"},
      {R"(<TASK action="login"/>)", false, false, "1000", "0"},
      {R"(<TASK action="login" timeout="5"/>)", false, true, "5", "1"},
  };
  // A run that is not waited for gets timeout 1000, but a timeout the task already has is kept: 5
  // stays 5. The zip_result mark follows the session's compression setting. The code is the same
  // for all three tasks, so neither the timeout nor the waiting enters it.
  for (const auto& c : cases) {
    FSession.SetServerCompression(c.serverCompression);
    // The test keeps its own handle on the root and reads the marks from it after the run, so the
    // job must mark the caller's document and not a private copy.
    TXMLNode root = Task(c.task);
    ExecServerJob(FSession, root, c.wait, nullptr);
    EXPECT_STREQ(root.Node.attribute("timeout").value(), c.timeout.c_str()) << c.task;
    EXPECT_STREQ(root.Node.attribute("zip_result").value(), c.zip.c_str());
    EXPECT_STREQ(root.Node.attribute("TRUST_CODE").value(), "3b007f49201283f2f5084fcf2f445c83");
    EXPECT_NE(FServer->Sent().back().find("TRUST_CODE=\"3b007f49"), std::string::npos);
  }
}

TEST_F(ServerJobs, TrustCodeTakesTheNamedAttributesInOrder) {
  // Unlisted attributes do not count; the listed ones in their fixed order.
  TXMLNode root = Task(R"(<CLIENTUPDATE X="9" ref_name="Файл.dll" action="get_file" ID="7"/>)");
  EXPECT_EQ(TaskTrustCode(root), "47faca8fe703c98a21fc797e29647235");
}

TEST_F(ServerJobs, LongJobWithNothingToDoIsFetchedAtOnce) {
  FServer->Replies = {"job started:17"};
  // A job is finished when the two numbers are equal. Here they are at the first request, so the
  // result is fetched after a single status request.
  FServer->Progress = {{0, 0}};
  std::string result;
  ExecServerJob(FSession, Task(), true,
                [&](const std::shared_ptr<INServerJob>& j, bool&) { result = j->GetResultData(); });
  EXPECT_EQ(result, "<RESULT job=\"17\"/>");
  EXPECT_EQ(Operations(), (std::vector<std::string>{"ProcessJob", "GetJobStatus", "FetchJob"}));
  auto calls = FServer->Calls();
  EXPECT_EQ(calls[1].Job, 17);
  EXPECT_NE(calls[1].Thread, std::this_thread::get_id()) << "polling runs on a worker";
}

// The waits between status requests: 500, 1000, 2000, 4000, 8000, 16000 ms,
// then 30000 ms for every further one; the first request goes out at once.
TEST_F(ServerJobs, PollingBacksOffToAThirtySecondPlateau) {
  FServer->Replies = {"job started:3"};
  // Ten entries, and the numbers meet only in the last, {9, 9}: ten status requests with nine
  // waits between them.
  FServer->Progress = {{0, 9}, {1, 9}, {2, 9}, {3, 9}, {4, 9},
                       {5, 9}, {6, 9}, {7, 9}, {8, 9}, {9, 9}};
  std::vector<int> waits;
  std::vector<size_t> statusRequestsBefore;
  // Receives the length of each wait in milliseconds. The nine expected here add up to 121,500 ms.
  FSession.PollWait = [&](int ms) {
    waits.push_back(ms);
    statusRequestsBefore.push_back(StatusRequests());
  };
  ExecServerJob(FSession, Task(), true, nullptr);
  // The wait doubles from 500 to 16000; the next doubling would give 32000 and is held at 30000.
  EXPECT_EQ(waits, (std::vector<int>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  // One wait between each two status requests, none before the first.
  for (size_t i = 0; i < statusRequestsBefore.size(); ++i)
    EXPECT_EQ(statusRequestsBefore[i], i + 1) << "wait " << i + 1;
  EXPECT_EQ(StatusRequests(), 10u);
  EXPECT_EQ(Operations().back(), "FetchJob");
}

// A failure while polling reaches the result procedure as text. An ENError brings its code along,
// a plain exception has none, and a message starting with "VSK-" is passed on without the
// "exception:" prefix.
TEST_F(ServerJobs, FailuresBecomeTheResultText) {
  struct {
    std::string name;
    std::string reply;
    // Counted from 1; 0 means that no status request is made to fail.
    int failStatusAt;
    std::function<void()> failure;
    std::vector<std::string> expected;  // pieces of the result text
    std::vector<std::string> notExpected;
  } cases[] = {
      {"third status request fails with a code",
       "job started:8",
       3,
       [] { throw ENError("Сеанс потерян", 5); },
       {"exception:", "Сеанс потерян", "code=\"5\""},
       {}},
      {"plain failure has no code",
       "job started:8",
       1,
       [] { throw platform::Exception("Сбой опроса"); },
       {"exception:", "Сбой опроса"},
       {"code="}},
      {"VSK- text stays as it is",
       "job started:8",
       2,
       [] { throw platform::Exception("VSK-0042 Нет прав"); },
       {"VSK-0042 Нет прав"},
       {"exception:"}},
      {"job number that is no number", "job started:x7", 0, nullptr, {"exception:"}, {}},
  };
  FSession.PollWait = [](int) {};
  for (auto& c : cases) {
    // A fresh server for the case, because the count of operations below must not include those of
    // the case before.
    SetUp();
    FServer->Replies = {c.reply};
    // These numbers never meet, so nothing but the scripted failure can end the polling.
    FServer->Progress = {{0, 1}};
    FServer->FailStatusAt = c.failStatusAt;
    FServer->Failure = c.failure;
    std::string result;
    ExecServerJob(FSession, Task(), true, [&](const std::shared_ptr<INServerJob>& j, bool&) {
      result = j->GetResultData();
    });
    for (auto& piece : c.expected) EXPECT_NE(result.find(piece), std::string::npos) << c.name;
    for (auto& piece : c.notExpected) EXPECT_EQ(result.find(piece), std::string::npos) << c.name;
    if (c.failStatusAt) {
      // One ProcessJob and the status requests up to the failing one: failure at the third gives 1
      // + 3 = 4, with no FetchJob after it.
      EXPECT_EQ(Operations().size(), 1u + c.failStatusAt) << c.name << ": polling must stop";
    }
  }
}

TEST_F(ServerJobs, SendingFailureNeverEscapesTheJob) {
  FServer->ProcessFailure = [] { throw ENError("Нет соединения с сервером приложений.", -1); };
  std::string result;
  EXPECT_NO_THROW(ExecServerJob(
      FSession, Task(), true,
      [&](const std::shared_ptr<INServerJob>& j, bool&) { result = j->GetResultData(); }));
  // With start position 0, rfind can match at the beginning of the text only, so this tests for a
  // prefix.
  EXPECT_EQ(result.rfind("exception:", 0), 0u);
}

TEST_F(ServerJobs, RedoSendsTheSameDocumentAgain) {
  int calls = 0;
  ExecServerJob(FSession, Task(), true, [&](const std::shared_ptr<INServerJob>& j, bool& redo) {
    // Calls 1 and 2 each add a mark and ask for another round. Call 3 leaves redo alone and must
    // find it false, which makes three documents sent, the last one carrying both marks.
    if (++calls <= 2) {
      j->GetTaskDoc().Node.append_child("ignore_exception").append_attribute("code") = calls;
      redo = true;
    }
  });
  auto sent = FServer->Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].find("ignore_exception"), std::string::npos);
  EXPECT_NE(sent[2].find("<ignore_exception code=\"2\"/>"), std::string::npos);
  EXPECT_NE(sent[2].find("TRUST_CODE=\"3b007f49201283f2f5084fcf2f445c83\""), std::string::npos);
}

// Unlike a failure of the server or the worker, an exception from the caller's own result
// procedure is not turned into result text; it comes out of the waiting call.
TEST_F(ServerJobs, ResultProcFailureReachesTheWaitingCaller) {
  EXPECT_THROW(ExecServerJob(FSession, Task(), true,
                             [](const std::shared_ptr<INServerJob>&, bool&) {
                               throw ENError("Ошибка обработки", -1);
                             }),
               ENError);
}

// Without waiting: Run returns while the worker polls; progress reports and
// the result procedure run on the UI thread.
TEST_F(ServerJobs, UnwaitedJobReportsOnTheUIThread) {
  FServer->Replies = {"job started:21"};
  FServer->Progress = {{0, 2}, {2, 2}};
  std::atomic<bool> done = false;
  std::thread::id resultThread, statusThread;
  std::vector<TNServerJobStatus> statuses;
  auto job =
      ExecServerJob(FSession, Task(), false, [&](const std::shared_ptr<INServerJob>& j, bool&) {
        resultThread = std::this_thread::get_id();
        EXPECT_FALSE(j->IsRunning());
        done = true;
      });
  // The worker is already polling by now, so reports may have passed before this procedure is set.
  // That is why the checks of statuses below allow for an empty list.
  job->SetStatusProc([&](const TNServerJobStatus& s) {
    statusThread = std::this_thread::get_id();
    statuses.push_back(s);
  });
  // Holds however fast the worker is: the result procedure needs the UI thread, and this thread
  // has processed no messages yet.
  EXPECT_FALSE(done);
  EXPECT_TRUE(job->IsRunning());
  EXPECT_EQ(job->GetJobID(), 21);
  ASSERT_TRUE(ServeUIUntil([&] { return done.load(); }));
  EXPECT_EQ(resultThread, std::this_thread::get_id());
  if (!statuses.empty()) {
    EXPECT_EQ(statusThread, std::this_thread::get_id());
    EXPECT_EQ(statuses.back().globalTaskName, "Задача");
  }
  // The ID is given up when the job ends, while the result stays readable.
  EXPECT_EQ(job->GetJobID(), -1);
  EXPECT_EQ(job->GetResultData(), "<RESULT job=\"21\"/>");
}

TEST_F(ServerJobs, CancelAsksTheServerAndPollingGoesOnToTheEnd) {
  FServer->Replies = {"job started:9"};
  FServer->Progress = {{0, 1}, {1, 1}};
  std::atomic<bool> done = false;
  auto job = ExecServerJob(FSession, Task(), false,
                           [&](const std::shared_ptr<INServerJob>&, bool&) { done = true; });
  job->Cancel();
  ASSERT_TRUE(ServeUIUntil([&] { return done.load(); }));
  auto ops = Operations();
  // Searched for anywhere in the list, since the request to cancel and the worker's polling run on
  // different threads and their order is not fixed.
  EXPECT_NE(std::find(ops.begin(), ops.end(), "CancelJob"), ops.end());
  EXPECT_EQ(ops.back(), "FetchJob");
}

// Failures that are not the platform's exceptions (out of memory, a length
// error, anything thrown) end the job with an "exception:" result too, for a
// waiting caller and for one that is called back.
TEST_F(ServerJobs, EveryWorkerFailureBecomesTheResultText) {
  struct {
    std::string name;
    std::function<void()> failure;
    std::string expected;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "Out of memory"},
      {"length error", [] { throw std::length_error("basic_string::_M_create"); },
       "basic_string::_M_create"},
      {"runtime error", [] { throw std::runtime_error("worker broke"); }, "worker broke"},
      {"not an exception class", [] { throw 42; }, "Unknown error"},
  };
  FSession.PollWait = [](int) {};
  for (auto& c : cases) {
    for (bool wait : {true, false}) {
      SetUp();
      FServer->Replies = {"job started:4"};
      FServer->Progress = {{0, 1}};
      FServer->FailStatusAt = 2;
      FServer->Failure = c.failure;
      std::atomic<int> calls = 0;
      std::string result;
      auto job =
          ExecServerJob(FSession, Task(), wait, [&](const std::shared_ptr<INServerJob>& j, bool&) {
            result = j->GetResultData();
            ++calls;
          });
      // A waited job has called back by now; an unwaited one does so only when this thread
      // processes messages.
      if (!wait) {
        ASSERT_TRUE(ServeUIUntil([&] { return calls.load() > 0; })) << c.name;
      }
      EXPECT_EQ(result.rfind("exception:", 0), 0u) << c.name << " wait " << wait << ": " << result;
      EXPECT_NE(result.find(c.expected), std::string::npos) << c.name << ": " << result;
      EXPECT_FALSE(job->IsRunning());
      // The failure is reported through the result alone and must not be raised on the UI thread
      // as well.
      EXPECT_TRUE(FRaisedOnUI.empty()) << c.name;
      EXPECT_EQ(calls, 1) << c.name;
    }
  }
}

// A job that nobody waits for runs its result procedure once, however fast
// its worker ends: the worker may detach before Run looks.
TEST_F(ServerJobs, UnwaitedJobRunsTheResultProcExactlyOnce) {
  constexpr int kJobs = 300;
  std::atomic<int> calls = 0;
  std::vector<std::shared_ptr<INServerJob>> jobs;
  FServer->Replies = {"job started:5"};
  // Finished at the first status request, so the workers end as early as they can, close to the
  // moment when Run looks at them.
  FServer->Progress = {{1, 1}};
  for (int i = 0; i < kJobs; ++i)
    jobs.push_back(ExecServerJob(FSession, Task(), false,
                                 [&](const std::shared_ptr<INServerJob>&, bool&) { ++calls; }));
  // Compared with >=, so that a surplus call does not keep the loop going until the deadline; the
  // exact count is checked at the end.
  ASSERT_TRUE(ServeUIUntil([&] {
    return std::none_of(jobs.begin(), jobs.end(), [](auto& j) { return j->IsRunning(); }) &&
           calls.load() >= kJobs;
  }));
  // Completions still queued to the UI thread run now.
  for (int i = 0; i < 20; ++i) {
    platform::ProcessPendingMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(calls, kJobs);
}

// A session without a server is the caller's mistake, so Run throws instead of handing over an
// "exception:" result. Creating the job must still succeed, as it stands outside the expectation.
TEST_F(ServerJobs, UninitialisedSessionFailsAtStart) {
  TTestJobSession bare;
  auto job = NewServerJob(&bare, Task());
  EXPECT_THROW(job->Run(true, nullptr), platform::Exception);
}

}  // namespace
