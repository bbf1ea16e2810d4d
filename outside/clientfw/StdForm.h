// The client's windows as plain objects (TStdForm and its descendants): what
// a window holds and decides. A view shows a window on the screen; views
// come from the view factory the client program sets (the Qt one in its
// user-interface library). Without a factory a window has no view: it keeps
// its state, Show makes it visible, and ShowModal returns Cancel at once.
//
// Windows live on the client's main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/clientfw/Controls.h"
#include "outside/clientfw/DeskHost_TLB.h"
#include "outside/clientfw/FwBase.h"

// Modal results.
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

class TStdForm;
class TClientObject;

// A window on the screen for one form.
class CLIENTFW_API IFormView {
 public:
  virtual ~IFormView();
  // Shows the window without waiting.
  virtual void Show() = 0;
  // Shows the window and returns once EndModal was called or the user closed it.
  virtual void ShowModal() = 0;
  // Ends the modal run.
  virtual void EndModal() = 0;
  // Hides the window.
  virtual void Hide() = 0;
  // The form changed: show its present state.
  virtual void Refresh() = 0;
};

// Makes the views of forms.
class CLIENTFW_API IFormViewFactory {
 public:
  virtual ~IFormViewFactory();
  // A view of the form (which outlives it).
  virtual std::unique_ptr<IFormView> CreateView(TStdForm& AForm) = 0;
};

// Sets the factory of views (null: windows without views).
CLIENTFW_API void SetFormViewFactory(std::shared_ptr<IFormViewFactory> AFactory);
CLIENTFW_API std::shared_ptr<IFormViewFactory> FormViewFactory();

// Tells the user about errors and asks questions; the client program sets
// the implementation (the default writes to standard error and answers No).
class CLIENTFW_API IFwMessages {
 public:
  virtual ~IFwMessages();
  // Shows an error message.
  virtual void ShowError(const std::string& AText) = 0;
  // Asks a yes/no question; true for yes.
  virtual bool Confirm(const std::string& AText) = 0;
  // Tells the user something that is no error (a warning, a hint of the
  // server); ShowError unless the implementation shows it otherwise.
  virtual void ShowInfo(const std::string& AText);
};
CLIENTFW_API void SetFwMessages(std::shared_ptr<IFwMessages> AMessages);
CLIENTFW_API IFwMessages& FwMessages();
// Shows the error the exception carries (nothing for EClientAbort).
CLIENTFW_API void ShowException(const std::exception& E);

// A window.
class CLIENTFW_API TStdForm {
 public:
  TStdForm();
  virtual ~TStdForm();
  TStdForm(const TStdForm&) = delete;
  TStdForm& operator=(const TStdForm&) = delete;

  // "list", "document" or "form": how a view lays the window out.
  virtual std::string FormKind() const { return "form"; }

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& AValue);
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetSize(int AWidth, int AHeight);
  // The smallest size the user may give the window.
  int MinWidth() const { return FMinWidth; }
  int MinHeight() const { return FMinHeight; }
  void SetMinSize(int AWidth, int AHeight);

  // True from Show or ShowModal until the window is closed.
  bool Visible() const { return FVisible; }
  // True while ShowModal runs.
  bool IsModal() const { return FModal; }
  int ModalResult() const { return FModalResult; }
  // Sets the modal result; while modal, another than mrNone ends the run.
  void SetModalResult(int AValue);

  // Shows the window without waiting (FormShow runs when it becomes visible).
  void Show();
  // Shows the window modally; returns the modal result (mrCancel when the
  // window was closed without one).
  int ShowModal();
  // Closes the window when CloseQuery allows (AForce: without asking): a
  // modal one gets mrCancel, one without a modal run is hidden and OnClosed
  // runs.
  void Close(bool AForce = false);
  // Whether the window may close; true unless overridden.
  virtual bool CloseQuery();
  // The window's own interface of that identifier (not reference-counted);
  // null when it has none. The base has none.
  virtual void* Supports(const platform::IID& AIID);
  // An event of an object the window's object listens to; the base does nothing.
  virtual void NotifyEvent(deskhost::IClientObject* Sender, int32_t EventCode,
                           const platform::VARIANT& Data, bool& Processed);

  TControl* ActiveControl() const { return FActiveControl; }
  void SetActiveControl(TControl* AControl);

  // A new control owned by the window: T(window, name, more...).
  template <class T, class... TArgs>
  T& Add(const std::string& AName, TArgs&&... AArgs) {
    auto control = std::make_unique<T>(*this, AName, std::forward<TArgs>(AArgs)...);
    T& result = *control;
    FControls.push_back(std::move(control));
    Changed();
    return result;
  }
  // The controls in the order they were added.
  std::vector<TControl*> Controls() const;
  // The control of that name; null when none.
  TControl* FindControl(const std::string& AName) const;
  // A new action of the window.
  TAction& AddAction(const std::string& AName, const std::string& ACaption,
                     std::function<void()> AOnExecute);
  std::vector<TAction*> Actions() const;
  // The action of that name; null when none.
  TAction* FindAction(const std::string& AName) const;

  // The object the window belongs to (set by the framework); may be null.
  TClientObject* Obj() const { return FObj; }
  void SetObj(TClientObject* AObj) { FObj = AObj; }
  // Runs after the window was closed without a modal run, and after a modal run.
  std::function<void()> OnClosed;

  // Tells the view to show the present state.
  void Changed();
  // The view; null when none was made yet or there is no factory.
  IFormView* View() const { return FView.get(); }

 protected:
  // Runs as the window is shown.
  virtual void FormShow();
  // Drops the view. A descendant whose members a view shows (a data set of
  // a grid) calls it first in its destructor.
  void DestroyView();

 private:
  IFormView* EnsureView();

  std::string FCaption;
  int FWidth = 600, FHeight = 400, FMinWidth = 0, FMinHeight = 0;
  bool FVisible = false;
  bool FModal = false;
  int FModalResult = mrNone;
  TControl* FActiveControl = nullptr;
  std::vector<std::unique_ptr<TControl>> FControls;
  std::vector<std::unique_ptr<TAction>> FActions;
  TClientObject* FObj = nullptr;
  std::unique_ptr<IFormView> FView;
};
