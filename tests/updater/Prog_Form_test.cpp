#include "updater/Prog_Form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <regex>
#include <set>

#include "common/ProgressWindow.h"
#include "support/Guards.h"
#include "support/QtApp.h"
#include "support/ScriptedWindows.h"
#include "update/ServerWorld.h"
#include "updater/QtWindows.h"

namespace {

using testing_support::App;

TEST(ProgForm, LooksAsDesigned) {
  App();
  TProgForm form;
  EXPECT_EQ(form.windowTitle().toStdString(), "Подготовка к запуску ВСК2");
  EXPECT_EQ(form.TitleBar->text().toStdString(), "Подготовка к запуску ВСК2");
  EXPECT_EQ(form.StatusLabel->text().toStdString(), "Очищение кешированных данных...");
  EXPECT_EQ(form.ClientArea->size(), QSize(490, 58));
  EXPECT_EQ(form.Image1->size(), QSize(40, 40));
  EXPECT_EQ(form.ProgressBar->minimum(), 0);
  EXPECT_EQ(form.ProgressBar->maximum(), 100);
  // The title bar spans the window above the client area.
  EXPECT_EQ(form.TitleBar->width(), form.ClientArea->width());
  EXPECT_LE(form.TitleBar->geometry().bottom(), form.ClientArea->geometry().top());
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
}

// The window moves where its title bar is dragged, also where the window
// system leaves moving it to the window (offscreen, as here).
TEST(ProgForm, DraggingTheTitleBarMovesTheWindow) {
  App();
  TProgForm form;
  form.Show();
  const QPoint start = form.pos();
  const QPoint grip = form.TitleBar->rect().center();
  const QPoint from = form.TitleBar->mapToGlobal(grip), by(-120, 75);
  auto mouse = [&](QEvent::Type type, QPoint global, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(form.TitleBar->mapFromGlobal(global)), QPointF(global),
                      Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(form.TitleBar, &event);
  };
  mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
  mouse(QEvent::MouseMove, from + by / 2, Qt::LeftButton);
  mouse(QEvent::MouseMove, from + by, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
  EXPECT_EQ(form.pos(), start + by);
  // Once the button is up, the pointer goes its way alone.
  mouse(QEvent::MouseMove, from, Qt::NoButton);
  EXPECT_EQ(form.pos(), start + by);
}

TEST(ProgForm, SetStatusAdvancesOneStepUpToTheMaximum) {
  App();
  TProgForm form;
  form.SetCaption("Обновление файлов программы");
  form.SetMax(3);
  form.Show();
  EXPECT_TRUE(form.isVisible());
  form.SetStatusText("Ожидание");
  EXPECT_EQ(form.Position(), 0);
  for (const char* file : {"a.dll", "b.dll", "c.dll", "d.dll"}) form.SetStatus(file);
  EXPECT_EQ(form.Position(), 3);
  EXPECT_EQ(form.StatusLabel->text().toStdString(), "d.dll");
  // A position set is kept within the range.
  form.SetPosition(2);
  EXPECT_EQ(form.Position(), 2);
  form.SetPosition(7);
  EXPECT_EQ(form.Position(), 3);
  EXPECT_EQ(form.windowTitle().toStdString(), "Обновление файлов программы");
  EXPECT_EQ(form.TitleBar->text().toStdString(), "Обновление файлов программы");
}

// The figures of a transfer take a line of their own below the bar, which
// appears with the first of them; the status line keeps its text.
TEST(ProgForm, FiguresGoOnALineOfTheirOwnBelowTheBar) {
  App();
  TProgForm form;
  form.SetStatusText("Процесс обновления..");
  form.Show();
  EXPECT_TRUE(form.DetailLabel->isHidden());
  form.SetStatus("Копируется файл: Core.bpl");
  form.SetDetail("Готово 0 из 2, 244,1 КБ, 1,2 МБ/с", TDetailKind::Running);
  EXPECT_TRUE(form.DetailLabel->isVisible());
  EXPECT_EQ(form.DetailLabel->text().toStdString(), "Готово 0 из 2, 244,1 КБ, 1,2 МБ/с");
  EXPECT_EQ(form.StatusLabel->text().toStdString(), "Копируется файл: Core.bpl");
  const int height = form.height();
  EXPECT_GT(form.ClientArea->height(), 58);
  EXPECT_EQ(height - form.ClientArea->height(), form.TitleBar->height() + 2)
      << "the window grows with its client area";
  form.SetDetail("Готово 1 из 2, 488,3 КБ, 1,2 МБ/с", TDetailKind::Running);
  EXPECT_EQ(form.height(), height) << "the window grows once";
  EXPECT_EQ(form.DetailLabel->text().toStdString(), "Готово 1 из 2, 488,3 КБ, 1,2 МБ/с");
  // A line too long for the window keeps its beginning and its end.
  for (QLabel* label : {form.StatusLabel, form.DetailLabel}) {
    const std::string longer =
        label == form.StatusLabel
            ? "Копируется файл: reports\\quarterly\\regional\\summary_of_payments.bpl и ещё 7 "
              "файлов"
            : "Файл 12 из 40 скопирован: reports\\quarterly\\regional\\summary.bpl, 1,0 МБ; "
              "всего 13,0 МБ из 80,0 МБ, 7,4 МБ/с";
    if (label == form.StatusLabel)
      form.SetStatusText(longer);
    else
      form.SetDetail(longer, TDetailKind::Final);
    const QString shown = label->text();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width()) << longer;
    EXPECT_TRUE(shown.startsWith(QString::fromStdString(longer.substr(0, 20))))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromStdString(longer.substr(longer.size() - 8))))
        << shown.toStdString();
  }
  // Every line is inside the window, the figures below the bar.
  const QRect bar = form.ProgressBar->geometry(), figures = form.DetailLabel->geometry();
  EXPECT_GE(figures.top(), bar.bottom()) << "figures overlap the bar";
  EXPECT_LE(figures.bottom(), form.ClientArea->rect().bottom());
  EXPECT_GE(form.StatusLabel->geometry().top(), 0);
}

