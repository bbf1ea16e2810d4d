// A stand-in of the CORBA bridge for the transport's tests: the bridge's
// classes (same identifiers, type library "FakeLink") and a certificate
// provider ("FakeLink.Certs"), which record every call in a journal instead
// of talking to a server. Built apart from the program, against the bridge's
// interface header alone. Exported for the tests:
//   const char* FakeBridgeJournal()        the calls so far, one per line
//   void FakeBridgeReset(int16_t cancel, int32_t withEx)
//       forget the journal; CancelJob answers cancel; the engine offers
//       ITransactEngineEx unless withEx is 0; no stall, replies as they come
//   void FakeBridgeStall(int32_t ms)
//       ProcessJobEx answers only after that long, and notes when it returns
//   void FakeBridgeReplySize(int32_t bytes)
//       ProcessJobEx answers a block of that many bytes (0: the task's bytes)
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "contract/OrbLinkIntf.h"
#include "platform/TypeLib.h"

// The Certs identifier here has to equal CLSID_Certs below, and the others the constants of the
// interface header, because DllGetClassObject compares against those constants.
COMPONENT_TYPELIB(
    "library FakeLink {9A0E6B31-5C2D-4E7F-8A91-B2C3D4E5F607} 1.0 0 \"Fake bridge\"\n"
    "coclass ORBProvider {DD4EDEFA-9DFF-4A53-993D-81DF64C1EBA9} "
    "{DEB23949-1C82-4F64-B16E-C4D4AE2EF84C}\n"
    "coclass SessionProvider {555CDEF4-EBEE-494B-859B-B98BE1B22021} "
    "{BB5A3643-D0D1-4BEB-A45E-13AB6FDB3E8F}\n"
    "coclass DataSetProvider {267B87D1-7FB2-4CF3-A652-873882BDF402} "
    "{045B5F7C-8761-4B67-A0CB-61E2D6394883}\n"
    "coclass TransactEngine {FF070A59-E236-4D80-8F2B-9F07BFFFAAD9} "
    "{2EEB7923-B34D-4B72-A99E-973DFAAC072D}\n"
    "coclass Certs {7D2E9F10-3B4C-4A5D-8E6F-0A1B2C3D4E5F} "
    "{DD63E950-4BA9-4BC8-8A00-6D50C1279CE4}\n");

