// The kinds' interfaces of client objects and their late binding.
#include "outside/clientfw/ClientObjectFace.h"

#include <cstring>

#include "outside/clientfw/StdForm.h"

using namespace platform;
using namespace deskhost;

namespace {

// Answers TIntf (an interface derived from IClientObject) for AOuter: every
// IClientObject member goes to the outer object, and so do the reference
// count and interface queries.
template <class TIntf>
class TFace : public TIntf, public TClientObjectFace {
 public:
  // The reference is not counted: the outer object owns this face, and a counted one would keep
  // both alive for good.
  explicit TFace(TClientObject& AOuter) : FOuter(AOuter) {}
  // TFace has two bases, so the conversion to void* must start from the TIntf part; a caller will
  // use the address as a TIntf pointer.
  void* Interface() override { return static_cast<TIntf*>(this); }

  // All queries are answered by the outer object, so the face and the object count as one COM
  // identity, and any interface can be reached from either.
  HRESULT QueryInterface(const IID& AIID, void** AObject) override {
    return FOuter.QueryInterface(AIID, AObject);
  }
  // A client that holds only the face thereby keeps the outer object alive. The face is never
  // deleted by its own count; it goes with the object's FFace.
  uint32_t AddRef() override { return FOuter.AddRef(); }
  uint32_t Release() override { return FOuter.Release(); }
  // From here on each member just forwards. A failure is therefore recorded in the outer object,
  // where a query for IErrorSource through this face finds it.
  HRESULT GetTypeInfoCount(uint32_t* A) override { return FOuter.GetTypeInfoCount(A); }
  HRESULT GetTypeInfo(uint32_t A, uint32_t B, void** C) override {
    return FOuter.GetTypeInfo(A, B, C);
  }
  HRESULT GetIDsOfNames(const IID& A, char16_t** B, uint32_t C, uint32_t D, int32_t* E) override {
    return FOuter.GetIDsOfNames(A, B, C, D, E);
  }
  HRESULT Invoke(int32_t A, const IID& B, uint32_t C, uint16_t D, DISPPARAMS* E, VARIANT* F,
                 void* G, uint32_t* H) override {
    return FOuter.Invoke(A, B, C, D, E, F, G, H);
  }
  HRESULT NotifyEvent(IClientObject* A, int32_t B, const VARIANT* C, VARIANT_BOOL* D) override {
    return FOuter.NotifyEvent(A, B, C, D);
  }
  HRESULT RegisterProducer(IClientObject* A) override { return FOuter.RegisterProducer(A); }
  HRESULT UnRegisterProducer(IClientObject* A) override { return FOuter.UnRegisterProducer(A); }
  HRESULT Init(ILocalKernel* A, IClientObject* B, BSTR C, BSTR D, BSTR E) override {
    return FOuter.Init(A, B, C, D, E);
  }
  HRESULT Get_Visible(VARIANT_BOOL* A) override { return FOuter.Get_Visible(A); }
  HRESULT Get_Children(BSTR A, IClientObject** B) override { return FOuter.Get_Children(A, B); }
  HRESULT Set_Children(BSTR A, IClientObject* B) override { return FOuter.Set_Children(A, B); }
  HRESULT Get_Caption(BSTR* A) override { return FOuter.Get_Caption(A); }
  HRESULT Set_Caption(BSTR A) override { return FOuter.Set_Caption(A); }
  HRESULT Show() override { return FOuter.Show(); }
  HRESULT Close(VARIANT_BOOL A) override { return FOuter.Close(A); }
  HRESULT Get_Application(ILocalKernel** A) override { return FOuter.Get_Application(A); }
  HRESULT Get_Parent(IClientObject** A) override { return FOuter.Get_Parent(A); }
  HRESULT CloseQuery(VARIANT_BOOL A, VARIANT_BOOL* B) override { return FOuter.CloseQuery(A, B); }
  HRESULT AddNotifySink(INotifySink* A) override { return FOuter.AddNotifySink(A); }
  HRESULT DeleteNotifySink(INotifySink* A) override { return FOuter.DeleteNotifySink(A); }
  HRESULT DispatchEvent(int32_t A, const VARIANT* B, VARIANT_BOOL* C) override {
    return FOuter.DispatchEvent(A, B, C);
  }
  HRESULT GetChildNames(BSTR* A) override { return FOuter.GetChildNames(A); }
  HRESULT Get_Name(BSTR* A) override { return FOuter.Get_Name(A); }
  HRESULT Set_Name(BSTR A) override { return FOuter.Set_Name(A); }
  HRESULT ShowModal(CURRENCY* A) override { return FOuter.ShowModal(A); }
  HRESULT Get_ObjName(BSTR* A) override { return FOuter.Get_ObjName(A); }
  HRESULT Set_ObjName(BSTR A) override { return FOuter.Set_ObjName(A); }
  HRESULT AddNotifyHandler(IClientObject* A) override { return FOuter.AddNotifyHandler(A); }
  HRESULT DeleteNotifyHandler(IClientObject* A) override { return FOuter.DeleteNotifyHandler(A); }

