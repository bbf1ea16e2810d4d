/*
 * Carries a client object from Init to its last Release, with Safe turning the exceptions of the
 * bodies it runs into result codes and a kept text. Init stores the kernel, the parent and the
 * names and then calls InternalInit, where a derived class can make its window and attach it with
 * set_Form. Events leave through SendEvent to the sinks and handlers, and come in through
 * NotifyEvent, which passes them to the window. Show takes a reference on the object itself and
 * FormClosed gives it back through a posted call, so posted calls have to be run before a closed
 * object can go.
 */
#include "outside/clientfw/ClientObject.h"

#include <deque>

#include "outside/clientfw/ClientObjectFace.h"
#include "outside/clientfw/FwHost.h"
#include "outside/clientfw/ParamText.h"
#include "outside/clientfw/StdForm.h"
#include "platform/TextFold.h"

using namespace platform;
using namespace deskhost;

namespace {

constexpr HRESULT kAbort = MakeHResult(0x80004004u);

// A function-local static is built on first use, so PostCall works even from the initialization of
// another file's globals. An empty function means that no poster is set.
std::function<void(std::function<void()>)>& PosterSlot() {
  static std::function<void(std::function<void()>)> poster;
  return poster;
}

std::deque<std::function<void()>>& PostedCalls() {
  static std::deque<std::function<void()>> calls;
  return calls;
}

// For use inside Safe: the exception becomes E_FAIL with the text "Out of memory", and a null
// string is never handed out as a success.
BSTR NewBstr(const std::string& AText) {
  BSTR text = SysAllocStringUtf8(AText);
  if (!text) throw EClientError("Out of memory");
  return text;
}

}  // namespace

// The poster is looked up at each call. Procedures queued before a poster was set stay in the
// queue and still need ProcessPostedCalls.
void PostCall(std::function<void()> AProc) {
  if (PosterSlot())
    PosterSlot()(std::move(AProc));
  else
    PostedCalls().push_back(std::move(AProc));
}

void SetCallPoster(std::function<void(std::function<void()>)> APoster) {
  PosterSlot() = std::move(APoster);
}

// Each procedure is taken off the queue before it runs, so it may post others, and one that throws
// is not run again. Procedures posted meanwhile run in the same loop: one queued call that queues
// one more gives a result of 2.
int ProcessPostedCalls() {
  int count = 0;
  while (!PostedCalls().empty()) {
    std::function<void()> call = std::move(PostedCalls().front());
    PostedCalls().pop_front();
    call();
    ++count;
  }
  return count;
}

// Make reads FDefaultInterface through *this, so that field must stay declared before FFace. The
// face keeps only a reference to the object, which is still under construction here.
TClientObject::TClientObject(const IID& ADefaultInterface)
    : FDefaultInterface(ADefaultInterface), FFace(TClientObjectFace::Make(*this)) {}

// Members are destroyed in reverse order of declaration; without the explicit reset FChildren,
// FHandlers and FSinks would be gone while the window still exists.
TClientObject::~TClientObject() {
  // The window goes before the references it may still use.
  FForm.reset();
}

// Asks for a private IID that ExtraQuery answers with this, so the cast back from void* is exact.
// The reference gained by the query is dropped at once, which leaves only the caller's own
// reference to keep the result alive.
TClientObject* TClientObject::FromInterface(IUnknown* AObject) {
  if (!AObject) return nullptr;
  void* object = nullptr;
  if (Failed(AObject->QueryInterface(TClientObjectFace::kImplementationIID, &object)) || !object)
    return nullptr;
  auto* result = static_cast<TClientObject*>(object);
  result->Release();
  return result;
}

void* TClientObject::ExtraQuery(const IID& AIID) {
  // The cast names the path through IClientObject, which settles which base the IDispatch pointer
  // belongs to.
  if (AIID == IDispatch::kIID) return static_cast<IDispatch*>(static_cast<IClientObject*>(this));
  if (AIID == TClientObjectFace::kImplementationIID) return this;
  // The face forwards its reference count to this object, so its pointer is counted like any
  // other. FFace is null when no face exists for the default interface.
  if (AIID == FDefaultInterface && FFace) return FFace->Interface();
  return nullptr;
}

