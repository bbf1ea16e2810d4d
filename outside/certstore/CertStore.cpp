// The certificate provider stand-in (certstore.dll): a component that gives
// the texts of a user's certificate for SSL, as a workstation's certificate
// store would, from a folder of PEM files:
//   <user>.pem   the user's certificate (with its chain)
//   <user>.key   its private key, possibly encrypted
//   <user>.pass  the key's password (optional; one line)
//   ca.pem       the authorities the server's certificate must come from
// The folder is $CERTSTORE_DIR, else $XDG_DATA_HOME/ClientUpdater/CertStore
// (~/.local/share when XDG_DATA_HOME is not set). Its class is created by the
// name "CertStore.CertificateProvider", which its DllRegisterServer registers
// in the registry store of the current user (DllUnregisterServer removes
// it). Built apart from the program: it includes the bridge's interface
// header and the platform's component registration alone.
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "contract/OrbLinkIntf.h"
#include "platform/ComRegistry.h"
#include "platform/DynamicLibrary.h"
#include "platform/TypeLib.h"

COMPONENT_TYPELIB(
    "library CertStore {0B7E2D44-6A1C-4F38-9E25-7C3D8B1A5F60} 1.0 0 "
    "\"Certificate store stand-in\"\n"
    "interface ICertificateProvider {DD63E950-4BA9-4BC8-8A00-6D50C1279CE4} custom\n"
    "coclass CertificateProvider {3F6B2C1A-8E4D-4B7A-9C2E-5D1F0A6B7C84} "
    "{DD63E950-4BA9-4BC8-8A00-6D50C1279CE4}\n");

namespace {

using namespace platform;
using OrbLink::ICertificateProvider;

constexpr CLSID CLSID_CertificateProvider = MakeGUID("{3F6B2C1A-8E4D-4B7A-9C2E-5D1F0A6B7C84}");

// The description of the last failed call per thread (a table: no storage of
// this library's in threads that never call it).
std::mutex errorsLock;
std::map<std::thread::id, std::string> lastErrors;

std::string StoreFolder() {
  if (const char* dir = std::getenv("CERTSTORE_DIR"); dir && *dir) return dir;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    return std::string(data) + "/ClientUpdater/CertStore";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/ClientUpdater/CertStore";
}

// A user name is one file name: nothing that leaves the folder.
bool SafeName(const std::string& AName) {
  return !AName.empty() && AName != "." && AName != ".." &&
         AName.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

class TCertificateProvider : public TComObject<ICertificateProvider, IErrorSource> {
 public:
  HRESULT GetCertificate(BSTR AUserName, BSTR* AText) override {
    return UserFile(AUserName, ".pem", true, AText);
  }
  HRESULT GetPrivateKey(BSTR AUserName, BSTR* AText) override {
    return UserFile(AUserName, ".key", true, AText);
  }
  HRESULT GetPrivateKeyPassword(BSTR AUserName, BSTR* AText) override {
    return UserFile(AUserName, ".pass", false, AText);
  }
  HRESULT GetCACertificates(BSTR* AText) override { return File("ca.pem", true, AText); }

  HRESULT GetErrorDescription(char16_t** AText) override {
    if (!AText) return E_POINTER;
    std::string text;
    {
      std::lock_guard<std::mutex> guard(errorsLock);
      text = std::move(lastErrors[std::this_thread::get_id()]);
      lastErrors.erase(std::this_thread::get_id());
    }
    *AText = text.empty() ? nullptr : SysAllocStringUtf8(text);
    return *AText ? S_OK : S_FALSE;
  }

 private:
  static HRESULT Fail(const std::string& AMessage) {
    std::lock_guard<std::mutex> guard(errorsLock);
    lastErrors[std::this_thread::get_id()] = AMessage;
    return E_FAIL;
  }
  HRESULT UserFile(BSTR AUserName, const char* AExtension, bool ARequired, BSTR* AText) {
    const std::string user = BstrToUtf8(AUserName);
    if (!SafeName(user)) return Fail("The user name \"" + user + "\" cannot name a certificate");
    return File(user + AExtension, ARequired, AText);
  }
  HRESULT File(const std::string& AName, bool ARequired, BSTR* AText) {
    if (!AText) return E_POINTER;
    *AText = nullptr;
    const std::string path = StoreFolder() + "/" + AName;
    std::ifstream file(path, std::ios::binary);
    std::string text;
    if (file) {
      std::ostringstream content;
      content << file.rdbuf();
      text = content.str();
    } else if (ARequired) {
      return Fail("The certificate store has no \"" + path + "\"");
    }
    if (!ARequired)  // a password is one line
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    *AText = SysAllocStringUtf8(text);
    return *AText ? S_OK : E_OUTOFMEMORY;
  }
};

class TFactory : public TComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) override {
    if (!AObject) return E_POINTER;
    *AObject = nullptr;
    if (AOuter) return CLASS_E_NOAGGREGATION;
    auto* provider = new (std::nothrow) TCertificateProvider;
    if (!provider) return E_OUTOFMEMORY;
    const HRESULT hr = provider->QueryInterface(AIID, AObject);
    provider->Release();
    return hr;
  }
  HRESULT LockServer(int32_t ALock) override {
    ALock ? ++ComModuleCount() : --ComModuleCount();
    return S_OK;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& AClass,
                                                                            const IID& AIID,
                                                                            void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  if (!(AClass == CLSID_CertificateProvider)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) TFactory;
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(AIID, AObject);
  factory->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return ComModuleCount() == 0 ? S_OK : S_FALSE;
}

namespace {

// Registers (or unregisters) the provider's class for this library's file.
HRESULT Registration(bool ARegister) {
  try {
    const std::string path = LibraryPathOf(reinterpret_cast<const void*>(&Registration));
    if (path.empty()) return E_UNEXPECTED;
    const TTypeLibrary library = ParseTypeLibrary(ComponentTypeLibText);
    if (ARegister)
      RegisterServerClasses(library, {CLSID_CertificateProvider}, path);
    else
      UnregisterServerClasses(library, {CLSID_CertificateProvider}, path);
    return S_OK;
  } catch (...) {
    return E_FAIL;  // nothing may leave an exported function
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return Registration(true);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return Registration(false);
}
