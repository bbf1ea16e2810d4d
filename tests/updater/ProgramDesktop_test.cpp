// The program on a desktop: the real updater.exe on a virtual X server with
// a window manager, driven with the keyboard and the mouse as a person
// drives it; what the test reads is what a person sees: which window is on
// top, which has the focus, whether a window has painted, and painted again
// where it was uncovered.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include "ProgramWorld.h"
#include "support/XSession.h"

namespace {

using namespace program_test;
using testing_support::TXRect;
using testing_support::TXSession;

const char* const kTitle = "Обновление клиентской части";
const char* const kProgressTitle = "Обновление файлов программы";
// How soon a window paints once it is shown or uncovered: a fraction of a
// second, with room for a loaded machine.
constexpr int kPaintMs = 300;

class ProgramDesktop : public ::testing::Test {
 protected:
  ProgramDesktop() : X(W.FSandbox.Root) { W.FSandbox.Set("DISPLAY", X.Display()); }

  // Settings whose exchanges give up after a second without data.
  void QuickStallSettings() {
    TProgramWorld::Put(W.Install / "Vsk2Clnt.ini",
                       "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=" + W.FServer->Server->Url() +
                           "\nStallTimeout=1\n");
  }
  // Waits for a window with the title that is not one of the known ones.
  unsigned long WaitForNewWindow(const std::string& title, const std::vector<unsigned long>& known,
                                 int AMs) {
    unsigned long found = 0;
    TXSession::Until(
        [&] {
          for (unsigned long id : X.Windows(title))
            if (std::find(known.begin(), known.end(), id) == known.end()) found = id;
          return found != 0;
        },
        AMs);
    return found;
  }
  // True once the window's whole area shows painted pixels (up to AMs). The
  // screen behind it must be empty (black) for this to tell anything: the X
  // server leaves a window that has not painted as what lay there before.
  bool PaintsWithin(unsigned long window, int AMs) {
    return TXSession::Until([&] { return X.Painted(X.Geometry(window)) > 0.9; }, AMs);
  }
  // Clears the middle of the screen, where the program's windows open: the
  // operator drags the settings window to the top left corner and puts the
  // mouse pointer aside. False when the window did not go there.
  bool ClearTheMiddle(unsigned long settings) {
    X.Pointer(0, 0);
    X.Move(settings, 0, 0);
    return TXSession::Until([&] { return X.Geometry(settings).Y < 40; }, 2000);
  }
  // The operator drags the window mostly beyond the right edge of the screen
  // and back into its empty lower right part: what went beyond the edge was
  // lost and is black until the program paints it again. True when the
  // window shows painted within AMs of being back.
  bool RepaintsWhenUncovered(unsigned long window, int AMs) {
    const TXRect at = X.Geometry(window);
    // Below the middle, where the program's windows open; whole on the
    // screen with its frame's title.
    const int screenWidth = 1024, low = std::min(560, 740 - at.H);
    X.Move(window, screenWidth - at.W / 4, low);
    if (!TXSession::Until([&] { return X.Geometry(window).X > screenWidth - at.W / 2; }, 2000))
      return false;
    X.Move(window, screenWidth - at.W - 20, low);
    if (!TXSession::Until(
            [&] {
              const TXRect now = X.Geometry(window);
              return now.X + now.W <= screenWidth && now.Y >= low;
            },
            2000))
      return false;
    return PaintsWithin(window, AMs);
  }
  // Where a window stands in the window manager's stacking, -1 when absent.
  int StackIndex(unsigned long window) {
    const auto order = X.Stacking();
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == window) return static_cast<int>(i);
    return -1;
  }

  TProgramWorld W;
  TXSession X;
};

