// Draws the program's windows offscreen into PNG files, for a look at them
// without a display: screenshots <folder>.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

#include "updater/Prog_Form.h"

namespace {

bool Save(QWidget& window, const QString& folder, const char* name) {
  window.show();
  QApplication::processEvents();
  QString file = folder + "/" + name + ".png";
  bool ok = window.grab().save(file);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.toLocal8Bit().constData());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                   : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : "screenshots";
  QDir().mkpath(folder);
  bool ok = true;

  TProgForm waiting;
  waiting.SetCaption("Обновление файлов программы");
  waiting.SetStatusText("Ожидание завершения клиента");
  for (int i = 0; i < 37; ++i) waiting.SetStatus("Ожидание завершения клиента");
  ok &= Save(waiting, folder, "ProgForm");
  return ok ? 0 : 1;
}
