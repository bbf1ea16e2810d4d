// The bridge library's entry points, its type library and its ORB object.
#include <new>
#include <stdexcept>

#include "outside/orblink/OrbRuntime.h"
#include "outside/orblink/OrbServices.h"
#include "platform/TypeLib.h"

// Each coclass line names, by id, an interface declared above it: TransactEngine names
// ITransactEngine, while ITransactEngineEx stands only as an interface of its own.
COMPONENT_TYPELIB(
    "library OrbLink {6C1B4E0D-3A7F-4E92-B5D8-0F2A9C7E4B13} 1.0 0 \"OrbLink CORBA bridge\"\n"
    "interface IORBProvider {DEB23949-1C82-4F64-B16E-C4D4AE2EF84C} custom\n"
    "interface IORBSSLSettings {A86FBD91-D414-4197-9031-AE64623F9658} custom\n"
    "interface IORBClientOptions {8FFEEF5E-3967-41C3-85F2-7E3873BE087E} custom\n"
    "interface IService {A86FBD91-D414-4197-9031-AE64623F9657} dual\n"
    "interface ISessionProvider {BB5A3643-D0D1-4BEB-A45E-13AB6FDB3E8F} dual\n"
    "interface IDataSetProvider {045B5F7C-8761-4B67-A0CB-61E2D6394883} dual\n"
    "interface ITransactEngine {2EEB7923-B34D-4B72-A99E-973DFAAC072D} dual\n"
    "interface ITransactEngineEx {4BC670C9-9C2A-44E9-85B9-43CADD2FC898} custom\n"
    "coclass ORBProvider {DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9} "
    "{DEB23949-1C82-4F64-B16E-C4D4AE2EF84C}\n"
    "coclass SessionProvider {555CDEF4-EBEE-494B-859B-B98BE1B22021} "
    "{BB5A3643-D0D1-4BEB-A45E-13AB6FDB3E8F}\n"
    "coclass DataSetProvider {267B87D1-7FB2-4CF3-A652-873882BDF402} "
    "{045B5F7C-8761-4B67-A0CB-61E2D6394883}\n"
    "coclass TransactEngine {FF070A59-E236-4D80-8F2B-9F07BFFFAAD9} "
    "{2EEB7923-B34D-4B72-A99E-973DFAAC072D}\n");