 protected:
  // Valid for the whole life of the face, since the outer object destroys the face along with its
  // own members.
  TClientObject& FOuter;
};

// The document getters of TClientObject are protected and friendship is not inherited, so this
// class reaches them through helpers of TClientObjectFace, the declared friend.
class TDocumentFace : public TFace<IClientDocument> {
 public:
  using TFace::TFace;
  HRESULT Get_DocumentXML(BSTR* Value) override {
    if (!Value) return E_POINTER;
    *Value = nullptr;
    // The result was set to null above, so a getter that throws, as the base class's does, leaves
    // the caller no stale pointer.
    return Safe(FOuter, [&] {
      *Value = SysAllocStringUtf8(DocumentXML(FOuter));
      if (!*Value) throw EClientError("Out of memory");
    });
  }
  HRESULT Get_DocumentID(int64_t* Value) override {
    if (!Value) return E_POINTER;
    return Safe(FOuter, [&] { *Value = DocumentID(FOuter); });
  }
};

// Adds the one member that references have beyond IClientObject; the values leave as a single text
// in a VARIANT.
class TReferenceFace : public TFace<IClientReference> {
 public:
  using TFace::TFace;
  HRESULT Get_FieldValues(BSTR AFieldName, VARIANT* Value) override {
    if (!Value) return E_POINTER;
    VariantInit(Value);
    return Safe(FOuter, [&] {
      // The text is made before the VARIANT is touched. If the getter or the allocation fails, the
      // caller still holds the empty value set above.
      BSTR text = SysAllocStringUtf8(FieldValues(FOuter, BstrToUtf8(AFieldName)));
      if (!text) throw EClientError("Out of memory");
      Value->vt = VT_BSTR;
      Value->bstrVal = text;
    });
  }
};

class TProcessorFace : public TFace<IProcessor> {
 public:
  using TFace::TFace;
  HRESULT Process(const VARIANT* P1, const VARIANT* P2, const VARIANT* P3, BSTR* AResult,
                  VARIANT_BOOL* AOK) override {
    // The qualification is needed: this Process hides the helper of the same name in
    // TClientObjectFace.
    return TClientObjectFace::Process(FOuter, P1, P2, P3, AResult, AOK);
  }
};

}  // namespace

// Runs inside the constructor of TClientObject, so it may use only what is already initialized
// there, namely FDefaultInterface. A module needs no members of its own and gets the plain TFace.
// With a null result ExtraQuery offers no interface for the kind.
std::unique_ptr<TClientObjectFace> TClientObjectFace::Make(TClientObject& AOuter) {
  const IID& kind = AOuter.FDefaultInterface;
  if (kind == IClientModule::kIID) return std::make_unique<TFace<IClientModule>>(AOuter);
  if (kind == IClientDocument::kIID) return std::make_unique<TDocumentFace>(AOuter);
  if (kind == IClientReference::kIID) return std::make_unique<TReferenceFace>(AOuter);
  if (kind == IProcessor::kIID) return std::make_unique<TProcessorFace>(AOuter);
  return nullptr;  // IClientObject itself: no other interface
}

// ---------------------------------------------------------------------------
// Late binding

