/*
 * Tracks visibility and modal state for a status window without a screen, whose modal showing the
 * window factory answers.
 */
#include "dialogs/Status_Helper.h"

#include "dialogs/WindowFactory.h"

int TStatusFormModel::ShowModal() {
  FVisible = true;
  // Remembered so that a setModal already in force outlasts this showing.
  bool wasModal = FModal;
  FModal = true;
  int result = WindowFactory().ShowModal(
      "TStatusForm", StatusFormText(*this), [] { return int(kStatusHidden); }, kStatusHidden);
  FModal = wasModal;
  FVisible = false;
  return result;
}

void TStatusFormModel::Close() {
  if (!FModal) FVisible = false;
}

void TStatusFormModel::setModal() {
  FModal = true;
  FVisible = true;
}

void TStatusFormModel::unsetModal() {
  // Cleared first, because Close leaves FVisible alone while FModal is set.
  FModal = false;
  Close();
}

std::string StatusFormText(IStatusForm& form) {
  return form.GetCaption() + "\r\n" + form.GetInfo();
}