namespace orblink {
namespace {

using namespace platform;
using OrbLink::IORBClientOptions;
using OrbLink::IORBProvider;
using OrbLink::IORBSSLSettings;

// The ORB object: brings the process's ORB up and keeps the SSL settings
// and the client options that server objects take when their location is set.
class TOrbProviderObject
    : public TComObject<IORBProvider, IORBSSLSettings, IORBClientOptions, IErrorSource> {
 public:
  // Gives 0 until an Initialize of this object has succeeded.
  HRESULT GetMode(int32_t* AMode) override {
    if (!AMode) return E_POINTER;
    *AMode = FMode;
    return S_OK;
  }
  // FMode is set last, so a first start that fails leaves it at 0 and Change goes on refusing
  // settings.
  HRESULT Initialize(int32_t AMode) override {
    if (AMode != OrbLink::kORBClientMode)
      return Fail(E_INVALIDARG, "ORB mode " + std::to_string(AMode) + " is not supported");
    try {
      // The settings belong to the process, not to this object: Initialize puts them back to the
      // plain defaults, while server objects keep the copy they took with their location.
      TOrbRuntime::Instance().SetCurrent(TOrbSettings());
      // The returned lease is dropped at the end of the statement, so the ORB stays up but is not
      // held. Plain settings are served by any running ORB, so one already started with SSL is not
      // restarted here.
      TOrbRuntime::Instance().Acquire(TOrbSettings());  // the ORB is up from here on
    } catch (const CORBA::SystemException& e) {
      return Fail(E_FAIL, std::string("The ORB cannot start: ") + e._name());
    } catch (const std::exception& e) {
      return Fail(E_FAIL, std::string("The ORB cannot start: ") + e.what());
    }
    FMode = AMode;
    return S_OK;
  }

  HRESULT GetUseSSL(VARIANT_BOOL* AValue) override {
    if (!AValue) return E_POINTER;
    *AValue = TOrbRuntime::Instance().Current().UseSSL ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT SetUseSSL(VARIANT_BOOL AValue) override {
    // Any nonzero value counts as true, not just VARIANT_TRUE.
    return Change([&](TOrbSettings& S) { S.UseSSL = AValue != 0; });
  }
  // The SSL texts are merely stored here. They are first checked when a call needs the ORB
  // restarted with them, so a bad text shows up as a failure of that call.
  HRESULT SetCertificate(BSTR AText) override {
    return Change([&](TOrbSettings& S) { S.Ssl.Certificate = BstrToUtf8(AText); });
  }
  HRESULT SetPrivateKey(BSTR AText) override {
    return Change([&](TOrbSettings& S) { S.Ssl.PrivateKey = BstrToUtf8(AText); });
  }
  HRESULT SetPrivateKeyPassword(BSTR AText) override {
    return Change([&](TOrbSettings& S) { S.Ssl.Password = BstrToUtf8(AText); });
  }
  HRESULT SetCACertificates(BSTR AText) override {
    return Change([&](TOrbSettings& S) { S.Ssl.Authorities = BstrToUtf8(AText); });
  }

  HRESULT SetSSLHostCheck(VARIANT_BOOL AValue) override {
    return Change([&](TOrbSettings& S) { S.HostCheck = AValue != 0; });
  }
  HRESULT SetReplyTimeout(int32_t AMilliseconds) override {
    // 0 is allowed and means no limit; a negative value is refused before the settings are
    // touched.
    if (AMilliseconds < 0) return Fail(E_INVALIDARG, "The reply time-out cannot be negative");
    return Change([&](TOrbSettings& S) { S.ReplyTimeout = AMilliseconds; });
  }

  // Has to be called on the thread whose call failed, as the descriptions are kept per thread.
  // Taking the text removes it, so a second call gives null and S_FALSE.
  HRESULT GetErrorDescription(char16_t** AText) override {
    if (!AText) return E_POINTER;
    const std::string text = TakeLastError();
    *AText = text.empty() ? nullptr : SysAllocStringUtf8(text);
    return *AText ? S_OK : S_FALSE;
  }

 private:
  // Applies AChange to a copy of the process's settings and stores the copy whole, so a reader of
  // Current sees the settings before or after the change, not halfway.
  template <class F>
  HRESULT Change(F AChange) {
    if (FMode == 0) return Fail(E_UNEXPECTED, "The ORB is not initialized");
    TOrbSettings settings = TOrbRuntime::Instance().Current();
    AChange(settings);
    TOrbRuntime::Instance().SetCurrent(settings);
    return S_OK;
  }
  // 0 stands for not initialized, so kORBClientMode has to be nonzero for Change to work.
  int32_t FMode = 0;
};

// Makes objects of one of the bridge's classes.
class TFactory : public TComObject<IClassFactory> {
 public:
  // The class id is not checked here; DllGetClassObject does that before it makes a factory.
  explicit TFactory(const CLSID& AClass) : FClass(AClass) {}
  HRESULT CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) override {
    if (!AObject) return E_POINTER;
    *AObject = nullptr;
    if (AOuter) return CLASS_E_NOAGGREGATION;
    return CreateBridgeObject(FClass, AIID, AObject);
  }
  HRESULT LockServer(int32_t ALock) override {
    // Locks share the counter that DllCanUnloadNow reads, so each lock needs its own unlock: two
    // locks and one unlock leave it one higher.
    ALock ? ++ComModuleCount() : --ComModuleCount();
    return S_OK;
  }

 private:
  CLSID FClass;
};

// Has to list the same classes as CreateBridgeObject: one missing here gets no factory, one
// missing there gets a factory that makes nothing.
bool IsBridgeClass(const CLSID& AClass) {
  return AClass == OrbLink::CLSID_ORBProvider || AClass == OrbLink::CLSID_SessionProvider ||
         AClass == OrbLink::CLSID_DataSetProvider || AClass == OrbLink::CLSID_TransactEngine;
}

}  // namespace

// OrbServices.cpp declares this function itself, so a change of the signature has to be made there
// too.
HRESULT CreateOrbProvider(const IID& AIID, void** AObject) {
  auto* object = new (std::nothrow) TOrbProviderObject;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(AIID, AObject);
  // Drops the reference held since creation: after a successful query the caller's is left, after
  // a failed one the object goes.
  object->Release();
  return hr;
}

}  // namespace orblink

extern "C" __attribute__((visibility("default"))) platform::HRESULT DllGetClassObject(
    const platform::CLSID& AClass, const platform::IID& AIID, void** AObject) {
  using namespace platform;
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  // An unknown class is refused here rather than by a factory that could not make it.
  if (!orblink::IsBridgeClass(AClass)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) orblink::TFactory(AClass);
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(AIID, AObject);
  factory->Release();
  return hr;
}

// S_FALSE keeps the library loaded while the module count is not zero.
extern "C" __attribute__((visibility("default"))) platform::HRESULT DllCanUnloadNow() {
  return platform::ComModuleCount() == 0 ? platform::S_OK : platform::S_FALSE;
}