namespace {

using namespace platform;
using namespace OrbLink;

// Declared here because the certificate provider belongs to this library alone; the other class
// identifiers come from the bridge's header.
constexpr CLSID CLSID_Certs = MakeGUID("{7D2E9F10-3B4C-4A5D-8E6F-0A1B2C3D4E5F}");

// Guards the journal and its copy, as calls may come from several threads at once.
std::mutex journalLock;
// The copy backs the pointer that FakeBridgeJournal hands out, so lines noted later can't move the
// text under the reader.
std::string journal, journalCopy;
VARIANT_BOOL cancelAnswer = VARIANT_TRUE;
bool withEx = true;
// Atomic because ProcessJobEx reads these two without taking the journal lock.
std::atomic<int32_t> stallMs{0};
std::atomic<int32_t> replySize{0};

// Adds one whole line under the lock, so lines of different threads don't mix. It returns S_OK so
// that a recorded method can end with it.
HRESULT Note(const std::string& ALine) {
  std::lock_guard<std::mutex> guard(journalLock);
  journal += ALine + "\n";
  return S_OK;
}

std::string Text(BSTR AText) { return BstrToUtf8(AText); }

// The caller owns the new string and frees it, as COM asks for out parameters.
HRESULT Put(const std::string& AText, BSTR* AOut) {
  *AOut = SysAllocStringUtf8(AText);
  return S_OK;
}

// Hands out a copy in task memory that the caller frees with CoTaskMemFree. An oversized block is
// refused before anything is allocated, with both out parameters left untouched.
HRESULT Block(const std::string& ABytes, int32_t* ASize, uint8_t** ABlock) {
  // The size goes out as a 32-bit count.
  if (ABytes.size() > static_cast<size_t>(INT32_MAX)) return E_INVALIDARG;
  *ABlock = static_cast<uint8_t*>(CoTaskMemAlloc(ABytes.size()));
  std::copy(ABytes.begin(), ABytes.end(), *ABlock);
  *ASize = static_cast<int32_t>(ABytes.size());
  return S_OK;
}

// Common part of the session, data set and engine objects. Setters write a journal line that
// starts with the object's name, while getters answer an empty or zero value whatever was set, so
// a test has to look in the journal and not read a property back.
template <class TIntf, class... TMore>
class TService : public TComObject<TIntf, TMore...> {
 public:
  explicit TService(const char* AName) : FName(AName) {}
  // Reporting no type information agrees with the refusals below: calls by name through IDispatch
  // don't work, only calls through the interfaces themselves.
  HRESULT GetTypeInfoCount(uint32_t* ACount) override { return *ACount = 0, S_OK; }
  HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, char16_t**, uint32_t, uint32_t, int32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(int32_t, const IID&, uint32_t, uint16_t, DISPPARAMS*, VARIANT*, void*,
                 uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT GetLocation(BSTR* AValue) override { return Put("", AValue); }
  HRESULT SetLocation(BSTR AValue) override { return Note(FName + ".Location=" + Text(AValue)); }
  HRESULT GetSessionID(int32_t* AValue) override { return *AValue = 0, S_OK; }
  HRESULT SetSessionID(int32_t AValue) override {
    return Note(FName + ".SessionID=" + std::to_string(AValue));
  }
  HRESULT GetCallTimeout(int32_t* AValue) override { return *AValue = 0, S_OK; }
  HRESULT SetCallTimeout(int32_t AValue) override {
    return Note(FName + ".CallTimeout=" + std::to_string(AValue));
  }
  HRESULT GetRetryCount(int32_t* AValue) override { return *AValue = 0, S_OK; }
  HRESULT SetRetryCount(int32_t AValue) override {
    return Note(FName + ".RetryCount=" + std::to_string(AValue));
  }

 protected:
  // Runs on the last Release, so the line shows when the client let go of the object, in order
  // with its other calls.
  ~TService() override { Note(FName + " released"); }
  // Answers for IService, which is a base of the main interface and not listed as an interface of
  // its own. The cast compiles only while there is a single IService base, which matters when
  // adding interfaces to TMore.
  void* ExtraQuery(const IID& AIID) override {
    return AIID == IService::kIID ? static_cast<IService*>(this) : nullptr;
  }
  std::string FName;
};

class TSession : public TService<ISessionProvider> {
 public:
  TSession() : TService("Session") {}
  HRESULT Execute(BSTR, BSTR*) override { return E_NOTIMPL; }
};

class TDataSet : public TService<IDataSetProvider> {
 public:
  TDataSet() : TService("DataSet") {}
  HRESULT Execute(BSTR, BSTR*) override { return E_NOTIMPL; }
  // The caller owns the variant and its string, and VariantClear releases both.
  HRESULT GetMetadata(BSTR AName, VARIANT* AResult) override {
    VariantInit(AResult);
    AResult->vt = VT_BSTR;
    AResult->bstrVal = SysAllocStringUtf8("<M/>");
    return Note("DataSet.GetMetadata(" + Text(AName) + ")");
  }
};

class TEngine : public TService<ITransactEngine, ITransactEngineEx> {
 public:
  TEngine() : TService("Engine") {}
  HRESULT ProcessJob(BSTR, BSTR*) override { return E_NOTIMPL; }
  // Each start answers the same number 17, whatever the task, so a test can expect it in later
  // calls.
  HRESULT StartJob(BSTR ATask, int32_t* AJob) override {
    *AJob = 17;
    return Note("Engine.StartJob(" + Text(ATask) + ")");
  }
  HRESULT FetchJob(int32_t, BSTR*) override { return E_NOTIMPL; }
  // Answers six elements: 1, 2, "Задача", 4, 5, "Шаг". Numbers are the index plus one and all
  // differ, so a decoder that swaps two fields shows up.
  HRESULT GetJobStatus(int32_t AJob, VARIANT* AStatus) override {
    VariantInit(AStatus);
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 6);
    auto* items = static_cast<VARIANT*>(array->pvData);
    for (int i = 0; i < 6; ++i) {
      if (i == 2 || i == 5) {
        items[i].vt = VT_BSTR;
        items[i].bstrVal = SysAllocStringUtf8(i == 2 ? "Задача" : "Шаг");
      } else {
        items[i].vt = VT_I4;
        items[i].lVal = i + 1;
      }
    }
    // The variant takes over the array, and clearing it frees the two strings as well.
    AStatus->vt = VT_ARRAY | VT_VARIANT;
    AStatus->parray = array;
    return Note("Engine.GetJobStatus(" + std::to_string(AJob) + ")");
  }
  // The answer is the one given to the last FakeBridgeReset, or true before the first.
  HRESULT CancelJob(int32_t AJob, VARIANT_BOOL* AResult) override {
    *AResult = cancelAnswer;
    return Note("Engine.CancelJob(" + std::to_string(AJob) + ")");
  }
  HRESULT ProcessJobEx(int32_t ASize, const uint8_t* ATask, int32_t* AReplySize,
                       uint8_t** AReply) override {
    // The length comes from ASize, since a packed task may hold zero bytes and isn't terminated.
    const std::string task(reinterpret_cast<const char*>(ATask), static_cast<size_t>(ASize));
    // Noted before the stall, so a test can see that the call has arrived while it is still
    // waiting. A task of the 8 bytes "abcdefgh" is noted as "8 bytes, abcdef".
    Note("Engine.ProcessJobEx(" + std::to_string(ASize) + " bytes, " + task.substr(0, 6) + ")");
    if (const int32_t stall = stallMs.load()) {
      // Sleeps without the journal lock, so other threads can go on recording. If "Engine
      // released" stood before the line below, the client would have dropped the object during its
      // call.
      std::this_thread::sleep_for(std::chrono::milliseconds(stall));
      Note(FName + ".ProcessJobEx returns");  // the object is still there
    }
    // Only the size of this block has a meaning; its bytes are not filled in. Zero or a negative
    // size leads to the echo below.
    if (const int32_t size = replySize.load(); size > 0) {
      *AReply = static_cast<uint8_t*>(CoTaskMemAlloc(static_cast<size_t>(size)));
      *AReplySize = size;
      return S_OK;
    }
    return Block(task, AReplySize, AReply);  // the bytes as they came, packed or not
  }
  // Job 17 gives the 10 bytes "fetched 17", so the reply shows which number was passed.
  HRESULT FetchJobEx(int32_t AJob, int32_t* AReplySize, uint8_t** AReply) override {
    Note("Engine.FetchJobEx(" + std::to_string(AJob) + ")");
    return Block("fetched " + std::to_string(AJob), AReplySize, AReply);
  }
  // With withEx off the engine hides its extended interface, and a client is left with
  // ITransactEngine, whose ProcessJob and FetchJob answer E_NOTIMPL. The flag is looked at on each
  // query, so a reset also changes the answer of an engine that already exists.
  HRESULT QueryInterface(const IID& AIID, void** AObject) override {
    if (AIID == ITransactEngineEx::kIID && !withEx) return *AObject = nullptr, E_NOINTERFACE;
    return TService::QueryInterface(AIID, AObject);
  }
};

// The provider and its SSL settings are one object, reached through two interfaces. The journal
// therefore shows whether the settings came before Initialize.
class TOrb : public TComObject<IORBProvider, IORBSSLSettings> {
 public:
  HRESULT GetMode(int32_t* AMode) override { return *AMode = 1, S_OK; }
  HRESULT Initialize(int32_t AMode) override {
    return Note("ORB.Initialize(" + std::to_string(AMode) + ")");
  }
  HRESULT GetUseSSL(VARIANT_BOOL* AValue) override { return *AValue = 0, S_OK; }
  // VARIANT_TRUE is -1, so switching SSL on is noted as "SSL.UseSSL=-1".
  HRESULT SetUseSSL(VARIANT_BOOL AValue) override {
    return Note("SSL.UseSSL=" + std::to_string(AValue));
  }
  HRESULT SetCertificate(BSTR AText) override { return Note("SSL.Certificate=" + Text(AText)); }
  HRESULT SetPrivateKey(BSTR AText) override { return Note("SSL.PrivateKey=" + Text(AText)); }
  HRESULT SetPrivateKeyPassword(BSTR AText) override {
    return Note("SSL.PrivateKeyPassword=" + Text(AText));
  }
  HRESULT SetCACertificates(BSTR AText) override {
    return Note("SSL.CACertificates=" + Text(AText));
  }