// Handlers are tried in order, so the abort comes first and leaves no text behind. A success does
// not touch FLastError: an earlier text stays until it is read or replaced.
HRESULT TClientObject::Safe(const std::function<void()>& ABody) {
  try {
    ABody();
    return S_OK;
  } catch (const EClientAbort&) {
    FLastError.clear();
    return kAbort;
  } catch (const std::exception& E) {
    FLastError = E.what();
    return E_FAIL;
  } catch (...) {
    FLastError = "Unknown error";
    return E_UNEXPECTED;
  }
}

// Reading uses the text up: a second call answers S_FALSE. It works without Safe, which would
// write a new text into the field being read.
HRESULT TClientObject::GetErrorDescription(char16_t** AText) {
  if (!AText) return E_POINTER;
  *AText = nullptr;
  if (FLastError.empty()) return S_FALSE;
  *AText = SysAllocStringUtf8(FLastError);
  FLastError.clear();
  return *AText ? S_OK : E_OUTOFMEMORY;
}

std::string TClientObject::ParamValue(const std::string& AName) const {
  return ::ParamTextValue(FParams, AName);
}

std::string TClientObject::Caption() const { return FForm ? FForm->Caption() : FCaption; }

// The callback may capture this unguarded because the object owns the window. A null argument just
// removes the present window.
void TClientObject::set_Form(std::unique_ptr<TStdForm> AForm) {
  FForm = std::move(AForm);
  if (!FForm) return;
  FForm->SetObj(this);
  FForm->OnClosed = [this] { FormClosed(); };
}

// The window is still inside its closing code here, and an immediate Release could destroy both it
// and this object. The flag is cleared first, so a second close does not release twice.
void TClientObject::FormClosed() {
  if (!FHoldsItself) return;
  FHoldsItself = false;
  PostCall([this] { Release(); });
}

// Works on copies of both lists, which hold their own references, so a receiver may remove itself
// or others during the call. Every receiver is asked even after one has processed the event, but a
// failing one ends the round with an exception and the rest hear nothing.
bool TClientObject::SendEvent(int32_t AEventCode, const VARIANT& AData) {
  bool processed = false;
  const auto sinks = FSinks;
  const auto handlers = FHandlers;
  for (const auto& sink : sinks) {
    VARIANT_BOOL done = VARIANT_FALSE;
    if (Failed(sink->NotifyEvent(this, AEventCode, &AData, &done)))
      throw EClientError(ComErrorDescription(sink.Get()));
    processed = processed || done != VARIANT_FALSE;
  }
  for (const auto& handler : handlers) {
    VARIANT_BOOL done = VARIANT_FALSE;
    if (Failed(handler->NotifyEvent(this, AEventCode, &AData, &done)))
      throw EClientError(ComErrorDescription(handler.Get()));
    processed = processed || done != VARIANT_FALSE;
  }
  return processed;
}

std::string TClientObject::GetReferenceName() { return ""; }
std::string TClientObject::GetParams() { return ""; }
void TClientObject::InternalInit() {}

void TClientObject::DoNotifyEvent(IClientObject* Sender, int32_t EventCode, const VARIANT& Data,
                                  bool& Processed) {
  // Without a window Processed keeps the value it came in with.
  if (FForm) FForm->NotifyEvent(Sender, EventCode, Data, Processed);
}

