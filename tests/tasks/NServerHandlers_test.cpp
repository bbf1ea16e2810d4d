/*
 * Feeds parsed server errors to the standard handlers and checks what they decide: whether the
 * task is to be repeated, whether the error counts as handled, and what was added to the task
 * document. The dialogs are answered from a script queued before the call. The session's open
 * state and its interactive lock decide whether a handler may prompt at all, so the tests set both
 * directly. Most tests call a handler object of the fixture; the last one goes through the
 * process-wide registration instead.
 */
#include "tasks/NServerHandlers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <csignal>

#include "common/BootLog.h"
#include "platform/Exceptions.h"
#include "platform/Presenter.h"
#include "platform/SignalWatch.h"
#include "support/Guards.h"
#include "support/Sandbox.h"
#include "support/ScriptedWindows.h"
#include "support/ServerErrors.h"
#include "support/TestJobSession.h"
#include "support/TestServerJob.h"

namespace {

using testing_support::TTestServerJob;

// An error with two entries that may be ignored, code 12 with parameter 40702 and code 13 with
// parameter x, so a consent has to add two elements to the task.
const char kIgnorable[] =
    R"(error:<ERROR code="12"><MESSAGE><![CDATA[Сумма превышает лимит]]></MESSAGE>)"
    R"(<IGNORE_PARAMS><IGNORE_PARAMS CODE="12" PARAM="40702"/>)"
    R"(<IGNORE_PARAMS CODE="13" PARAM="x"/></IGNORE_PARAMS></ERROR>)";

using testing_support::TTestJobSession;

// A job that knows its session, which the base class answers with null; the handlers reach the
// open state and the lock through it. The session is not owned and must outlive the job.
class TSessionJob : public TTestServerJob {
 public:
  TSessionJob(INServerJobSession* server)
      : TTestServerJob(R"(<DOC action="save"/>)", ""), FServer(server) {}
  INServerJobSession* GetServer() override { return FServer; }

 private:
  INServerJobSession* FServer;
};

constexpr auto Parse = &testing_support::ParseError;

// FSession is declared before FJob, so it is destroyed after the job that points at it.
class StdHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test session starts closed, and a closed session gets no reconnect prompt.
    FSession.SetActive(true);
    FJob = std::make_shared<TSessionJob>(&FSession);
  }

  testing_support::TRestore<TNServerResultHandlerProc> FDefault{
      TNServerErrorHandlers::DefaultErrorHandler()};
  testing_support::TScriptedWindowsGuard FWindows;
  TTestJobSession FSession;
  std::shared_ptr<TSessionJob> FJob;
  // The main window's close action the handlers were given; a test sets
  // what it does.
  std::function<void()> FClose = [] {};
  // The lambda reads FClose at the time of the call, so a test can replace the action after the
  // handlers were built.
  TNServerStdHandlers FHandlers{[this] { FClose(); }};
};

// Answer 6 ignores the errors for the given parameters only, 14 ignores the codes whatever the
// parameter, and 2 declines and leaves the task as it was. The error is handled in all three
// cases, since the user has seen it.
TEST_F(StdHandlers, IgnoreDialogAnswersDecideTheRepeatedTask) {
  struct {
    int answer;
    bool redo;
    const char* task;
  } cases[] = {
      {6, true,
       R"(<DOC action="save"><ignore_exception id="12" param="40702"/>)"
       R"(<ignore_exception id="13" param="x"/></DOC>)"},
      {14, true,
       R"(<DOC action="save"><ignore_exception id="12"/><ignore_exception id="13"/></DOC>)"},
      {2, false, R"(<DOC action="save"/>)"},
  };
  for (const auto& c : cases) {
    // A new job for each case, because consenting changes the task document and the additions
    // would pile up.
    auto job = std::make_shared<TSessionJob>(&FSession);
    auto error = Parse(kIgnorable);
    FWindows->Script.QueueAnswer(c.answer);
    bool redo = false;
    FHandlers.IgnoreDialogHandler(job, error, redo);
    EXPECT_EQ(redo, c.redo) << c.answer;
    EXPECT_TRUE(error->GetHandled());
    EXPECT_EQ(job->TaskXML(), c.task);
  }
  EXPECT_EQ(FWindows->Script.Shown().back().Kind, "TNErrorDlg");
}

// Without ignore entries there is nothing to ask, so the error stays unhandled and can still be
// raised or handled elsewhere.
TEST_F(StdHandlers, ErrorThatCannotBeIgnoredShowsNoDialog) {
  auto error = Parse(R"(error:<ERROR code="7"><MESSAGE><![CDATA[Нет прав]]></MESSAGE></ERROR>)");
  bool redo = false;
  FHandlers.IgnoreDialogHandler(FJob, error, redo);
  EXPECT_FALSE(redo);
  EXPECT_FALSE(error->GetHandled());
  EXPECT_TRUE(FWindows->Script.Shown().empty());
}

// Yes and no both count as handled; they differ only in the redo.
TEST_F(StdHandlers, ReconnectAsksOnceAndReleasesTheLock) {
  for (int answer : {platform::IDYES, platform::IDNO}) {
    auto error = Parse("VSK-0001 нет связи");
    FWindows->Script.QueueAnswer(answer);
    bool redo = false;
    FHandlers.ReconnectHandler(FJob, error, redo);
    EXPECT_EQ(redo, answer == platform::IDYES);
    EXPECT_TRUE(error->GetHandled());
    EXPECT_TRUE(FSession.AcquireInteractive());  // released again
    // Gives back the lock the check above took; otherwise the second round would find it held and
    // show no prompt.
    FSession.EnableInteractive();
  }
  auto shown = FWindows->Script.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Text, "Нет соединения с сервером приложений.\r\rПопробовать восстановить?");
  EXPECT_EQ(shown[0].Flags & platform::MB_TYPEMASK, unsigned(platform::MB_YESNO));
}

