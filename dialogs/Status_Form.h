// TStatusForm: the Qt status window of a running server job, its adapter
// TStatusFormAdapter (the IStatusForm the task layer holds), and the modal
// state without a modal loop (setModal / unsetModal). UI thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <optional>
#include <vector>

#include "dialogs/Status_Helper.h"

class QLabel;
class QProgressBar;
class QPushButton;

class TStatusForm : public QDialog {
 public:
  // A hidden window with the design's texts and an empty stage text.
  explicit TStatusForm(QWidget* parent = nullptr);
  ~TStatusForm() override;

  // True for a measured bar, false for the indeterminate style.
  bool ProgressMode() const { return FProgressMode; }
  // Switches the bar's style; maximum and position are kept.
  void SetProgressMode(bool value);
  // The bar's maximum (also while indeterminate).
  int Max() const { return FMax; }
  // Sets the maximum.
  void SetMax(int value);
  // The bar's position (also while indeterminate).
  int Position() const { return FPosition; }
  // Sets the position.
  void SetPosition(int value);
  // Runs the window modally; its result (1, 2 or 8).
  int ShowModalForm();
  // True during ShowModalForm or while setModal is in force.
  bool InModalState() const { return FExecuting || FModal; }
  // Result 8 in a modal state (ending a modal showing), else hides.
  void CloseForm();
  // Takes over the program's other visible windows, then shows the form.
  // A failure puts back what was taken and passes on.
  void setModal();
  // Gives the taken windows back; nothing when no state is in force.
  void unsetModal();
  // The windows that setModal has taken over (empty otherwise).
  std::vector<QWidget*> WindowList() const;

  QLabel* labCaption;
  QLabel* labInfo;
  QProgressBar* ProgressBar;
  QPushButton* btnBackground;
  QPushButton* btnCancel;

 protected:
  void reject() override { done(kStatusCancelled); }

 private:
  void ApplyBar();

  std::optional<std::vector<QPointer<QWidget>>> FWindowList;
  bool FProgressMode = true;
  bool FModal = false;
  bool FExecuting = false;
  int FMax = 100;
  int FPosition = 0;
};

// IStatusForm over one TStatusForm it owns; the last reference closes and
// frees the window.
class TStatusFormAdapter : public IStatusForm {
 public:
  // flags: kStatusCancelButton shows "Отмена", kStatusHideButton "Скрыть".
  explicit TStatusFormAdapter(int flags);
  ~TStatusFormAdapter() override;
  // The window (owned).
  TStatusForm& Form() { return *FForm; }

  std::string GetCaption() override;
  void SetCaption(const std::string& text) override;
  std::string GetInfo() override;
  void SetInfo(const std::string& text) override;
  bool GetProgressMode() override { return FForm->ProgressMode(); }
  void SetProgressMode(bool value) override { FForm->SetProgressMode(value); }
  int GetMax() override { return FForm->Max(); }
  void SetMax(int value) override { FForm->SetMax(value); }
  int GetPosition() override { return FForm->Position(); }
  void SetPosition(int value) override { FForm->SetPosition(value); }
  int ShowModal() override;
  void Show() override;
  void Hide() override;
  void Close() override { FForm->CloseForm(); }
  void setModal() override { FForm->setModal(); }
  void unsetModal() override;

 private:
  TStatusForm* FForm;
};
