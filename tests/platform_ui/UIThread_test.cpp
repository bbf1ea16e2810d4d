// The UI thread of a program with windows: work that blocks (an exchange
// with a server) runs beside it while its windows go on painting.
#include "platform/UIThread.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Exceptions.h"
#include "support/QtApp.h"

using namespace platform;

namespace {

using testing_support::App;

// A window that counts its paintings.
class TCountedWindow : public QWidget {
 public:
  std::atomic<int> Paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++Paints; }
};

// Waits up to a few seconds for the condition, on the calling thread alone.
template <typename F>
bool SoonOnThisThread(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// While the work waits, the window paints what was asked of it and work
// handed to the UI thread runs (a question asked from the work's thread
// would otherwise never be answered); the work's error reaches the caller.
TEST(UIThread, WorkBesideTheUIThreadLetsItsWindowsPaint) {
  App();
  TCountedWindow window;
  window.resize(60, 40);
  window.show();
  ASSERT_TRUE(SoonOnThisThread([&] {
    QCoreApplication::processEvents();
    return window.Paints > 0;
  }));
  const int before = window.Paints;
  window.update();
  std::thread::id ranOn;
  bool paintedMeanwhile = false, handedWorkRan = false;
  RunBesideUIThread([&] {
    ranOn = std::this_thread::get_id();
    paintedMeanwhile = SoonOnThisThread([&] { return window.Paints > before; });
    RunOnUIThreadAndWait([&] { handedWorkRan = true; });
  });
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(paintedMeanwhile) << "the window waited for the work to paint";
  EXPECT_TRUE(handedWorkRan);
  EXPECT_THROW(RunBesideUIThread([] { throw EConvertError("bad value"); }), EConvertError);
}

}  // namespace
