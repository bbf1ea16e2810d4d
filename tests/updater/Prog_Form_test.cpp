/*
 * Checks the progress window as a real Qt widget: its first look, how its bar counts, and the line
 * of transfer figures. SetStatus changes the text and moves the bar one step, while SetStatusText
 * changes the text alone. The first SetDetail makes the window taller to fit its line, and later
 * calls keep that height. Each test calls App() before it builds its form, because Qt needs the
 * application object first.
 */
#include "updater/Prog_Form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include "support/QtApp.h"

namespace {

using testing_support::App;

TEST(ProgForm, LooksAsDesigned) {
  App();
  TProgForm form;
  EXPECT_EQ(form.windowTitle().toStdString(), "Подготовка к запуску ВСК2");
  EXPECT_EQ(form.StatusLabel->text().toStdString(), "Очищение кешированных данных...");
  EXPECT_EQ(form.size(), QSize(490, 58));
  EXPECT_EQ(form.Image1->size(), QSize(40, 40));
  EXPECT_EQ(form.ProgressBar->minimum(), 0);
  EXPECT_EQ(form.ProgressBar->maximum(), 100);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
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
  // Four files against a maximum of 3: the bar goes 1, 2, 3 and stays at 3, but the fourth name is
  // still shown.
  for (const char* file : {"a.dll", "b.dll", "c.dll", "d.dll"}) form.SetStatus(file);
  EXPECT_EQ(form.Position(), 3);
  EXPECT_EQ(form.StatusLabel->text().toStdString(), "d.dll");
  EXPECT_EQ(form.windowTitle().toStdString(), "Обновление файлов программы");
}

// The figures of a transfer take a line of their own below the bar, which
// appears with the first of them; the status line keeps its text.
TEST(ProgForm, FiguresGoOnALineOfTheirOwnBelowTheBar) {
  App();
  TProgForm form;
  form.SetStatusText("Процесс обновления..");
  form.Show();
  EXPECT_TRUE(form.DetailLabel->isHidden());
  form.SetStatus("Копируется файл: \\Core.bpl");
  form.SetDetail("Файл 1 из 2, 244,1 КБ, 1,2 МБ/с", false);
  EXPECT_TRUE(form.DetailLabel->isVisible());
  EXPECT_EQ(form.DetailLabel->text().toStdString(), "Файл 1 из 2, 244,1 КБ, 1,2 МБ/с");
  EXPECT_EQ(form.StatusLabel->text().toStdString(), "Копируется файл: \\Core.bpl");
  const int height = form.height();
  // 58 is the height the form starts with, so the new line adds room instead of squeezing the
  // others.
  EXPECT_GT(height, 58);
  form.SetDetail("Файл 1 из 2 получен: \\Core.bpl, 244,1 КБ; всего 244,1 КБ, 1,2 МБ/с", true);
  EXPECT_EQ(form.height(), height) << "the window grows once";
  EXPECT_EQ(form.DetailLabel->text().toStdString(),
            "Файл 1 из 2 получен: \\Core.bpl, 244,1 КБ; всего 244,1 КБ, 1,2 МБ/с");
  // Every line is inside the window, the figures below the bar.
  const QRect bar = form.ProgressBar->geometry(), figures = form.DetailLabel->geometry();
  // QRect::bottom() is top + height - 1, the last row inside the rectangle, which is why the check
  // against the window's own bottom allows equality.
  EXPECT_GE(figures.top(), bar.bottom()) << "figures overlap the bar";
  EXPECT_LE(figures.bottom(), form.rect().bottom());
  EXPECT_GE(form.StatusLabel->geometry().top(), 0);
}

}  // namespace