// Started by hand, OK runs the update; while it waits for the client the
// operator tries to close the settings window (Escape, Alt+F4): the window
// stays while the update runs, and once it is done and its closing message
// answered, the program ends and lets its single-instance lock go. Every
// window paints as it appears, and again where it was uncovered.
TEST_F(ProgramDesktop, TheSettingsWindowStaysWhileItsUpdateRunsAndTheProgramEndsAfterIt) {
  const pid_t client = W.Spawn("/bin/sleep", {"60"});
  W.FSandbox.Set("CLIENTUPDATER_WAIT_STEP_MS", "1000");
  ASSERT_GT(W.Spawn(W.Install / "updater.exe", {"/ROOTPROCESS:" + std::to_string(client)}), 0);
  const unsigned long settings = X.WaitForWindow(kTitle, 20000);
  ASSERT_NE(settings, 0u) << W.Log();
  EXPECT_TRUE(PaintsWithin(settings, 2000));
  ASSERT_TRUE(ClearTheMiddle(settings));
  // No kind is stored: the first radio button has the focus; Down, Space
  // choose the application server and Enter presses OK.
  for (const char* key : {"Down", "space", "Return"}) X.Key(key);
  const unsigned long waiting = X.WaitForWindow(kProgressTitle, 10000);
  ASSERT_NE(waiting, 0u) << W.Log();
  // The waiting window paints at once, not after its first wait step.
  EXPECT_TRUE(PaintsWithin(waiting, kPaintMs)) << "the waiting window stays black";
  for (const char* key : {"Escape", "alt+F4"}) {
    X.Activate(settings);
    X.Key(key);
  }
  EXPECT_FALSE(TXSession::Until([&] { return X.Windows(kTitle).empty(); }, 500))
      << "the settings window went while its update runs";
  kill(client, SIGTERM);  // the client ends; the update goes on
  const unsigned long done = WaitForNewWindow(kTitle, {settings}, 20000);
  ASSERT_NE(done, 0u) << W.Log();
  // The closing message opens over the settings window: whether it paints
  // shows where it was uncovered.
  EXPECT_TRUE(RepaintsWhenUncovered(done, kPaintMs)) << "the closing message is not painted";
  EXPECT_NE(W.Log().find("Update kind: 2"), std::string::npos) << W.Log();
  X.Activate(done);
  X.Key("Return");
  EXPECT_TRUE(W.WaitForUpdaterEnd(10000)) << W.Log();
  EXPECT_TRUE(W.InstallationEqualsReference()) << W.Log();
}

// Started by the client with the wait's own step of a second, the updater
// shows its waiting window painted at once, not after the first step, and
// it paints again where it was uncovered while the client still runs.
TEST_F(ProgramDesktop, TheWaitingWindowPaintsAtOnceAndWhenUncoveredWhileTheClientRuns) {
  const pid_t client = W.Spawn("/bin/sleep", {"60"});
  W.FSandbox.Unset("CLIENTUPDATER_WAIT_STEP_MS");
  X.Pointer(0, 0);
  ASSERT_GT(W.Spawn(W.Install / "updater.exe",
                    {"/UPDATEMODE", "/UPDATEKIND:2", "/ROOTPROCESS:" + std::to_string(client)}),
            0);
  const unsigned long waiting = X.WaitForWindow(kProgressTitle, 20000);
  ASSERT_NE(waiting, 0u) << W.Log();
  EXPECT_TRUE(PaintsWithin(waiting, kPaintMs)) << "the waiting window stays black";
  EXPECT_TRUE(RepaintsWhenUncovered(waiting, kPaintMs)) << "the waiting window does not repaint";
  EXPECT_FALSE(X.Windows(kProgressTitle).empty()) << "the wait was over before the checks";
  kill(client, SIGTERM);
  EXPECT_TRUE(W.WaitForUpdaterEnd(20000)) << W.Log();
  EXPECT_TRUE(W.InstallationEqualsReference()) << W.Log();
}

