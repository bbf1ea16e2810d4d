// TNErrorDlgForm: the Qt window of the server error dialog. It shows a
// filled TNErrorDlg (NErrorDlg): a title with an icon, the errors as a tree
// of multi-line entries, the folded details pages and the answer buttons.
#pragma once

#include <QDialog>

#include "dialogs/NErrorDlg.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

class TNErrorDlgForm : public QDialog {
 public:
  // A window for the filled dialog, details folded, hidden.
  explicit TNErrorDlgForm(const TNErrorDlg& dlg, QWidget* parent = nullptr);

  // Folds the details away: the list alone, without tabs; "<<".
  void FoldDetails();
  // Unfolds them: the tabs the dialog allows; ">>".
  void UnfoldDetails();
  // True while the details are unfolded.
  bool Unfolded() const { return FUnfolded; }
  // Puts the dialog's copy text on the clipboard of the window factory (Ctrl+C).
  void CopyInfo();

  QLabel* imgIcon;
  QLabel* panTitleMsg;
  QTabWidget* pgsData;
  QWidget* tabError;
  QWidget* tabDetails;
  QWidget* tabResponse;
  QTreeWidget* trvData;
  QPlainTextEdit* edtAltMsg;
  QPlainTextEdit* edtResponse;
  QPushButton* btnDetails;
  QPushButton* btnYes;
  QPushButton* btnYesToAll;
  QPushButton* btnCancel;
  QAction* actCopyInfo;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override { done(2); }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  QWidget* BuildTitle();
  QWidget* BuildPages();
  QWidget* BuildButtons();
  void FillTree();
  void ApplyState();
  void CentreVertically();
  void FitList();

  TNErrorDlg FDlg;
  TDetailsHeights FDetails_H;
  bool FUnfolded = true;
  bool FFitted = false;
};
