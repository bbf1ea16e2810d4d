/*
 * Answers class requests for a plug-in library and writes or removes its registration in the
 * current user's store. The server parses the type library text first, because a factory looks up
 * its coclass name there while it is constructed and then hands itself to the server.
 * GetClassObject finds the factory for a class, and that factory's CreateInstance makes the
 * object. Objects and locks share one counter, which CanUnloadNow tests. Registration and
 * unregistration walk the same factories and build the same key paths, so a change to one needs
 * the matching change in the other.
 */
#include "outside/clientfw/ComServ.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <new>

#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/TypeLib.h"

using namespace platform;

// Owns the factories added, so a factory pointer handed out by the server is valid only while the
// server lives.
struct TComServer::TImpl {
  TTypeLibrary Library;
  std::string ModulePath;
  std::vector<std::unique_ptr<TComObjectFactory>> Factories;
};

namespace {

const char kClasses[] = "Software\\Classes\\";

TRegValue Text(const std::string& AText) { return {TRegDataType::String, 0, AText, {}}; }

// Both parts are decimal, so 1 and 0 give "1.0"; the locale in the same key path is hexadecimal.
std::string VersionText(uint16_t AMajor, uint16_t AMinor) {
  return std::to_string(AMajor) + "." + std::to_string(AMinor);
}

// The (default) value of the key, "" when missing.
std::string DefaultValue(TRegistry& ARegistry, const std::string& AKey) {
  std::optional<TRegValue> value = ARegistry.ReadValue(AKey, "");
  return value ? value->Text : std::string();
}

// True when the path registered names the library's file (the same path, or
// another path of the same file).
bool IsThisFile(const std::string& ARegistered, const std::string& AModulePath) {
  // Two empty strings would pass the comparison below, and a missing registration would then count
  // as this file whenever the module path is unknown.
  if (ARegistered.empty() || AModulePath.empty()) return false;
  if (ARegistered == AModulePath) return true;
  // With an error code the call does not throw for a registered path whose file is gone; such a
  // path counts as another file.
  std::error_code error;
  return std::filesystem::equivalent(ARegistered, AModulePath, error) && !error;
}

}  // namespace

// ---------------------------------------------------------------------------
// TComObjectFactory

