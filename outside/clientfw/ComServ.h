// The in-process server of a component library (a client plug-in): its
// class factories, the answers of its four exports, and its registration in
// the registry store of the current user.
//
// Registration writes the type library and the classes with a factory below
// Software\Classes of the current user, in the layout of
// platform/ComRegistry.h; unregistration removes only what names this file
// (another copy of the library may have registered the same classes since).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/clientfw/FwBase.h"
#include "platform/ComObj.h"

class TComServer;

// Makes objects of one class: a new object for every request.
class CLIENTFW_API TComObjectFactory : public platform::IClassFactory {
 public:
  // A factory of the class, registered with the server (which owns it).
  TComObjectFactory(TComServer& AServer, const platform::CLSID& AClassID);
  virtual ~TComObjectFactory();

  const platform::CLSID& ClassID() const { return FClassID; }
  // The coclass name from the type library.
  const std::string& ClassName() const { return FClassName; }
  // "<ClassName> Object".
  std::string Description() const { return FClassName + " Object"; }
  // "<library name>.<ClassName>".
  std::string ProgID() const;

  platform::HRESULT QueryInterface(const platform::IID& AIID, void** AObject) override;
  // The factory lives as long as its server; the count is kept for form only.
  uint32_t AddRef() override;
  uint32_t Release() override;
  platform::HRESULT CreateInstance(platform::IUnknown* AOuter, const platform::IID& AIID,
                                   void** AObject) override;
  platform::HRESULT LockServer(int32_t ALock) override;

 protected:
  // A new object with one reference, counted in ACount while it lives.
  virtual platform::IUnknown* NewObject(std::atomic<int32_t>& ACount) = 0;

 private:
  TComServer& FServer;
  platform::CLSID FClassID;
  std::string FClassName;
  std::atomic<uint32_t> FRefCount{0};
};

// An object of class T counted in its library's object count while it lives.
template <class T>
class TCountedObject final : public T {
 public:
  explicit TCountedObject(std::atomic<int32_t>& ACount) : FCount(ACount) { ++FCount; }

 protected:
  ~TCountedObject() override { --FCount; }

 private:
  std::atomic<int32_t>& FCount;
};

// The factory of an automation class T (a TClientObject descendant).
template <class T>
class TAutoObjectFactory final : public TComObjectFactory {
 public:
  using TComObjectFactory::TComObjectFactory;

 protected:
  platform::IUnknown* NewObject(std::atomic<int32_t>& ACount) override {
    T* object = new TCountedObject<T>(ACount);
    void* unknown = nullptr;
    object->QueryInterface(platform::IUnknown::kIID, &unknown);
    object->Release();
    return static_cast<platform::IUnknown*>(unknown);
  }
};

// The server of one component library. Create one, at load time, with the
// library's type library text and an address inside the library.
class CLIENTFW_API TComServer {
 public:
  // Fails with EClientError when the type library text does not parse.
  TComServer(const char* ATypeLibText, const void* AModuleAddress);
  ~TComServer();
  TComServer(const TComServer&) = delete;
  TComServer& operator=(const TComServer&) = delete;

  // Adds a factory of class T; the class must be a coclass of the library.
  template <class T>
  void AddAutoObjectFactory(const platform::CLSID& AClassID) {
    new TAutoObjectFactory<T>(*this, AClassID);
  }

  // DllGetClassObject: the factory of the class, or CLASS_E_CLASSNOTAVAILABLE.
  platform::HRESULT GetClassObject(const platform::CLSID& AClassID, const platform::IID& AIID,
                                   void** AObject);
  // DllCanUnloadNow: S_OK when no object and no lock is alive, else S_FALSE.
  platform::HRESULT CanUnloadNow() const;
  // DllRegisterServer and DllUnregisterServer (see the top of this file);
  // S_OK, or E_FAIL when the store refused (LastError says why).
  platform::HRESULT RegisterServer();
  platform::HRESULT UnregisterServer();
  // The text of the last failure of registration.
  const std::string& LastError() const { return FLastError; }

  // The library's name in its type library ("Payment").
  std::string LibraryName() const;
  // The coclass name of a class of the type library; "" when it has none.
  std::string ClassName(const platform::CLSID& AClassID) const;
  // The library's file (absolute path).
  std::string ModulePath() const;
  // The objects and locks alive.
  std::atomic<int32_t>& ObjectCount() { return FObjectCount; }
  // The factories in the order they were added.
  std::vector<TComObjectFactory*> Factories() const;

 private:
  friend class TComObjectFactory;
  void Add(TComObjectFactory* AFactory);
  // The classes of the factories, in their order.
  std::vector<platform::CLSID> ClassIDs() const;

  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::atomic<int32_t> FObjectCount{0};
  std::string FLastError;
};
