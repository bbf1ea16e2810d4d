// The one QApplication of the dialog tests (offscreen under the test runner).
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "dialogs_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: synthetic key events leave Qt's input devices to the
  // end of the process, and they must not outlive the application object.
  static QApplication* app = new QApplication(argc, argv);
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
