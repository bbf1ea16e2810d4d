// Server tasks against a transport of the tests that plays the server.
#include "tasks/NServerExec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "common/NXMLUtils.h"
#include "dialogs/Status_Helper.h"
#include "platform/Exceptions.h"
#include "platform/Presenter.h"
#include "platform/UIThread.h"
#include "support/Guards.h"
#include "support/ScriptedServer.h"
#include "support/ScriptedWindows.h"
#include "support/TestJobSession.h"

namespace {

using platform::Variant;
using testing_support::TScriptedServer;

using testing_support::TTestJobSession;

// A presenter whose modal status window runs the UI thread's messages until
// the program closes the window (result 8) or the test's answer is due.
class TModalLoopPresenter : public platform::TScriptedPresenter {
 public:
  // The status windows made so far; the last one is the one shown.
  std::vector<std::shared_ptr<TStatusFormModel>>* Windows = nullptr;
  // Pumps the UI thread's messages while the window is up, because the task's result reaches that
  // thread as a message and closes the window. Windows must point at a list that already holds a
  // window, or back() is undefined. The parameters play no part in it.
  int ShowModal(const std::string& kind, const std::string& text,
                const std::function<int()>& showQt, int safeAnswer) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The deadline keeps a window that is never closed from hanging the run. back() is read anew
    // on each pass, so the newest window is the one watched.
    while (Windows->back()->Visible() && std::chrono::steady_clock::now() < deadline) {
      platform::ProcessPendingMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A timeout gives the same answer as a real close, so a test has to check Visible() itself to
    // tell them apart.
    return kStatusClosed;
  }
};

// Each test gets its own scripted server, session and window script. Only the default error
// handler is process-wide, so it alone is put aside and given back.
class ServerTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    FServer = std::make_shared<TScriptedServer>();
    FServer->TaskName = "Сравнение файлов";
    FSession.Attach(FServer);
    // With no default handler, an error the caller leaves unhandled comes out of Exec as an
    // exception; tests that want a handler set their own.
    TNServerErrorHandlers::DefaultErrorHandler() = nullptr;
  }
  // The status windows the tasks made (the windows in force are the scripted
  // ones unless a test registers others).
  std::vector<std::shared_ptr<TStatusFormModel>>& StatusWindows() { return FWindows->StatusForms; }
  std::shared_ptr<INServerTask> Task() {
    return GetNServerTaskIntf(&FSession, 1, "clientupdate", "get_resource_description");
  }
  // Waits for done while serving UI messages, for at most 20 seconds. The condition is asked once
  // more after the loop, so one that became true during the last pass still counts.
  template <typename Condition>
  bool ServeUIUntil(Condition done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      platform::ProcessPendingMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  // Initialized when the fixture is constructed, before SetUp clears the handler, so it holds the
  // earlier value and not the null.
  testing_support::TRestore<TNServerResultHandlerProc> FDefault{
      TNServerErrorHandlers::DefaultErrorHandler()};
  std::shared_ptr<TScriptedServer> FServer;
  // Tasks get this session as a bare pointer, so they must not outlive the fixture.
  TTestJobSession FSession;
  testing_support::TScriptedWindowsGuard FWindows;
};

// Kind 1 turns the name into an upper-case root element with the action as an attribute; kind 2
// keeps the name as it is, in ref_name of a REFERENCE element. Other kinds are refused, as 3
// shows.
TEST_F(ServerTasks, FactoryBuildsTheRootOfBothKindsOfTask) {
  auto object = GetNServerTaskIntf(&FSession, 1, "sessionProvider", "login");
  EXPECT_EQ(object->GetXML(), R"(<SESSIONPROVIDER action="login"/>)");
  auto reference = GetNServerTaskIntf(&FSession, 2, "ExtStatus", "");
  EXPECT_EQ(reference->GetXML(), R"(<REFERENCE ref_name="ExtStatus"/>)");
  EXPECT_EQ(reference->GetServer(), &FSession);
  try {
    GetNServerTaskIntf(&FSession, 3, "x", "");
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message, "GetNServerTaskIntf: Invalid ProcType!");
  }
  // The second form of the factory wraps a ready document. A missing attribute reads as null
  // rather than as an empty text, and child data is written as a CDATA section in a child made on
  // demand.
  auto wrapped = GetNServerTaskIntf(&FSession, LoadXMLRoot(R"(<TASK a="1"/>)"));
  EXPECT_EQ(wrapped->GetAttribute("a").ToString(), "1");
  EXPECT_TRUE(wrapped->GetAttribute("b").IsNull());
  wrapped->SetAttribute("a", Variant(2));
  wrapped->SetChildData("FILE", Variant("a\\b.dll"));
  EXPECT_EQ(wrapped->GetChildData("FILE").ToString(), "a\\b.dll");
  EXPECT_EQ(wrapped->GetXML(), R"(<TASK a="2"><FILE><![CDATA[a\b.dll]]></FILE></TASK>)");
}

