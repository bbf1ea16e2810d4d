/*
 * Serves the classes of a component library in-process. A server parses the type library text and
 * finds its own file, then factories add themselves to it and are looked up by class identifier to
 * make objects. Objects and server locks share one counter, which decides whether the library may
 * be unloaded. Registration covers just the classes that have a factory, so the factories must be
 * added before it runs.
 */
#include "outside/clientfw/ComServ.h"

#include <dlfcn.h>

#include <filesystem>
#include <new>

#include "platform/ComRegistry.h"
#include "platform/Exceptions.h"
#include "platform/TypeLib.h"

using namespace platform;

struct TComServer::TImpl {
  TTypeLibrary Library;
  std::string ModulePath;
  std::vector<std::unique_ptr<TComObjectFactory>> Factories;
};

// ---------------------------------------------------------------------------
// TComObjectFactory

TComObjectFactory::TComObjectFactory(TComServer& AServer, const CLSID& AClassID)
    : FServer(AServer), FClassID(AClassID), FClassName(AServer.ClassName(AClassID)) {
  // Checked before Add: a throw after it would leave the server owning a factory whose memory is
  // already freed.
  if (FClassName.empty())
    throw EClientError("Class " + GUIDToString(AClassID) + " is not in the type library");
  FServer.Add(this);
}

TComObjectFactory::~TComObjectFactory() = default;

std::string TComObjectFactory::ProgID() const { return FServer.LibraryName() + "." + FClassName; }

HRESULT TComObjectFactory::QueryInterface(const IID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  if (AIID != IUnknown::kIID && AIID != IClassFactory::kIID) return E_NOINTERFACE;
  *AObject = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

uint32_t TComObjectFactory::AddRef() { return ++FRefCount; }
// Reaching zero deletes nothing, since the server's list owns the factory. References to a factory
// do not enter ObjectCount either; LockServer is what holds the library.
uint32_t TComObjectFactory::Release() { return --FRefCount; }

HRESULT TComObjectFactory::CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  if (AOuter) return CLASS_E_NOAGGREGATION;
  // No exception may cross the COM boundary, so each becomes a result code.
  try {
    IUnknown* object = NewObject(FServer.ObjectCount());
    const HRESULT result = object->QueryInterface(AIID, AObject);
    // Drops the reference NewObject gave. On success the count goes 1, 2, 1 and the caller holds
    // the only reference; when the interface is refused it goes 1, 0 and the object is gone.
    object->Release();
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// With one object and one lock alive the counter is 2, and CanUnloadNow answers S_FALSE until both
// are gone. Each lock needs its matching unlock.
HRESULT TComObjectFactory::LockServer(int32_t ALock) {
  if (ALock)
    ++FServer.ObjectCount();
  else
    --FServer.ObjectCount();
  return S_OK;
}

// ---------------------------------------------------------------------------
// TComServer

TComServer::TComServer(const char* ATypeLibText, const void* AModuleAddress)
    : FImpl(std::make_unique<TImpl>()) {
  try {
    FImpl->Library = ParseTypeLibrary(ATypeLibText);
  } catch (const Exception& E) {
    throw EClientError(E.Message);
  }
  Dl_info info{};
  // Asks the loader which file contains the address. The path is made absolute with links
  // resolved, or kept as the loader gave it when that fails; if the lookup itself fails it stays
  // empty and RegisterServer refuses.
  if (dladdr(AModuleAddress, &info) && info.dli_fname) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::canonical(info.dli_fname, error);
    FImpl->ModulePath = error ? std::string(info.dli_fname) : path.string();
  }
}

TComServer::~TComServer() = default;

void TComServer::Add(TComObjectFactory* AFactory) { FImpl->Factories.emplace_back(AFactory); }

// The pointers are borrowed and become invalid with the server.
std::vector<TComObjectFactory*> TComServer::Factories() const {
  std::vector<TComObjectFactory*> factories;
  for (const auto& factory : FImpl->Factories) factories.push_back(factory.get());
  return factories;
}

std::string TComServer::LibraryName() const { return FImpl->Library.Name; }

std::string TComServer::ClassName(const CLSID& AClassID) const {
  for (const TTypeLibClass& item : FImpl->Library.Classes)
    if (item.ClassID == AClassID) return item.Name;
  return "";
}

std::string TComServer::ModulePath() const { return FImpl->ModulePath; }

HRESULT TComServer::GetClassObject(const CLSID& AClassID, const IID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  // A class that is in the type library but has no factory is not available here.
  for (const auto& factory : FImpl->Factories)
    if (factory->ClassID() == AClassID) return factory->QueryInterface(AIID, AObject);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT TComServer::CanUnloadNow() const { return FObjectCount == 0 ? S_OK : S_FALSE; }

HRESULT TComServer::RegisterServer() {
  try {
    if (FImpl->ModulePath.empty()) throw EClientError("The library's file is not known");
    RegisterServerClasses(FImpl->Library, ClassIDs(), FImpl->ModulePath);
    return S_OK;
  } catch (const std::exception& E) {
    // Set on failure only; a later success leaves the old text, so read it only after E_FAIL.
    FLastError = E.what();
    return E_FAIL;
  }
}

HRESULT TComServer::UnregisterServer() {
  try {
    UnregisterServerClasses(FImpl->Library, ClassIDs(), FImpl->ModulePath);
    return S_OK;
  } catch (const std::exception& E) {
    FLastError = E.what();
    return E_FAIL;
  }
}

std::vector<CLSID> TComServer::ClassIDs() const {
  std::vector<CLSID> classes;
  for (const auto& factory : FImpl->Factories) classes.push_back(factory->ClassID());
  return classes;
}
