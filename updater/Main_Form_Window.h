// TMainFormWindow: the Qt window of the settings form (TMainForm). It shows
// what the form decides and passes the user's actions on; it decides nothing
// itself.
#pragma once

#include <QWidget>

#include "updater/Main_Form.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class TMainFormWindow : public QWidget, public IMainFormWindow {
 public:
  // A window for the loaded form (FormCreate done), laid out and hidden.
  explicit TMainFormWindow(TMainForm& form, QWidget* parent = nullptr);

  void Show() override;
  // Closes the window also while an update runs from it.
  void Close() override;
  void BringToFront() override;

  // Sets the controls' enabled states from the form (the form's idle update).
  void UpdateActions();
  // OK: btnOK disabled and the wait cursor while the form's OK runs; closes
  // the window when the form says so.
  void OkActionExecute();
  // Cancel: closes the window without storing anything; nothing while an
  // update runs from it.
  void CancelActionExecute();

  QGroupBox* grpType;
  QRadioButton* cmbShare;
  QLabel* lblPath;
  QLineEdit* edtPath;
  QRadioButton* cmbCORBA;
  QRadioButton* cmbExPathes;
  QLabel* lblExPathes;
  QLineEdit* edtExPathes;
  QGroupBox* grpList;
  QListWidget* lstList;
  QPushButton* btnOK;
  QPushButton* btnCancel;

 protected:
  // Enter (also on the keypad) presses OK, Escape presses Cancel, wherever the
  // focus is but on a button, which takes Enter itself.
  void keyPressEvent(QKeyEvent* event) override;
  // Refused while an update runs from the window, unless the program closes
  // it; otherwise ends the message loop.
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildTypeGroup();
  void BuildList();
  void Connect();
  void ListItemChanged(int row);
  // Only the checked kind takes Tab (all of them when none is checked).
  void UpdateRadioFocus();

  TMainForm& FForm;
  QButtonGroup* FKinds;
  bool FSyncing = false;
  bool FClosing = false;  // closed by the program: no refusal
};