std::string TClientObject::GetDocumentXML() { throw EClientError("The object is no document"); }
int64_t TClientObject::GetDocumentID() { throw EClientError("The object is no document"); }
std::string TClientObject::GetFieldValues(const std::string&) {
  throw EClientError("The object is no reference");
}
HRESULT TClientObject::Process(const VARIANT*, const VARIANT*, const VARIANT*, BSTR*,
                               VARIANT_BOOL*) {
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// IClientObject

HRESULT TClientObject::NotifyEvent(IClientObject* Sender, int32_t EventCode, const VARIANT* Data,
                                   VARIANT_BOOL* Processed) {
  return Safe([&] {
    VARIANT empty;
    VariantInit(&empty);
    // Starts from the caller's value, so an event already marked as processed stays so unless
    // DoNotifyEvent resets it.
    bool processed = Processed && *Processed != VARIANT_FALSE;
    DoNotifyEvent(Sender, EventCode, Data ? *Data : empty, processed);
    if (Processed) *Processed = processed ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT TClientObject::RegisterProducer(IClientObject* AProducer) {
  return Safe([&] {
    if (AProducer) FProducers.emplace_back(AProducer);
  });
}

// Compares interface pointers, so pass the same pointer that was registered. All its duplicates go
// at once.
HRESULT TClientObject::UnRegisterProducer(IClientObject* AProducer) {
  return Safe([&] {
    std::erase_if(FProducers, [&](const auto& item) { return item.Get() == AProducer; });
  });
}

// The fields are filled before InternalInit because overrides may read them. If InternalInit
// throws, they keep the new values.
HRESULT TClientObject::Init(ILocalKernel* AKernel, IClientObject* AParent, BSTR AObjName,
                            BSTR AName, BSTR AParams) {
  return Safe([&] {
    FKernel = TComPtr<ILocalKernel>(AKernel);
    FParent = TComPtr<IClientObject>(AParent);
    FObjName = BstrToUtf8(AObjName);
    FName = BstrToUtf8(AName);
    FParams = BstrToUtf8(AParams);
    InternalInit();
  });
}

HRESULT TClientObject::Get_Visible(VARIANT_BOOL* Value) {
  if (!Value) return E_POINTER;
  *Value = FForm && FForm->Visible() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT TClientObject::Get_Children(BSTR AName, IClientObject** Value) {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  // Keys are case-folded here and in Set_Children, so "Orders" and "ORDERS" name one child. An
  // unknown name is no failure: the result is S_OK with null.
  auto found = FChildren.find(FoldCase(BstrToUtf8(AName)));
  if (found != FChildren.end()) *Value = TComPtr<IClientObject>(found->second).Detach();
  return S_OK;
}

HRESULT TClientObject::Set_Children(BSTR AName, IClientObject* Value) {
  return Safe([&] {
    const std::string key = FoldCase(BstrToUtf8(AName));
    if (Value)
      FChildren[key] = TComPtr<IClientObject>(Value);
    else
      FChildren.erase(key);
  });
}

HRESULT TClientObject::Get_Caption(BSTR* Value) {
  if (!Value) return E_POINTER;
  return Safe([&] { *Value = NewBstr(Caption()); });
}

HRESULT TClientObject::Set_Caption(BSTR Value) {
  return Safe([&] {
    FCaption = BstrToUtf8(Value);
    if (FForm) FForm->SetCaption(FCaption);
  });
}

HRESULT TClientObject::Show() {
  return Safe([&] {
    if (!FForm) return;
    // One self-reference is enough, so a repeated Show adds none. It is taken before the window
    // appears, so that a close during Show already finds it.
    if (!FHoldsItself && !FForm->Visible()) {
      AddRef();
      FHoldsItself = true;
    }
    FForm->Show();
  });
}

HRESULT TClientObject::Close(VARIANT_BOOL AForce) {
  return Safe([&] {
    if (FForm) FForm->Close(AForce != VARIANT_FALSE);
  });
}

HRESULT TClientObject::Get_Application(ILocalKernel** Value) {
  if (!Value) return E_POINTER;
  *Value = TComPtr<ILocalKernel>(FKernel).Detach();
  return S_OK;
}

HRESULT TClientObject::Get_Parent(IClientObject** Value) {
  if (!Value) return E_POINTER;
  *Value = TComPtr<IClientObject>(FParent).Detach();
  return S_OK;
}

HRESULT TClientObject::CloseQuery(VARIANT_BOOL AForce, VARIANT_BOOL* ACanClose) {
  if (!ACanClose) return E_POINTER;
  return Safe([&] {
    // The window is asked only when the close is not forced and a window exists; otherwise the
    // answer is yes.
    const bool can = AForce != VARIANT_FALSE || !FForm || FForm->CloseQuery();
    *ACanClose = can ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

// A sink added twice is notified twice, and one DeleteNotifySink removes both entries.
HRESULT TClientObject::AddNotifySink(INotifySink* ASink) {
  return Safe([&] {
    if (!ASink) throw EClientError("No notify sink given");
    FSinks.emplace_back(ASink);
  });
}

HRESULT TClientObject::DeleteNotifySink(INotifySink* ASink) {
  return Safe(
      [&] { std::erase_if(FSinks, [&](const auto& item) { return item.Get() == ASink; }); });
}

HRESULT TClientObject::DispatchEvent(int32_t AEventCode, const VARIANT* AData,
                                     VARIANT_BOOL* AProcessed) {
  return Safe([&] {
    VARIANT empty;
    VariantInit(&empty);
    const bool processed = SendEvent(AEventCode, AData ? *AData : empty);
    if (AProcessed) *AProcessed = processed ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT TClientObject::GetChildNames(BSTR* Value) {
  if (!Value) return E_POINTER;
  return Safe([&] {
    std::string names;
    // Goes in order of the folded keys but lists each child's own name, which may differ from its
    // key; the key stands in when Get_Name fails. Children named A and B give "A\r\nB\r\n".
    for (const auto& [key, child] : FChildren) {
      BSTR name = nullptr;
      std::string text = key;
      if (Succeeded(child->Get_Name(&name))) text = BstrToUtf8(name);
      SysFreeString(name);
      names += text + "\r\n";
    }
    *Value = NewBstr(names);
  });
}

HRESULT TClientObject::Get_Name(BSTR* Value) {
  if (!Value) return E_POINTER;
  return Safe([&] { *Value = NewBstr(FName); });
}

HRESULT TClientObject::Set_Name(BSTR Value) {
  return Safe([&] { FName = BstrToUtf8(Value); });
}

// Does not set FHoldsItself, so the caller's reference must last through the modal run.
HRESULT TClientObject::ShowModal(CURRENCY* AResult) {
  if (!AResult) return E_POINTER;
  *AResult = 0;
  return Safe([&] {
    if (!FForm) throw EClientError("The object has no window");
    *AResult = static_cast<CURRENCY>(FForm->ShowModal()) * kCurrencyOne;
  });
}

HRESULT TClientObject::Get_ObjName(BSTR* Value) {
  if (!Value) return E_POINTER;
  return Safe([&] { *Value = NewBstr(FObjName); });
}

HRESULT TClientObject::Set_ObjName(BSTR Value) {
  return Safe([&] { FObjName = BstrToUtf8(Value); });
}

HRESULT TClientObject::AddNotifyHandler(IClientObject* AHandler) {
  return Safe([&] {
    if (!AHandler) throw EClientError("No notify handler given");
    FHandlers.emplace_back(AHandler);
  });
}

HRESULT TClientObject::DeleteNotifyHandler(IClientObject* AHandler) {
  return Safe(
      [&] { std::erase_if(FHandlers, [&](const auto& item) { return item.Get() == AHandler; }); });
}

// The result code itself is not carried into the exception. With no description and AWhat "Init"
// the message is "Init failed".
void CheckComCall(platform::HRESULT AResult, platform::IUnknown* AObject, const char* AWhat) {
  if (platform::Succeeded(AResult)) return;
  std::string text = platform::ComErrorDescription(AObject);
  if (text.empty()) text = std::string(AWhat) + " failed";
  throw EClientError(text);
}