// The waiting window of an update the client started, as the operator meets
// it while working in another program: it bears its title in a title bar
// without buttons, and the window manager offers nothing that closes,
// minimises or maximises it; it stays above the other program's window when
// that is clicked, and goes where it is dragged by its title. Alt+F4 and
// Escape on it do not end the update, which goes on once the client ends.
TEST_F(ProgramDesktop, TheProgressWindowHasATitleWithoutButtonsStaysOnTopAndMoves) {
  const pid_t client = W.Spawn("/bin/sleep", {"60"});
  W.FSandbox.Set("CLIENTUPDATER_WAIT_STEP_MS", "1000");
  X.Pointer(0, 0);
  const std::string otherTitle = "Другая программа";
  ASSERT_GT(W.Spawn("/usr/bin/xmessage",
                    {"-title", otherTitle, "-geometry", "600x300+200+200", "Operator at work"}),
            0);
  const unsigned long other = X.WaitForWindow(otherTitle, 10000);
  ASSERT_NE(other, 0u) << "xmessage did not open";
  ASSERT_GT(W.Spawn(W.Install / "updater.exe",
                    {"/UPDATEMODE", "/UPDATEKIND:2", "/ROOTPROCESS:" + std::to_string(client)}),
            0);
  const unsigned long waiting = X.WaitForWindow(kProgressTitle, 20000);
  ASSERT_NE(waiting, 0u) << W.Log();
  std::string actions;
  ASSERT_TRUE(TXSession::Until(
      [&] {
        actions = X.Property(waiting, "_NET_WM_ALLOWED_ACTIONS");
        return actions.find("_NET_WM_ACTION_MOVE") != std::string::npos;
      },
      2000))
      << "the window cannot be moved: " << actions;
  for (const char* action : {"CLOSE", "MINIMIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"})
    EXPECT_EQ(actions.find(std::string("_NET_WM_ACTION_") + action), std::string::npos)
        << "the window manager offers " << action << ": " << actions;
  ASSERT_TRUE(PaintsWithin(waiting, 2000)) << "the waiting window stays black";
  // The title bar: the top rows of the window as it stands on the screen,
  // the window manager's frame included. Its right end, where buttons would
  // be, is even; to the left of it stands the title.
  const TXRect outer = X.Outer(waiting);
  const TXRect buttons = {outer.X + outer.W - 80, outer.Y + 3, 76, 12};
  const TXRect title = {outer.X + 4, outer.Y + 3, outer.W * 2 / 3, 12};
  EXPECT_EQ(X.Colours(buttons), 1u) << "buttons in the title bar at the right";
  EXPECT_GT(X.Colours(title), 2u) << "no title in the title bar";
  // The operator clicks the other program's window: the waiting window
  // stays above it.
  X.Activate(other);
  EXPECT_TRUE(TXSession::Until([&] { return StackIndex(waiting) > StackIndex(other); }, 1000))
      << "the waiting window went beneath another program's window";
  // The operator drags the window by its title down and to the left: it
  // goes as far as the pointer went.
  const TXRect before = X.Geometry(waiting);
  X.Drag(outer.X + 60, outer.Y + 8, outer.X - 140, outer.Y + 128);
  TXRect after;
  EXPECT_TRUE(TXSession::Until(
      [&] {
        after = X.Geometry(waiting);
        return std::abs(after.X - (before.X - 200)) <= 2 &&
               std::abs(after.Y - (before.Y + 120)) <= 2;
      },
      2000))
      << "the window went from " << before.X << "," << before.Y << " to " << after.X << ","
      << after.Y << " where the pointer went by -200,120";
  // A click on it gives it the focus; Alt+F4 and Escape leave it open.
  X.Pointer(after.X + 60, after.Y + 40);
  X.Run("xdotool click 1");
  EXPECT_TRUE(TXSession::Until([&] { return X.Focused() == waiting; }, 1000))
      << "the waiting window takes no focus";
  for (const char* key : {"alt+F4", "Escape"}) X.Key(key);
  EXPECT_FALSE(TXSession::Until([&] { return X.Windows(kProgressTitle).empty(); }, 300))
      << "the waiting window went before the client ended";
  kill(client, SIGTERM);
  EXPECT_TRUE(W.WaitForUpdaterEnd(20000)) << W.Log();
  EXPECT_TRUE(W.InstallationEqualsReference()) << W.Log();
}

// Started by hand, OK runs the update; a part's reply stalls. Meanwhile the
// progress window is painted, and paints again where it was uncovered.
TEST_F(ProgramDesktop, ByHandTheProgressWindowPaintsWhileAnExchangeStalls) {
  W.ServerFaults("stall_part=Extra.bpl");
  const pid_t updater = W.Spawn(W.Install / "updater.exe", {});
  ASSERT_GT(updater, 0);
  const unsigned long settings = X.WaitForWindow(kTitle, 20000);
  ASSERT_NE(settings, 0u) << W.Log();
  ASSERT_TRUE(ClearTheMiddle(settings));
  for (const char* key : {"Down", "space", "Return"}) X.Key(key);
  const unsigned long progress = X.WaitForWindow(kProgressTitle, 10000);
  ASSERT_NE(progress, 0u) << W.Log();
  EXPECT_TRUE(PaintsWithin(progress, kPaintMs)) << "the progress window stays black";
  EXPECT_TRUE(RepaintsWhenUncovered(progress, kPaintMs)) << "the progress window does not repaint";
  EXPECT_FALSE(X.Windows(kProgressTitle).empty()) << "the stall was over before the checks";
  kill(updater, SIGTERM);
  EXPECT_TRUE(W.WaitForUpdaterEnd(10000)) << W.Log();
}

