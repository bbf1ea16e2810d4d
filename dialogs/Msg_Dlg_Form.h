// TMsgDlgForm: the Qt window of TMsgDlg. It lays itself out from the
// dialog's decisions (Msg_Dlg) and only shows them.
#pragma once

#include <QDialog>

#include "dialogs/Msg_Dlg.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

class TMsgDlgForm : public QDialog {
 public:
  // A window for the prepared dialog (TMsgDlg::Init done), laid out and hidden.
  explicit TMsgDlgForm(const TMsgDlg& dlg, QWidget* parent = nullptr);

  // Unfolds the details (">>"): shows the panel, the button turns to "<<".
  void ShowInfo();
  // Folds the details ("<<").
  void HideInfo();
  // Puts the dialog's copy text on the clipboard of the window factory (Ctrl+C).
  void CopyInfo();
  // The width after the first layout on screen; 0 before it.
  int InitWidth() const { return FInitWidth; }
  // The size limits in force (compact mode only; 0 elsewhere for none).
  TSizeLimits Limits() const { return FLimits; }

  QWidget* pnlTop;
  QWidget* pnlIcon;
  QLabel* imgIcon;
  QPlainTextEdit* memMsg;
  QWidget* pnlInfoBtns;
  QPushButton* btnOk;
  QPushButton* btnInfo;
  QWidget* pnlButtons;
  QWidget* pnlInfo;
  QPlainTextEdit* memInfo;
  QAction* actCopyInfo;
  std::vector<QPushButton*> Buttons;  // the created row, left to right

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override { done(mrCancel); }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void BuildTop();
  void LayoutMessageText();
  void LayoutDetails();
  void LayoutButtonRow();
  void SetIconAndSound();
  void PlaceIcon();
  void Recompute();
  void ApplyLimits();
  void AfterShown();
  int Ppi() const;

  TMsgDlg FDlg;
  int FInitWidth = 0;
  int FInfoHeight = 102;
  int FTopHeight = 60;
  bool FInfoShown = false;
  bool FLaidOut = false;
  TSizeLimits FLimits;
};
