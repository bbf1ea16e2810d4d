// Several tasks of one session in flight: how many exchanges run at once,
// the results by their tags, and the error handlers asked once for the
// exchanges that failed together.
#include "tasks/NServerTaskQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "errors/NError.h"
#include "jobs/NServerResult.h"
#include "support/Guards.h"
#include "support/ScriptedServer.h"
#include "support/TestJobSession.h"

namespace {

// A server that answers "<OK n=.../>" for a task "<T n=.../>", counts the
// exchanges running at once, and while its line is down holds each call
// until Together calls have come, then fails them all as a lost connection.
class TLineServer : public testing_support::TScriptedServer {
 public:
  std::string ProcessJob(const std::string& ATask, bool) override {
    std::unique_lock<std::mutex> lock(FGate);
    ++Calls;
    MostAtOnce = std::max(MostAtOnce, ++FRunning);
    struct TLeave {
      size_t& Running;
      ~TLeave() { --Running; }  // under the gate: every way out holds it
    } leave{FRunning};
    const size_t from = ATask.find("n=\"") + 3;
    const std::string n = ATask.substr(from, ATask.find('"', from) - from);
    if (Down) {
      ++FWaiting;
      FChanged.notify_all();
      FChanged.wait(lock, [&] { return FWaiting >= Together; });
      throw ENError("Нет соединения с сервером приложений.", E_ABORT);
    }
    // Long enough for the others to come while this one runs.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
    return "<OK n=\"" + n + "\"/>";
  }
  void SetDown(bool ADown) {
    std::lock_guard<std::mutex> guard(FGate);
    Down = ADown;
  }

  // Read and written under the gate, or once the queue is gone.
  bool Down = false;
  size_t Together = 1;
  int Calls = 0;
  size_t MostAtOnce = 0;

 private:
  std::mutex FGate;
  std::condition_variable FChanged;
  size_t FWaiting = 0;
  size_t FRunning = 0;
};

class TaskQueue : public ::testing::Test {
 protected:
  void SetUp() override { FSession.Attach(FServer); }
  std::string Task(int n) { return "<T n=\"" + std::to_string(n) + "\"/>"; }

  testing_support::TRestore<TNServerResultHandlerProc> FDefault{
      TNServerErrorHandlers::DefaultErrorHandler()};
  std::shared_ptr<TLineServer> FServer = std::make_shared<TLineServer>();
  testing_support::TTestJobSession FSession;
};

TEST_F(TaskQueue, NoMoreExchangesAtOnceThanTheWidthAndEachResultByItsTag) {
  for (int width : {1, 3}) {
    FServer = std::make_shared<TLineServer>();
    FSession.Attach(FServer);
    std::map<uint64_t, std::string> results;
    {
      TNServerTaskQueue queue(FSession, width);
      for (int n = 1; n <= 7; ++n) queue.Send(static_cast<uint64_t>(n), Task(n));
      while (queue.Pending() > 0) {
        uint64_t tag = 0;
        const std::string result = queue.Take(tag);
        results[tag] = result;
      }
    }
    EXPECT_EQ(FServer->MostAtOnce, static_cast<size_t>(width)) << width;
    ASSERT_EQ(results.size(), 7u) << width;
    for (const auto& [tag, result] : results)
      EXPECT_NE(result.find("n=\"" + std::to_string(tag) + "\""), std::string::npos) << result;
  }
}

TEST_F(TaskQueue, ExchangesThatFailTogetherAskOneQuestion) {
  FServer->Down = true;
  FServer->Together = 3;
  int asked = 0;
  TNServerErrorHandlers::DefaultErrorHandler() = [&](const std::shared_ptr<INServerJob>&,
                                                     const std::shared_ptr<INServerError>& AError,
                                                     bool& Redo) {
    ++asked;
    FServer->SetDown(false);
    AError->SetHandled(true);
    Redo = true;
  };
  TNServerTaskQueue queue(FSession, 3);
  for (int n = 1; n <= 3; ++n) queue.Send(static_cast<uint64_t>(n), Task(n));
  std::set<uint64_t> taken;
  while (queue.Pending() > 0) {
    uint64_t tag = 0;
    EXPECT_NE(queue.Take(tag).find("<OK"), std::string::npos);
    taken.insert(tag);
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(taken, (std::set<uint64_t>{1, 2, 3}));
  EXPECT_EQ(FServer->Calls, 6);
}

TEST_F(TaskQueue, AFailureTheHandlersLeaveIsRaisedWithItsTagAndTheRestIsDropped) {
  FServer->Down = true;
  FServer->Together = 2;
  int asked = 0;
  TNServerErrorHandlers::DefaultErrorHandler() = [&](const std::shared_ptr<INServerJob>&,
                                                     const std::shared_ptr<INServerError>&,
                                                     bool&) { ++asked; };
  uint64_t tag = 0;
  {
    TNServerTaskQueue queue(FSession, 2);
    queue.Send(7, Task(7));
    queue.Send(8, Task(8));
    try {
      queue.Take(tag);
      ADD_FAILURE() << "no failure";
    } catch (const ENError& e) {
      EXPECT_EQ(e.Code(), E_ABORT);
    }
    EXPECT_EQ(queue.Pending(), 1u);
  }
  EXPECT_TRUE(tag == 7 || tag == 8) << tag;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(FServer->Calls, 2);
}

}  // namespace