// Started by hand, OK runs the update while the server has stopped
// answering for a moment: the settings window, from which the update runs,
// paints again where it was uncovered while the comparison waits for its
// reply, and the update goes on once the server answers.
TEST_F(ProgramDesktop, TheSettingsWindowPaintsWhileTheServerIsSlowToAnswer) {
  ASSERT_GT(W.Spawn(W.Install / "updater.exe", {}), 0);
  const unsigned long settings = X.WaitForWindow(kTitle, 20000);
  ASSERT_NE(settings, 0u) << W.Log();
  ASSERT_TRUE(ClearTheMiddle(settings));
  W.FServer->Server->Pause();
  for (const char* key : {"Down", "space", "Return"}) X.Key(key);
  // The local files are listed and the comparison is sent at once after this line.
  ASSERT_TRUE(WaitFor([&] { return W.Log().find("Synchronize...") != std::string::npos; }, 10000))
      << W.Log();
  EXPECT_TRUE(RepaintsWhenUncovered(settings, kPaintMs))
      << "the settings window does not repaint while the server is silent";
  EXPECT_TRUE(X.Windows(kProgressTitle).empty()) << "the comparison was over before the checks";
  W.FServer->Server->Resume();
  const unsigned long done = WaitForNewWindow(kTitle, {settings}, 20000);
  ASSERT_NE(done, 0u) << W.Log();
  X.Activate(done);
  X.Key("Return");
  EXPECT_TRUE(W.WaitForUpdaterEnd(10000)) << W.Log();
  EXPECT_TRUE(W.InstallationEqualsReference()) << W.Log();
}

// The connection stalls while files are fetched: the reconnect question
// opens above the always-on-top progress window, painted and with the
// focus; its No ends the update, rolled back.
TEST_F(ProgramDesktop, TheReconnectQuestionStandsAboveTheProgressWindowWithTheFocus) {
  QuickStallSettings();
  W.ServerFaults("stall_part=Extra.bpl");
  const std::string oldCore = W.Read(W.Install / "Core.bpl");
  ASSERT_GT(W.Spawn(W.Install / "updater.exe", {"/UPDATEMODE", "/UPDATEKIND:2"}), 0);
  const unsigned long progress = X.WaitForWindow(kProgressTitle, 20000);
  ASSERT_NE(progress, 0u) << W.Log();
  const unsigned long question = X.WaitForWindow(kTitle, 20000);
  ASSERT_NE(question, 0u) << W.Log();
  EXPECT_TRUE(TXSession::Until([&] { return StackIndex(question) > StackIndex(progress); }, 2000))
      << "the question is beneath the progress window: "
      << X.Run("xprop -root _NET_CLIENT_LIST_STACKING") << progress << " " << question << "\n"
      << X.ManagerLog();
  EXPECT_TRUE(TXSession::Until([&] { return X.Focused() == question; }, 2000))
      << "the question has no focus";
  // The question opens over the progress window: whether it paints shows
  // where it was uncovered.
  EXPECT_TRUE(RepaintsWhenUncovered(question, kPaintMs)) << "the question is not painted";
  X.Key("Escape");  // No: the operator has been told, nothing more is shown
  EXPECT_TRUE(W.WaitForUpdaterEnd(20000)) << W.Log();
  EXPECT_EQ(W.Read(W.Install / "Core.bpl"), oldCore) << "rolled back";
}

// The end of the session while the reconnect question is open ends the
// program: the question goes, the update is rolled back, no client starts.
TEST_F(ProgramDesktop, TheEndOfTheSessionEndsTheProgramWhileAQuestionIsOpen) {
  QuickStallSettings();
  W.ServerFaults("stall_part=Extra.bpl");
  const std::string oldCore = W.Read(W.Install / "Core.bpl");
  const pid_t updater = W.Spawn(W.Install / "updater.exe", {"/UPDATEMODE", "/UPDATEKIND:2"});
  ASSERT_GT(updater, 0);
  ASSERT_NE(X.WaitForWindow(kTitle, 20000), 0u) << W.Log();
  kill(updater, SIGTERM);
  EXPECT_TRUE(W.WaitForUpdaterEnd(10000)) << W.Log();
  const std::string log = W.Log();
  EXPECT_NE(log.find("successfully quitted."), std::string::npos) << log;
  EXPECT_EQ(W.Read(W.Install / "Core.bpl"), oldCore) << "rolled back";
  EXPECT_FALSE(fs::exists(W.Install / ".updater.journal"));
  EXPECT_FALSE(fs::exists(W.ArgsFile())) << "the ending session starts no client";
}

}  // namespace
