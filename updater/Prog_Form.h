// TProgForm: the small always-on-top progress window without title-bar
// buttons: a picture, one status line and a progress bar, and below it a
// line of figures while files are transferred.
#pragma once

#include <QDialog>

#include "common/ProgressWindow.h"

class QLabel;
class QProgressBar;

class TProgForm : public QDialog, public IProgressWindow {
 public:
  explicit TProgForm(QWidget* parent = nullptr);

  void SetCaption(const std::string& caption) override;
  // Puts the text into the status line; one too wide for it loses its middle.
  void SetStatusText(const std::string& text) override;
  void SetStatus(const std::string& text) override;
  // Shows DetailLabel below the bar (the window grows by its line the first
  // time), puts the text into it (one too wide loses its middle) and lets the
  // window repaint.
  void SetDetail(const std::string& text, TDetailKind AKind) override;
  void SetMax(int max) override;
  void SetPosition(int position) override;
  int Position() const override;
  void Show() override;

  // The title bar the window draws itself, with no buttons: the caption;
  // dragging it moves the window. The window manager draws no frame.
  QLabel* TitleBar;
  QWidget* ClientArea;  // 490 x 58 below the title bar, taller by the figures' line
  QLabel* Image1;
  QLabel* StatusLabel;
  QProgressBar* ProgressBar;
  QLabel* DetailLabel;  // the transfer's figures; hidden until there are some

 protected:
  // Escape, Alt+F4 and the window manager's close leave it open: its owner
  // releases it when its step is over.
  void reject() override {}
  void paintEvent(QPaintEvent* event) override;  // the border around the window
};