namespace {

// The numbers run from 1 for Caption to 12 for FieldValues. Zero is left out because COM reserves
// it for the default member. Callers may keep an identifier after GetIDsOfNames, so add new
// members at the end.
enum TMember : int32_t {
  dispCaption = 1,
  dispName,
  dispObjName,
  dispVisible,
  dispShow,
  dispClose,
  dispShowModal,
  dispGetChildNames,
  dispDispatchEvent,
  dispDocumentXML,
  dispDocumentID,
  dispFieldValues,
};

struct TMemberName {
  const char* Name;
  int32_t DispId;
};

// Ties the names to the identifiers. A new member needs an entry here, a value in TMember and a
// case in InvokeProperty or InvokeMethod; without the case Invoke answers DISP_E_MEMBERNOTFOUND.
const TMemberName kMembers[] = {
    {"Caption", dispCaption},
    {"Name", dispName},
    {"ObjName", dispObjName},
    {"Visible", dispVisible},
    {"Show", dispShow},
    {"Close", dispClose},
    {"ShowModal", dispShowModal},
    {"GetChildNames", dispGetChildNames},
    {"DispatchEvent", dispDispatchEvent},
    {"DocumentXML", dispDocumentXML},
    {"DocumentID", dispDocumentID},
    {"FieldValues", dispFieldValues},
};

// The argument at position AIndex (first = 0) of the call.
const VARIANT* Argument(const DISPPARAMS* AParams, uint32_t AIndex) {
  // Automation passes arguments in reverse order. For DispatchEvent(5, data) cArgs is 2, so
  // position 0 reads rgvarg[1], the 5, and position 1 reads rgvarg[0], the data.
  if (!AParams || AIndex >= AParams->cArgs) return nullptr;
  return &AParams->rgvarg[AParams->cArgs - 1 - AIndex];
}

// Nothing is converted: a number is refused just like a missing argument.
std::string TextArgument(const VARIANT* AValue) {
  if (!AValue || AValue->vt != VT_BSTR) throw EClientConvertError("Type mismatch");
  return BstrToUtf8(AValue->bstrVal);
}

// Takes signed integers of 16, 32 and 64 bits and Booleans; other types, by-reference values among
// them, are refused. VARIANT_TRUE is stored as -1, so Booleans are brought to 0 or 1 first.
int64_t IntegerArgument(const VARIANT* AValue) {
  if (!AValue) throw EClientConvertError("Type mismatch");
  switch (AValue->vt) {
    case VT_I2:
      return AValue->iVal;
    case VT_I4:
      return AValue->lVal;
    case VT_I8:
      return AValue->llVal;
    case VT_BOOL:
      return AValue->boolVal != VARIANT_FALSE ? 1 : 0;
    default:
      throw EClientConvertError("Type mismatch");
  }
}

// A null AResult means that the caller wants no value. The string passes to the caller, who frees
// it with the VARIANT.
void SetText(VARIANT* AResult, const std::string& AText) {
  if (!AResult) return;
  AResult->vt = VT_BSTR;
  AResult->bstrVal = SysAllocStringUtf8(AText);
}

void SetBool(VARIANT* AResult, bool AValue) {
  if (!AResult) return;
  AResult->vt = VT_BOOL;
  AResult->boolVal = AValue ? VARIANT_TRUE : VARIANT_FALSE;
}

// Takes the BSTR an out parameter received (freeing it) as UTF-8.
std::string TakeText(BSTR AText) {
  // The text is copied before the string is freed; a null string may be passed to SysFreeString.
  std::string text = BstrToUtf8(AText);
  SysFreeString(AText);
  return text;
}

}  // namespace

// A count of 0 tells automation clients that there is no type information to ask for.
HRESULT TClientObject::GetTypeInfoCount(uint32_t* ACount) {
  if (!ACount) return E_POINTER;
  *ACount = 0;
  return S_OK;
}

HRESULT TClientObject::GetTypeInfo(uint32_t, uint32_t, void** ATypeInfo) {
  if (ATypeInfo) *ATypeInfo = nullptr;
  return E_NOTIMPL;
}