 protected:
  ~TOrb() override { Note("ORB released"); }
};

// Builds each text from the user's name: for "ann" the certificate is "cert of ann". These calls
// leave no line themselves; the texts appear in the journal once the client passes them on to
// TOrb.
class TCerts : public TComObject<ICertificateProvider> {
 public:
  HRESULT GetCertificate(BSTR AUser, BSTR* AText) override {
    return Put("cert of " + Text(AUser), AText);
  }
  HRESULT GetPrivateKey(BSTR AUser, BSTR* AText) override {
    return Put("key of " + Text(AUser), AText);
  }
  HRESULT GetPrivateKeyPassword(BSTR AUser, BSTR* AText) override {
    return Put("password of " + Text(AUser), AText);
  }
  HRESULT GetCACertificates(BSTR* AText) override { return Put("authorities", AText); }
};

// The object starts with one reference held here. QueryInterface adds the caller's, and Release
// gives up the first, so a refused interface destroys the object at once, leaving its "released"
// line if the class writes one.
template <class T>
HRESULT Make(const IID& AIID, void** AObject) {
  auto* object = new T;
  const HRESULT hr = object->QueryInterface(AIID, AObject);
  object->Release();
  return hr;
}

class TFactory : public TComObject<IClassFactory> {
 public:
  explicit TFactory(const CLSID& AClass) : FClass(AClass) {}
  // The outer object for aggregation is ignored. Certs is the fall-through, which holds because
  // DllGetClassObject lets through only the five known classes; a new class needs a line here,
  // there and in the type library.
  HRESULT CreateInstance(IUnknown*, const IID& AIID, void** AObject) override {
    if (FClass == CLSID_ORBProvider) return Make<TOrb>(AIID, AObject);
    if (FClass == CLSID_SessionProvider) return Make<TSession>(AIID, AObject);
    if (FClass == CLSID_DataSetProvider) return Make<TDataSet>(AIID, AObject);
    if (FClass == CLSID_TransactEngine) return Make<TEngine>(AIID, AObject);
    return Make<TCerts>(AIID, AObject);
  }
  HRESULT LockServer(int32_t) override { return S_OK; }

