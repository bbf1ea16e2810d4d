// The one QApplication of a test program, and a helper for modal windows.
#pragma once

#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <functional>

namespace testing_support {

// Created at first use, offscreen unless QT_QPA_PLATFORM names a platform,
// so that a test program needs no display and opens no window on one. The
// environment is left as it is. Never destroyed: synthetic key events leave
// Qt's input devices to the end of the process, and they must not outlive the
// application object.
inline QApplication& App() {
  static QApplication* app = [] {
    static int argc = 3;
    static char name[] = "tests", option[] = "-platform", platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen && *chosen) argc = 1;  // the platform named in the environment
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the action on the modal window of type T once it is up.
template <class T>
void WhenModal(std::function<void(T*)> action) {
  QTimer::singleShot(30, [action] {
    auto* window = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (!window) return WhenModal<T>(action);
    action(window);
  });
}

}  // namespace testing_support