// Looks up only the first name. Any further names would be those of named arguments, which are not
// supported: their identifiers stay -1 and the call answers DISP_E_UNKNOWNNAME, although the
// member's own identifier is filled in.
HRESULT TClientObject::GetIDsOfNames(const IID&, char16_t** ANames, uint32_t ACount, uint32_t,
                                     int32_t* ADispIds) {
  if (!ANames || !ADispIds || ACount == 0) return E_INVALIDARG;
  for (uint32_t i = 0; i < ACount; ++i) ADispIds[i] = -1;
  const std::string name = BstrToUtf8(ANames[0]);
  for (const TMemberName& member : kMembers)
    if (SameText(name, member.Name)) {
      ADispIds[0] = member.DispId;
      return ACount == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  return DISP_E_UNKNOWNNAME;
}

// Failures are reported by the result code and the text kept by Safe; AExceptionInfo and
// AArgumentError are not filled.
HRESULT TClientObject::Invoke(int32_t ADispId, const IID&, uint32_t, uint16_t AFlags,
                              DISPPARAMS* AParams, VARIANT* AResult, void*, uint32_t*) {
  if (AResult) VariantInit(AResult);
  // Kept apart from the result of Safe, so an unknown identifier is told from a member that
  // failed. It raises no exception and so leaves no error text.
  HRESULT found = DISP_E_MEMBERNOTFOUND;
  const HRESULT hr = Safe([&] {
    if (InvokeMember(ADispId, AFlags, AParams, AResult)) found = S_OK;
  });
  if (Failed(hr)) return hr;
  return found;
}

namespace {

// A null AParams counts as no arguments. Both limits are included: Close passes 0 and 1, so it
// runs with or without its argument.
void ExpectCount(const DISPPARAMS* AParams, uint32_t AMin, uint32_t AMax) {
  const uint32_t count = AParams ? AParams->cArgs : 0;
  if (count < AMin || count > AMax) throw EClientError("Invalid number of parameters");
}

}  // namespace

// Each part returns false for an identifier it does not know, so the methods are tried only when
// no property matched. AFlags is not passed on: a method runs whatever the kind of access asked
// for.
bool TClientObject::InvokeMember(int32_t ADispId, uint16_t AFlags, DISPPARAMS* AParams,
                                 VARIANT* AResult) {
  return InvokeProperty(ADispId, AFlags, AParams, AResult) ||
         InvokeMethod(ADispId, AParams, AResult);
}

bool TClientObject::InvokeProperty(int32_t ADispId, uint16_t AFlags, DISPPARAMS* AParams,
                                   VARIANT* AResult) {
  switch (ADispId) {
    case dispCaption:
    case dispName:
    case dispObjName: {
      // Chooses the field by identifier, so that the three text properties share one path for
      // reading and writing.
      std::string& field = ADispId == dispCaption ? FCaption
                           : ADispId == dispName  ? FName
                                                  : FObjName;
      if ((AFlags & DISPATCH_PROPERTYPUT) != 0) {
        ExpectCount(AParams, 1, 1);
        field = TextArgument(Argument(AParams, 0));
        // The window keeps a caption of its own, which Caption() prefers, so a new text must be
        // passed on or a later read would still give the old one.
        if (ADispId == dispCaption && FForm) FForm->SetCaption(field);
      } else {
        ExpectCount(AParams, 0, 0);
        SetText(AResult, ADispId == dispCaption ? Caption() : field);
      }
      return true;
    }
    case dispVisible:
      // Also keeps the property read-only: an attempt to set it brings one argument and is
      // refused.
      ExpectCount(AParams, 0, 0);
      SetBool(AResult, FForm && FForm->Visible());
      return true;
    case dispDocumentXML:
      ExpectCount(AParams, 0, 0);
      SetText(AResult, GetDocumentXML());
      return true;
    case dispDocumentID:
      ExpectCount(AParams, 0, 0);
      // The identifier is fetched only when the caller wants a result.
      if (AResult) {
        AResult->vt = VT_I8;
        AResult->llVal = GetDocumentID();
      }
      return true;
    case dispFieldValues:
      // The field name is an argument of the property, so one is expected even for reading.
      ExpectCount(AParams, 1, 1);
      SetText(AResult, GetFieldValues(TextArgument(Argument(AParams, 0))));
      return true;
    default:
      return false;
  }
}

bool TClientObject::InvokeMethod(int32_t ADispId, DISPPARAMS* AParams, VARIANT* AResult) {
  const uint32_t count = AParams ? AParams->cArgs : 0;
  switch (ADispId) {
    case dispShow:
      ExpectCount(AParams, 0, 0);
      // Show has caught its own exception and returned a code. It is thrown again with the kept
      // text so that Invoke fails too.
      if (Failed(Show())) throw EClientError(FLastError);
      return true;
    case dispClose:
      ExpectCount(AParams, 0, 1);
      // The argument is read only when it was given, so a plain Close() is not forced. Close(True)
      // arrives as a Boolean, becomes 1 and forces the close.
      if (FForm) FForm->Close(count == 1 && IntegerArgument(Argument(AParams, 0)) != 0);
      return true;
    case dispShowModal: {
      ExpectCount(AParams, 0, 0);
      if (!FForm) throw EClientError("The object has no window");
      const int result = FForm->ShowModal();
      if (AResult) {
        AResult->vt = VT_CY;
        // Automation currency is an integer count of ten-thousandths, so a modal result of 2
        // leaves as 20000.
        AResult->cyVal = static_cast<int64_t>(result) * kCurrencyOne;
      }
      return true;
    }
    case dispGetChildNames: {
      ExpectCount(AParams, 0, 0);
      BSTR names = nullptr;
      if (Failed(GetChildNames(&names))) throw EClientError(FLastError);
      // TakeText frees the string from GetChildNames, and SetText allocates a separate one for the
      // caller.
      SetText(AResult, TakeText(names));
      return true;
    }
    case dispDispatchEvent: {
      ExpectCount(AParams, 1, 2);
      VARIANT empty;
      VariantInit(&empty);
      // Points into the caller's argument array or at the local empty value; either lasts until
      // SendEvent returns.
      const VARIANT* data = count == 2 ? Argument(AParams, 1) : &empty;
      SetBool(AResult,
              SendEvent(static_cast<int32_t>(IntegerArgument(Argument(AParams, 0))), *data));
      return true;
    }
    default:
      return false;
  }
}
