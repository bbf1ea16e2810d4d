// The one QApplication of the updater's tests (offscreen unless the
// environment names another platform).
#pragma once

#include <QApplication>

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "updater_tests";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: windows of the tests must not outlive it.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}