// The three executions take the replies in order: raw text, a parsed root, then a text that is not
// XML and raises instead of giving an empty node.
TEST_F(ServerTasks, TextFormsReturnTheReplyAndXMLFormParsesIt) {
  FServer->Replies = {R"(<RESULT n="1"/>)", R"(<RESULT n="2"/>)", "not xml"};
  auto task = Task();
  EXPECT_EQ(task->Exec(), R"(<RESULT n="1"/>)");
  EXPECT_EQ(NodeXML(task->ExecXML()), R"(<RESULT n="2"/>)");
  EXPECT_THROW(task->ExecXML(), platform::Exception);
  EXPECT_TRUE(StatusWindows().empty());  // a waiting Exec never shows the status window
}

// The callback sees the error first but sets neither Redo nor the handled mark, so Exec raises it.
// The number in the text becomes the code: VSK-0042 gives 42.
TEST_F(ServerTasks, UnhandledPlainErrorIsRaised) {
  FServer->Replies = {"VSK-0042 Сервер занят"};
  bool called = false;
  try {
    Task()->Exec(true, [&](const std::shared_ptr<INServerJob>&,
                           const std::shared_ptr<INServerError>& AError, bool&) {
      called = true;
      EXPECT_NE(AError, nullptr);
    });
    FAIL() << "no error raised";
  } catch (const ENError& e) {
    EXPECT_EQ(e.Msg().rfind("Произошла серверная ошибка\r", 0), 0u) << e.Msg();
    EXPECT_EQ(e.Code(), 42);
  }
  EXPECT_TRUE(called);
}

// The callback runs for each reply: call 1 gets the error and asks for a redo, call 2 gets the
// good reply and does not. That makes two requests, and the default handler is never asked.
TEST_F(ServerTasks, CallersRedoComesBeforeTheHandlers) {
  FServer->Replies = {"VSK-0042 занят", "<RESULT/>"};
  int handled = 0;
  TNServerErrorHandlers::DefaultErrorHandler() = [&](const std::shared_ptr<INServerJob>&,
                                                     const std::shared_ptr<INServerError>&,
                                                     bool&) { ++handled; };
  int calls = 0;
  Task()->Exec(
      true, [&](const std::shared_ptr<INServerJob>&, const std::shared_ptr<INServerError>& AError,
                bool& Redo) { Redo = ++calls == 1; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(FServer->Sent().size(), 2u);
  EXPECT_EQ(handled, 0);
}

// The handled mark alone is enough to keep Exec from raising, even with no redo and no default
// handler.
TEST_F(ServerTasks, ErrorMarkedHandledByTheCallerEndsQuietly) {
  FServer->Replies = {"VSK-0042 занят"};
  EXPECT_NO_THROW(Task()->Exec(
      true, [](const std::shared_ptr<INServerJob>&, const std::shared_ptr<INServerError>& AError,
               bool&) { AError->SetHandled(true); }));
}

// The first reply allows code 12 with parameter 7 to be ignored. The handler writes that
// permission into the task and asks for a redo, so the second request carries it and Exec returns
// the second reply, not the error.
TEST_F(ServerTasks, TextFormReturnsTheReplyOfARedoneJob) {
  FServer->Replies = {
      R"(error:<ERROR code="12"><MESSAGE><![CDATA[лимит]]></MESSAGE>)"
      R"(<IGNORE_PARAMS><IGNORE_PARAMS CODE="12" PARAM="7"/></IGNORE_PARAMS></ERROR>)",
      R"(<RESULT ok="1"/>)"};
  TNServerErrorHandlers::DefaultErrorHandler() = [](const std::shared_ptr<INServerJob>& AJob,
                                                    const std::shared_ptr<INServerError>& AError,
                                                    bool& Redo) {
    // Has to come before the redo takes effect, since the job sends its task document again as it
    // then stands.
    AError->AssignIgnoreParams(AJob, false);
    AError->SetHandled(true);
    Redo = true;
  };
  EXPECT_EQ(Task()->Exec(), R"(<RESULT ok="1"/>)");
  auto sent = FServer->Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].find(R"(<ignore_exception id="12" param="7"/>)"), std::string::npos);
}

