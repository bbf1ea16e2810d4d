#include "dialogs/Status_Helper.h"

#include <mutex>

#include "platform/Presenter.h"

namespace {
std::mutex factoryLock;
std::function<std::shared_ptr<IStatusForm>(int)>& Factory() {
  static std::function<std::shared_ptr<IStatusForm>(int)> factory;
  return factory;
}
}  // namespace

int TStatusFormModel::ShowModal() {
  FVisible = true;
  bool wasModal = FModal;
  FModal = true;
  int result = platform::Presenter().ShowModal(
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
  FModal = false;
  Close();
}

std::string StatusFormText(IStatusForm& form) {
  return form.GetCaption() + "\r\n" + form.GetInfo();
}

void SetStatusFormFactory(std::function<std::shared_ptr<IStatusForm>(int flags)> factory) {
  std::lock_guard<std::mutex> lock(factoryLock);
  Factory() = std::move(factory);
}

std::shared_ptr<IStatusForm> NewStatusForm(int flags) {
  std::function<std::shared_ptr<IStatusForm>(int)> factory;
  {
    std::lock_guard<std::mutex> lock(factoryLock);
    factory = Factory();
  }
  if (factory) return factory(flags);
  return std::make_shared<TStatusFormModel>(flags);
}
