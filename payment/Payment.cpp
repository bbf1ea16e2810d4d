// The Payment plug-in library (Payment.dll): an in-process server of the
// main client. Loading it creates its server object with the factories of
// the six classes it implements; every other class of its type library has
// no factory. The four exports have their standard meaning.
#include <memory>

#include "outside/clientfw/ComServ.h"
#include "payment/ExchFileNumDocument_Form.h"
#include "payment/ExchFileNum_Form.h"
#include "payment/ExtStatusDocument_Form.h"
#include "payment/ExtStatusList_Form.h"
#include "payment/Payment_TLB.h"
#include "payment/RoleChoice.h"

using namespace platform;

namespace {

std::unique_ptr<TComServer> MakeServer() {
  try {
    auto server = std::make_unique<TComServer>(PaymentTypeLibText(),
                                               reinterpret_cast<const void*>(&MakeServer));
    server->AddAutoObjectFactory<TExtStatusDocument>(CLASS_ExtStatusDocument);
    server->AddAutoObjectFactory<TExtStatusModule>(CLASS_ExtStatusModule);
    server->AddAutoObjectFactory<TExtStatusReference>(CLASS_ExtStatusReference);
    server->AddAutoObjectFactory<TExchFileNumModule>(CLASS_ExchFileNumModule);
    server->AddAutoObjectFactory<TExchFileNumDocument>(CLASS_ExchFileNumDocument);
    server->AddAutoObjectFactory<TRoleChoiceObject>(CLASS_RoleChoiceObject);
    return server;
  } catch (...) {
    // The exports then answer E_UNEXPECTED: a library that cannot build its
    // server must not take the client down while it is being loaded.
    return nullptr;
  }
}

const std::unique_ptr<TComServer> ComServer = MakeServer();

}  // namespace

#define PAYMENT_EXPORT extern "C" __attribute__((visibility("default")))

PAYMENT_EXPORT HRESULT DllGetClassObject(const CLSID& AClassID, const IID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  return ComServer ? ComServer->GetClassObject(AClassID, AIID, AObject) : E_UNEXPECTED;
}

PAYMENT_EXPORT HRESULT DllCanUnloadNow() { return ComServer ? ComServer->CanUnloadNow() : S_OK; }

PAYMENT_EXPORT HRESULT DllRegisterServer() {
  return ComServer ? ComServer->RegisterServer() : E_UNEXPECTED;
}

PAYMENT_EXPORT HRESULT DllUnregisterServer() {
  return ComServer ? ComServer->UnregisterServer() : E_UNEXPECTED;
}