// One error object serves all three calls, so the checks at the end cover each of them: a held
// lock stops both handlers, a closed session stops the reconnect.
TEST_F(StdHandlers, NoPromptWhenTheLockIsHeldOrTheSessionIsClosed) {
  ASSERT_TRUE(FSession.AcquireInteractive());
  bool redo = false;
  auto error = Parse("VSK-0001 нет связи");
  FHandlers.ReconnectHandler(FJob, error, redo);
  bool closed = false;
  FClose = [&] { closed = true; };
  FHandlers.CloseAppHandler(FJob, error, redo);
  EXPECT_FALSE(closed);
  // Freed first, so that only the closed session can hold back the next prompt.
  FSession.EnableInteractive();
  FSession.SetActive(false);
  FHandlers.ReconnectHandler(FJob, error, redo);
  EXPECT_FALSE(error->GetHandled());
  EXPECT_FALSE(redo);
  EXPECT_TRUE(FWindows->Script.Shown().empty());
}

TEST_F(StdHandlers, NoPromptOnceTheSessionEndsTheErrorIsHandledAndLogged) {
  // Static because QCoreApplication keeps references to argc and argv for as long as it lives,
  // which is beyond this test.
  static int argc = 1;
  static char name[] = "tasks_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  testing_support::TSandbox sandbox;
  InitBootLogFolder();
  {
    // Must be in place before the raise, as the default action of SIGUSR1 ends the process.
    platform::TSignalWatch watch({SIGUSR1}, [](int) {});
    raise(SIGUSR1);  // the session's end, before the UI thread has seen it
    auto error = Parse("VSK-0001 нет связи");
    bool redo = false;
    FHandlers.ReconnectHandler(FJob, error, redo);
    EXPECT_FALSE(redo);
    EXPECT_TRUE(error->GetHandled());
  }
  EXPECT_TRUE(FWindows->Script.Shown().empty());
  EXPECT_NE(testing_support::ReadFile(BootLogFileName())
                .find("No reconnect, the session is ending: Произошла серверная ошибка\rVSK-0001 "
                      "нет связи"),
            std::string::npos)
      << testing_support::ReadFile(BootLogFileName());
  // Forgets the folder, which was set up for this test alone, so that later tests do not go on
  // using it.
  BootLogFolder.clear();
}

TEST_F(StdHandlers, CloseAppClosesTheMainWindowWithoutRedo) {
  int closed = 0;
  FClose = [&] { ++closed; };
  auto error = Parse("VSK-0008 сеанс завершён администратором");
  bool redo = false;
  FHandlers.CloseAppHandler(FJob, error, redo);
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(redo);
  EXPECT_TRUE(error->GetHandled());
  // A failing close action must reach the caller, and must not leave the interactive lock taken.
  FClose = [] { throw platform::Exception("closing failed"); };
  EXPECT_THROW(FHandlers.CloseAppHandler(FJob, Parse("VSK-0008 x"), redo), platform::Exception);
  EXPECT_TRUE(FSession.AcquireInteractive());  // the lock is released after a failure too
}

TEST_F(StdHandlers, HandlersWithoutTheCloseActionAreRefused) {
  EXPECT_THROW(TNServerStdHandlers(nullptr), platform::Exception);
  EXPECT_THROW(RegisterStandardHandlers(nullptr), platform::Exception);
}

// Code 8 leads to the close action and E_ABORT to the reconnect prompt, where yes sets the redo.
TEST_F(StdHandlers, RegisteredHandlersServeTheirCodesAndNoEndsSilently) {
  int closed = 0;
  std::shared_ptr<TNServerStdHandlers> handlers = RegisterStandardHandlers([&] { ++closed; });
  ASSERT_NE(handlers, nullptr);
  bool redo = false;
  TNServerErrorHandlers::Handle(FJob, Parse("VSK-0008 x"), redo);
  EXPECT_EQ(closed, 1);
  FWindows->Script.QueueAnswer(platform::IDYES);
  auto lost = TNServerErrorIntf::Create("exception:", "", "нет связи", E_ABORT);
  TNServerErrorHandlers::Handle(FJob, lost, redo);
  EXPECT_TRUE(redo);
  // An ignorable error answered "Нет": handled, so the caller ends silently.
  FWindows->Script.QueueAnswer(2);
  // The reconnect above left it true. Declining must end in EAbort, the exception that stops the
  // caller without a message.
  redo = false;
  EXPECT_THROW(Parse(kIgnorable)->HandleError(FJob, redo, true), platform::EAbort);
  // Refused while the first handler object is still held.
  EXPECT_THROW(RegisterStandardHandlers([] {}), platform::Exception);  // once only
  // Once the program lets the handler object go, the handlers do nothing.
  handlers.reset();
  // The returned pointer is what keeps the handlers working: after the reset the same code 8 stays
  // unhandled and the close count remains 1.
  auto late = Parse("VSK-0008 x");
  TNServerErrorHandlers::Handle(FJob, late, redo);
  EXPECT_FALSE(late->GetHandled());
  EXPECT_EQ(closed, 1);
}

}  // namespace
