/*
 * Keeps a form's state in plain fields and mirrors it to an optional view. Setters such as
 * SetCaption store a value and call Changed, which refreshes an existing view. EnsureView makes
 * the view on the first Show or ShowModal, and the Refresh before showing brings in what was set
 * earlier. Closing takes two paths: a modal form only gets a result, and ShowModal then hides it
 * and runs OnClosed; otherwise Close does both itself.
 */
#include "outside/clientfw/StdForm.h"

#include <cstdio>

IFormView::~IFormView() = default;
IFormViewFactory::~IFormViewFactory() = default;
IFwMessages::~IFwMessages() = default;
void IFwMessages::ShowInfo(const std::string& AText) { ShowError(AText); }

namespace {

std::shared_ptr<IFormViewFactory>& FactorySlot() {
  static std::shared_ptr<IFormViewFactory> factory;
  return factory;
}

// Messages without a screen: standard error, and No for every question.
class TConsoleMessages : public IFwMessages {
 public:
  void ShowError(const std::string& AText) override { std::fprintf(stderr, "%s\n", AText.c_str()); }
  bool Confirm(const std::string& AText) override {
    std::fprintf(stderr, "%s (No)\n", AText.c_str());
    return false;
  }
};

std::shared_ptr<IFwMessages>& MessagesSlot() {
  static std::shared_ptr<IFwMessages> messages = std::make_shared<TConsoleMessages>();
  return messages;
}

}  // namespace

void SetFormViewFactory(std::shared_ptr<IFormViewFactory> AFactory) {
  FactorySlot() = std::move(AFactory);
}

std::shared_ptr<IFormViewFactory> FormViewFactory() { return FactorySlot(); }

void SetFwMessages(std::shared_ptr<IFwMessages> AMessages) {
  // Null brings the console messages back, so the slot is never empty and FwMessages can
  // dereference it unchecked.
  MessagesSlot() = AMessages ? std::move(AMessages) : std::make_shared<TConsoleMessages>();
}

IFwMessages& FwMessages() { return *MessagesSlot(); }

void ShowException(const std::exception& E) {
  if (dynamic_cast<const EClientAbort*>(&E)) return;
  FwMessages().ShowError(E.what());
}

TStdForm::TStdForm() = default;

// A descendant's members are already destroyed here, and virtual calls from the view reach
// TStdForm's own versions.
TStdForm::~TStdForm() {
  // The view goes first: it may still read the controls while it closes.
  DestroyView();
}

// Does nothing without a view, so a descendant's destructor and the base one can both call it.
void TStdForm::DestroyView() { FView.reset(); }

void TStdForm::SetCaption(const std::string& AValue) {
  FCaption = AValue;
  Changed();
}

void TStdForm::SetSize(int AWidth, int AHeight) {
  FWidth = AWidth;
  FHeight = AHeight;
  Changed();
}

void TStdForm::SetMinSize(int AWidth, int AHeight) {
  FMinWidth = AWidth;
  FMinHeight = AHeight;
  // A 600x400 form given the minimum 800x300 becomes 800x400: only the side that is too small
  // grows.
  if (FWidth < AWidth) FWidth = AWidth;
  if (FHeight < AHeight) FHeight = AHeight;
  Changed();
}

void TStdForm::SetModalResult(int AValue) {
  FModalResult = AValue;
  // The result is stored before EndModal, so ShowModal finds it when the view returns. mrNone only
  // clears it and the run goes on.
  if (FModal && AValue != mrNone && FView) FView->EndModal();
}

IFormView* TStdForm::EnsureView() {
  if (!FView) {
    // Without a factory FView stays null, and the next call tries again.
    if (std::shared_ptr<IFormViewFactory> factory = FactorySlot())
      FView = factory->CreateView(*this);
  }
  return FView.get();
}

void TStdForm::Show() {
  if (!FVisible) {
    // Set before FormShow, so a Show called from there does not run FormShow again.
    FVisible = true;
    FormShow();
  }
  if (IFormView* view = EnsureView()) {
    view->Refresh();
    view->Show();
  }
}

int TStdForm::ShowModal() {
  if (FVisible) throw EClientError("Cannot make a visible window modal");
  FVisible = true;
  FModal = true;
  // Drops the result of an earlier run, which would otherwise be returned again.
  FModalResult = mrNone;
  try {
    FormShow();
    if (IFormView* view = EnsureView()) {
      view->Refresh();
      view->ShowModal();
    }
  } catch (...) {
    // Makes the form showable again after a failure; OnClosed does not run on this path.
    FModal = false;
    FVisible = false;
    if (FView) FView->Hide();
    throw;
  }
  FModal = false;
  FVisible = false;
  if (FView) FView->Hide();
  if (FModalResult == mrNone) FModalResult = mrCancel;
  if (OnClosed) OnClosed();
  // Read after OnClosed, so that callback must not destroy the form.
  return FModalResult;
}

void TStdForm::Close(bool AForce) {
  if (FModal) {
    // The ShowModal still on the stack hides the form and runs OnClosed; doing it here too would
    // run OnClosed twice.
    SetModalResult(mrCancel);
    return;
  }
  if (!FVisible || (!AForce && !CloseQuery())) return;
  // Cleared before Hide, so a nested Close returns at once and OnClosed runs once per showing.
  FVisible = false;
  if (FView) FView->Hide();
  if (OnClosed) OnClosed();
}

bool TStdForm::CloseQuery() { return true; }

void* TStdForm::Supports(const platform::IID&) { return nullptr; }

void TStdForm::NotifyEvent(deskhost::IClientObject* Sender, int32_t EventCode,
                           const platform::VARIANT& Data, bool& Processed) {}

void TStdForm::SetActiveControl(TControl* AControl) {
  FActiveControl = AControl;
  Changed();
}

std::vector<TControl*> TStdForm::Controls() const {
  std::vector<TControl*> controls;
  for (const auto& control : FControls) controls.push_back(control.get());
  return controls;
}

TControl* TStdForm::FindControl(const std::string& AName) const {
  for (const auto& control : FControls)
    if (SameText(control->Name(), AName)) return control.get();
  return nullptr;
}

TAction& TStdForm::AddAction(const std::string& AName, const std::string& ACaption,
                             std::function<void()> AOnExecute) {
  // Held by pointer, so the returned reference stays valid when the vector grows.
  FActions.push_back(std::make_unique<TAction>(*this, AName, ACaption));
  FActions.back()->OnExecute = std::move(AOnExecute);
  Changed();
  return *FActions.back();
}

std::vector<TAction*> TStdForm::Actions() const {
  std::vector<TAction*> actions;
  for (const auto& action : FActions) actions.push_back(action.get());
  return actions;
}

TAction* TStdForm::FindAction(const std::string& AName) const {
  for (const auto& action : FActions)
    if (SameText(action->Name(), AName)) return action.get();
  return nullptr;
}

void TStdForm::Changed() {
  if (FView) FView->Refresh();
}

void TStdForm::FormShow() {}
