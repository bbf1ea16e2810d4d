/*
 * Covers the console and scripted presenters and the hand-over of work to the UI thread. The
 * console presenter answers with what SafeAnswer gives, prints to stderr and hands the text to a
 * log sink. The scripted one uses up its queued answers, then falls back to a refusing one, and
 * records its calls. The thread that runs the tests is the UI thread, and work from elsewhere
 * waits until it calls ProcessPendingMessages.
 */
#include "platform/Presenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Exceptions.h"
#include "platform/UIThread.h"

using namespace platform;

namespace {

TEST(Presenter, SafeAnswerNeverAgrees) {
  struct {
    unsigned flags;
    int answer;
  } cases[] = {
      {MB_OK | MB_ICONERROR, IDOK}, {MB_OKCANCEL, IDCANCEL},    {MB_YESNO, IDNO},
      {MB_YESNOCANCEL, IDCANCEL},   {MB_RETRYCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeAnswer(c.flags), c.answer);
    std::vector<std::string> logged;
    TConsolePresenter console([&](const std::string& line) { logged.push_back(line); });
    EXPECT_EQ(console.MessageBox("Продолжить?", "Обновление", c.flags), c.answer);
    EXPECT_EQ(logged, std::vector<std::string>{"Обновление: Продолжить?"});
  }
}

// Carriage returns meant as line breaks are line breaks on the terminal; the
// log sink keeps the text as it is.
TEST(Presenter, TheConsoleBreaksLinesWhereTheTextDoes) {
  struct {
    const char* Text;
    const char* Printed;
  } cases[] = {
      {"a\r\rb", "a\n\nb"},
      {"a\r\nb", "a\nb"},
      {"a\n\rb", "a\nb"},
      {"a\n\nb", "a\n\nb"},
      {"a\n\r\n\rb", "a\n\nb"},
      {"a\rb\r", "a\nb\n"},
      {"без разрывов", "без разрывов"},
  };
  // A mixed pair counts as one break and a repeated character as two: "\n\r\n\r" is two pairs and
  // prints two breaks, and "\r\r" also prints two.
  for (const auto& c : cases) {
    std::vector<std::string> logged;
    TConsolePresenter console([&](const std::string& line) { logged.push_back(line); });
    testing::internal::CaptureStderr();
    // With an empty caption there is no "caption: " prefix, so the log holds the text alone.
    console.MessageBox(c.Text, "", MB_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.Printed) + "\n") << c.Text;
    EXPECT_EQ(logged, std::vector<std::string>{c.Text});
  }
}

// Without windows nobody can type an answer: the question is cancelled, and
// the user reads why in the application's language.
TEST(Presenter, TheConsoleCancelsInputAndSaysWhy) {
  std::vector<std::string> logged;
  TConsolePresenter console([&](const std::string& line) { logged.push_back(line); });
  std::string value = "прежнее";
  EXPECT_FALSE(console.InputBox("Вход", "Пароль", value, true));
  EXPECT_EQ(value, "прежнее");
  EXPECT_EQ(logged,
            std::vector<std::string>{"Вход: Пароль (без окон ответить некому: ввод отменён)"});
}

TEST(Presenter, ScriptedAnswersInOrderThenSafely) {
  TScriptedPresenter scripted;
  scripted.QueueAnswer(IDYES);
  scripted.QueueInput("secret");
  EXPECT_EQ(scripted.MessageBox("q1", "c", MB_YESNO), IDYES);
  // The first question took the only queued answer, so this one gets the safe answer for MB_YESNO.
  EXPECT_EQ(scripted.MessageBox("q2", "c", MB_YESNO), IDNO);
  std::string value;
  EXPECT_TRUE(scripted.InputBox("c", "Пароль", value, true));
  EXPECT_EQ(value, "secret");
  EXPECT_FALSE(scripted.InputBox("c", "Пароль", value, true));
  bool qtRan = false;
  // The callback would return 1 and the last argument is 7, so a result of 7 means that the
  // fallback was used.
  EXPECT_EQ(scripted.ShowModal(
                "TMsgDlg", "text", [&] { return qtRan = true, 1; }, 7),
            7);
  EXPECT_FALSE(qtRan);
  auto shown = scripted.Shown();
  // Two message boxes, two input boxes and one modal dialog: the calls without a queued answer are
  // recorded too, and the dialog is at index 4.
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[1].Text, "q2");
  EXPECT_EQ(shown[4].Kind, "TMsgDlg");
}

TEST(UIThread, WorkersHandWorkToTheUIThread) {
  ASSERT_TRUE(IsUIThread());
  std::atomic<bool> workerDone = false;
  std::thread::id ranOn;
  std::string caught;
  std::thread worker([&] {
    EXPECT_FALSE(IsUIThread());
    RunOnUIThreadAndWait([&] { ranOn = std::this_thread::get_id(); });
    try {
      // The exception is thrown on the UI thread and must come out of the waiting call on the
      // worker with its type and message intact.
      RunOnUIThreadAndWait([] { throw EConvertError("bad value"); });
    } catch (const EConvertError& e) {
      caught = e.Message;
    }
    workerDone = true;
  });
  while (!workerDone) ProcessPendingMessages();
  // Joining before the loop would hang: the worker waits for the UI thread to run its work, and
  // this thread would be waiting for the worker.
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(caught, "bad value");
}

TEST(UIThread, PostedWorkWaitsForTheUIThread) {
  int runs = 0;
  PostToUIThread([&] { ++runs; });
  // Even when posted from the UI thread itself, the work is queued and not run inside the call.
  EXPECT_EQ(runs, 0);
  ProcessPendingMessages();
  EXPECT_EQ(runs, 1);
}

}  // namespace