// What a person reads on the window while several files come from the server
// at once and one of them takes a while: the status names the file still on
// its way, not one long done; the figures count the files done as the bar
// shows them; the bytes keep moving.
class ProgFormUpdate : public update_test::ServerWorld {
 protected:
  // One part at a time, so that the slow file takes a while to come.
  std::string ClientIniExtra() const override { return "PartsInFlight=1\r\n"; }
};

TEST_F(ProgFormUpdate, WithFilesInFlightTheWindowTellsWhatComesAndWhatIsDone) {
  App();
  PutRef("DeskHost.exe", "client v2");
  PutRef("orblink.dll", "bridge v2");
  PutRef("Core.bpl", "core v2");
  PutRef("lib/render.so", std::string(35, 'r'));
  PutRef("big.bpl", std::string(600000, 'b'));  // six parts
  Put("inst/old.bpl", "dropped");
  World->Settings(Settings("[faults]\nslow_part=big.bpl\n"));  // a quarter of a second each
  testing_support::TWindowsGuard qt(std::make_shared<TQtWindows>());

  struct TSample {
    std::string Status, Figures;
    int Bar = 0, Max = 0;
  };
  std::vector<TSample> seen;
  QTimer look;  // the person's eyes, whenever the window gets to repaint
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<TProgForm*>(widget); form && form->isVisible())
        seen.push_back({form->StatusLabel->text().toStdString(),
                        form->DetailLabel->text().toStdString(), form->ProgressBar->value(),
                        form->ProgressBar->maximum()});
  });
  look.start(5);
  RunUpdate([] { return WindowFactory().NewProgressWindow(); });  // the program's windows
  look.stop();
  ASSERT_EQ(Read("inst/big.bpl").size(), 600000u);

  const int files = 6;  // five copies and a deletion
  const std::regex counted("(?:Готово (\\d+)|Файл (\\d+)) из (\\d+)[ ,].*");
  std::set<std::string> figuresWhileBigComes;
  for (const TSample& s : seen) {
    SCOPED_TRACE(s.Status + " | " + s.Figures);
    std::smatch m;
    if (!std::regex_match(s.Figures, m, counted)) continue;
    const int done = std::stoi(m[1].matched ? m[1].str() : m[2].str());
    EXPECT_EQ(std::stoi(m[3].str()), files);
    EXPECT_EQ(s.Bar, done * s.Max / files) << "the figures count what the bar shows";
    // Everything else is done and big.bpl still on its way.
    if (done == files - 2 && m[1].matched) {
      EXPECT_EQ(s.Status, "Копируется файл: big.bpl");
      figuresWhileBigComes.insert(s.Figures);
    }
  }
  EXPECT_GE(figuresWhileBigComes.size(), 3u) << "the bytes move on the window";
}

}  // namespace