// The reply names job 7 instead of giving a result, so the task polls its progress, 1 to 3 of 3,
// and then fetches the result. The window takes its maximum from those pairs and its caption from
// the server's task name.
TEST_F(ServerTasks, LongJobShowsItsProgressAndTheResultClosesTheWindow) {
  FServer->Replies = {"job started: 7"};
  FServer->Progress = {{1, 3}, {2, 3}, {3, 3}};
  auto presenter = std::make_shared<TModalLoopPresenter>();
  testing_support::TScriptedWindowsGuard windows(presenter);
  // Set before Exec, because ShowModal follows this pointer as soon as the status window is shown.
  presenter->Windows = &windows->StatusForms;
  std::thread::id resultThread;
  std::string data;
  // The result may come while ShowModal is still pumping or later, inside ServeUIUntil; either way
  // the callback writes to locals of this test, which must still exist then.
  auto job = Task()->Exec(false, kExecDefaultFlags,
                          [&](const std::string& AData, const std::shared_ptr<INServerError>&) {
                            resultThread = std::this_thread::get_id();
                            data = AData;
                          });
  EXPECT_TRUE(ServeUIUntil([&] { return !data.empty(); }));
  EXPECT_EQ(data, R"(<RESULT job="7"/>)");
  EXPECT_EQ(resultThread, std::this_thread::get_id());  // the UI thread
  ASSERT_EQ(windows->StatusForms.size(), 1u);
  const auto& status = windows->StatusForms[0];
  EXPECT_EQ(status->Flags(), kStatusCancelButton | kStatusHideButton);
  EXPECT_EQ(status->GetInfo(), "Сравнение файлов");
  EXPECT_TRUE(status->GetProgressMode());
  EXPECT_EQ(status->GetMax(), 3);
  EXPECT_FALSE(status->Visible());
  EXPECT_EQ(status.use_count(), 1);  // the task let go of its window
  job->Wait();
}

// Both answers end the modal window, but only cancelling reaches the server. A hidden window
// leaves the job running with nothing on screen.
TEST_F(ServerTasks, CancelInTheStatusWindowCancelsTheJobAndHideLetsItRun) {
  for (int answer : {kStatusCancelled, kStatusHidden}) {
    FServer->Replies = {"job started: 7"};
    FServer->Progress = {{0, 5}};  // never finishes by itself
    // A new guard for each round, so that Shown().at(0) is the window of this round.
    testing_support::TScriptedWindowsGuard windows;
    windows->Script.QueueAnswer(answer);
    // The server and its count are shared by both rounds, hence the difference: 1 - 0 after
    // cancelling, 1 - 1 after hiding.
    int before = FServer->Cancels();
    auto job = Task()->Exec(false, uint8_t(kExecDefaultFlags), TNServerTaskResultProc());
    EXPECT_EQ(windows->Script.Shown().at(0).Kind, "TStatusForm");
    EXPECT_EQ(FServer->Cancels() - before, answer == kStatusCancelled ? 1 : 0);
    if (answer == kStatusHidden) {
      EXPECT_TRUE(job->IsRunning());
    }
    FServer->Finish();  // the worker polls on after a cancel until the server says done
    job->Wait();
  }
}

}  // namespace
