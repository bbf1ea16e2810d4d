// TProgForm: the small always-on-top progress window without title-bar
// buttons: a picture, one status line and a progress bar.
#pragma once

#include <QDialog>

#include "common/ProgressWindow.h"

class QLabel;
class QProgressBar;

class TProgForm : public QDialog, public IProgressWindow {
 public:
  explicit TProgForm(QWidget* parent = nullptr);

  void SetCaption(const std::string& caption) override;
  void SetStatusText(const std::string& text) override;
  void SetStatus(const std::string& text) override;
  void SetMax(int max) override;
  int Position() const override;
  void Show() override;

  QLabel* Image1;
  QLabel* StatusLabel;
  QProgressBar* ProgressBar;

 protected:
  void reject() override {}  // Escape does not close it; its owner does
};
