// IStatusForm: the status window of a running server job as the task layer
// sees it (a caption, a stage text, a measured or indeterminate progress bar,
// "Скрыть" and "Отмена"), and a status window without a screen. New ones come
// from the window factory (WindowFactory().NewStatusForm): the Qt window
// (Status_Form, dialogs_ui) under the Qt factory, the window-less one here
// otherwise. UI thread only.
#pragma once

#include <string>

// Results of the status window.
enum : int {
  kStatusHidden = 1,     // "Скрыть": the job goes on without the window
  kStatusCancelled = 2,  // "Отмена", Esc or the close box
  kStatusClosed = 8,     // closed by the program through Close
};

// Flags of a new status window.
enum : int { kStatusCancelButton = 1, kStatusHideButton = 2 };

// The operations in the order of the interface's slots.
class IStatusForm {
 public:
  virtual ~IStatusForm() = default;
  // The caption line.
  virtual std::string GetCaption() = 0;
  // Sets the caption line.
  virtual void SetCaption(const std::string& text) = 0;
  // The stage text.
  virtual std::string GetInfo() = 0;
  // Sets the stage text.
  virtual void SetInfo(const std::string& text) = 0;
  // True for a measured bar, false for an indeterminate (marquee) one.
  virtual bool GetProgressMode() = 0;
  // Switches between a measured and an indeterminate bar.
  virtual void SetProgressMode(bool value) = 0;
  // The maximum of the bar (kept while indeterminate).
  virtual int GetMax() = 0;
  // Sets the maximum.
  virtual void SetMax(int value) = 0;
  // The position of the bar.
  virtual int GetPosition() = 0;
  // Sets the position.
  virtual void SetPosition(int value) = 0;
  // Shows the window modally through the window factory; its result (above).
  virtual int ShowModal() = 0;
  // Makes the window visible.
  virtual void Show() = 0;
  // Makes the window invisible.
  virtual void Hide() = 0;
  // In a modal state sets the result 8 (ending a modal showing); otherwise
  // closes (hides) the window.
  virtual void Close() = 0;
  // Enters the modal state without a modal loop: the program's other windows
  // refuse clicks until unsetModal; the window is shown.
  virtual void setModal() = 0;
  // Ends the modal state (nothing when none is in force), then Close.
  virtual void unsetModal() = 0;
};

// A status window without a screen: keeps what is set; ShowModal asks the
// window factory in force (the console one answers "Скрыть", so an unattended
// job goes on).
class TStatusFormModel : public IStatusForm {
 public:
  // flags: kStatusCancelButton, kStatusHideButton.
  explicit TStatusFormModel(int flags) : FFlags(flags) {}
  std::string GetCaption() override { return FCaption; }
  void SetCaption(const std::string& text) override { FCaption = text; }
  std::string GetInfo() override { return FInfo; }
  void SetInfo(const std::string& text) override { FInfo = text; }
  bool GetProgressMode() override { return FProgressMode; }
  void SetProgressMode(bool value) override { FProgressMode = value; }
  int GetMax() override { return FMax; }
  void SetMax(int value) override { FMax = value; }
  int GetPosition() override { return FPosition; }
  void SetPosition(int value) override { FPosition = value; }
  int ShowModal() override;
  void Show() override { FVisible = true; }
  void Hide() override { FVisible = false; }
  void Close() override;
  void setModal() override;
  void unsetModal() override;
  // True while shown (test and log use).
  bool Visible() const { return FVisible; }
  // The flags it was made with.
  int Flags() const { return FFlags; }

 private:
  int FFlags;
  std::string FCaption = "Выполнение...";
  std::string FInfo;
  bool FProgressMode = true;
  int FMax = 100;
  int FPosition = 0;
  bool FVisible = false;
  bool FModal = false;
};

// The text the presenter is told about a status window: caption, line
// break, stage text.
std::string StatusFormText(IStatusForm& form);
