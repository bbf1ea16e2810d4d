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
  for (const char* file : {"a.dll", "b.dll", "c.dll", "d.dll"}) form.SetStatus(file);
  EXPECT_EQ(form.Position(), 3);
  EXPECT_EQ(form.StatusLabel->text().toStdString(), "d.dll");
  EXPECT_EQ(form.windowTitle().toStdString(), "Обновление файлов программы");
}

}  // namespace