TComObjectFactory::TComObjectFactory(TComServer& AServer, const CLSID& AClassID)
    : FServer(AServer), FClassID(AClassID), FClassName(AServer.ClassName(AClassID)) {
  if (FClassName.empty())
    throw EClientError("Class " + GUIDToString(AClassID) + " is not in the type library");
  // The server owns the object from here on, although the derived part is not constructed yet. Add
  // may therefore only store the pointer, and a derived constructor must not throw afterwards, or
  // the server would keep a pointer to a destroyed factory.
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
uint32_t TComObjectFactory::Release() { return --FRefCount; }

HRESULT TComObjectFactory::CreateInstance(IUnknown* AOuter, const IID& AIID, void** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  if (AOuter) return CLASS_E_NOAGGREGATION;
  // No exception may leave through the COM interface, so each one becomes a result code here.
  try {
    IUnknown* object = NewObject(FServer.ObjectCount());
    const HRESULT result = object->QueryInterface(AIID, AObject);
    // Drops the reference NewObject gave. After a successful QueryInterface the count goes from 2
    // to 1 and the caller holds the object; after a refused one it goes from 1 to 0 and the object
    // is gone.
    object->Release();
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// A lock adds to the same counter as a live object: two objects and one lock make 3, and unloading
// is refused until all three are released. Each lock needs its own unlock.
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
  // The loader looks up which module contains the address, so the address must lie in the plug-in
  // itself, not in the framework. If the lookup fails the path stays empty, and RegisterServer
  // then refuses.
  Dl_info info{};
  if (dladdr(AModuleAddress, &info) && info.dli_fname) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::canonical(info.dli_fname, error);
    // Falls back to the loader's own name for the file when the path cannot be resolved.
    FImpl->ModulePath = error ? std::string(info.dli_fname) : path.string();
  }
}

TComServer::~TComServer() = default;

void TComServer::Add(TComObjectFactory* AFactory) { FImpl->Factories.emplace_back(AFactory); }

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
  // The first factory with the class identifier answers, so a second one added for the same class
  // is not reached.
  for (const auto& factory : FImpl->Factories)
    if (factory->ClassID() == AClassID) return factory->QueryInterface(AIID, AObject);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT TComServer::CanUnloadNow() const { return FObjectCount == 0 ? S_OK : S_FALSE; }

HRESULT TComServer::RegisterServer() {
  try {
    const TTypeLibrary& library = FImpl->Library;
    const std::string path = FImpl->ModulePath;
    // Checked before the first write, so an unknown path leaves the store untouched.
    if (path.empty()) throw EClientError("The library's file is not known");
    const std::string libID = GUIDToString(library.LibID);
    const std::string version = VersionText(library.MajorVersion, library.MinorVersion);
    char locale[16];
    // The locale is a key name in hexadecimal without prefix or padding: 1033 becomes "409".
    // UnregisterServer must format it the same way to find the key again.
    std::snprintf(locale, sizeof locale, "%x", library.Locale);
    TRegistry registry(THive::CurrentUser);
    // One operand has to be a std::string, since two character arrays cannot be joined with +.
    const std::string typeLibKey = kClasses + std::string("TypeLib\\") + libID + "\\" + version;
    registry.WriteValue(typeLibKey, "", Text(library.HelpString));
    registry.WriteValue(typeLibKey + "\\" + locale + "\\win32", "", Text(path));
    registry.WriteValue(typeLibKey + "\\FLAGS", "", Text("0"));
    registry.WriteValue(typeLibKey + "\\HELPDIR", "",
                        Text(std::filesystem::path(path).parent_path().string()));
    for (const auto& factory : FImpl->Factories) {
      const std::string classKey =
          kClasses + std::string("CLSID\\") + GUIDToString(factory->ClassID());
      registry.WriteValue(classKey, "", Text(factory->Description()));
      registry.WriteValue(classKey + "\\InprocServer32", "", Text(path));
      registry.WriteValue(classKey + "\\ProgID", "", Text(factory->ProgID()));
      registry.WriteValue(classKey + "\\TypeLib", "", Text(libID));
      registry.WriteValue(classKey + "\\Version", "", Text(version));
      const std::string progKey = kClasses + factory->ProgID();
      registry.WriteValue(progKey, "", Text(factory->Description()));
      registry.WriteValue(progKey + "\\CLSID", "", Text(GUIDToString(factory->ClassID())));
    }
    return S_OK;
  } catch (const std::exception& E) {
    FLastError = E.what();
    return E_FAIL;
  }
}

HRESULT TComServer::UnregisterServer() {
  try {
    const TTypeLibrary& library = FImpl->Library;
    TRegistry registry(THive::CurrentUser);
    // Another copy of the library may have registered the same classes
    // since: what names another file is that copy's and stays.
    for (const auto& factory : FImpl->Factories) {
      const std::string clsid = GUIDToString(factory->ClassID());
      const std::string classKey = kClasses + std::string("CLSID\\") + clsid;
      // A class registered by another file is skipped as a whole, its programmatic identifier's
      // key included.
      if (!IsThisFile(DefaultValue(registry, classKey + "\\InprocServer32"), FImpl->ModulePath))
        continue;
      registry.DeleteKey(classKey);
      const std::string progKey = kClasses + factory->ProgID();
      // The programmatic identifier may meanwhile point to a different class, so its key goes only
      // if it still holds this class's identifier.
      if (SameText(DefaultValue(registry, progKey + "\\CLSID"), clsid)) registry.DeleteKey(progKey);
    }
    const std::string libKey = kClasses + std::string("TypeLib\\") + GUIDToString(library.LibID);
    const std::string versionKey =
        libKey + "\\" + VersionText(library.MajorVersion, library.MinorVersion);
    char locale[16];
    std::snprintf(locale, sizeof locale, "%x", library.Locale);
    if (IsThisFile(DefaultValue(registry, versionKey + "\\" + locale + "\\win32"),
                   FImpl->ModulePath))
      registry.DeleteKey(versionKey);
    // Other versions share this key: with 1.0 removed and 1.1 still registered, a subkey remains
    // and the key stays.
    if (registry.KeyExists(libKey) && registry.SubKeys(libKey).empty() &&
        registry.ValueNames(libKey).empty())
      registry.DeleteKey(libKey);
    return S_OK;
  } catch (const std::exception& E) {
    FLastError = E.what();
    return E_FAIL;
  }
}