 private:
  CLSID FClass;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& AClass,
                                                                            const IID& AIID,
                                                                            void** AObject) {
  *AObject = nullptr;
  if (!(AClass == CLSID_ORBProvider || AClass == CLSID_SessionProvider ||
        AClass == CLSID_DataSetProvider || AClass == CLSID_TransactEngine || AClass == CLSID_Certs))
    return CLASS_E_CLASSNOTAVAILABLE;
  // The same counting as in Make: after Release the caller holds the only reference, or the
  // factory is gone.
  auto* factory = new TFactory(AClass);
  const HRESULT hr = factory->QueryInterface(AIID, AObject);
  factory->Release();
  return hr;
}

// Refuses unloading, so the journal and the exported functions stay valid after the last object is
// released.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

// The pointer stays good until the next call of this function, which overwrites the copy.
extern "C" __attribute__((visibility("default"))) const char* FakeBridgeJournal() {
  std::lock_guard<std::mutex> guard(journalLock);
  journalCopy = journal;
  return journalCopy.c_str();
}

// The cancel answer is passed on as given, so true should be sent as VARIANT_TRUE, which is -1.
// Objects still alive write their release into the new journal, so a test should let go of them
// first.
extern "C" __attribute__((visibility("default"))) void FakeBridgeReset(int16_t ACancel,
                                                                       int32_t AWithEx) {
  std::lock_guard<std::mutex> guard(journalLock);
  journal.clear();
  cancelAnswer = ACancel;
  withEx = AWithEx != 0;
  stallMs = 0;
  replySize = 0;
}

// Counts for calls that have not yet read the value; one already asleep keeps its old delay.
extern "C" __attribute__((visibility("default"))) void FakeBridgeStall(int32_t AMilliseconds) {
  stallMs = AMilliseconds;
}

extern "C" __attribute__((visibility("default"))) void FakeBridgeReplySize(int32_t ABytes) {
  replySize = ABytes;
}
