/*
 * Creates the client's documents and reference windows by name and gives them their kernel. An
 * editor name leads to a TEditorInfo, its programmatic identifier to a library found through the
 * registry, and that library's class factory to the object, which InitObject then initialises. A
 * reference without a class of its own becomes a TKernelReference, a list window built from the
 * editor's description. Inside, failures are exceptions; at the COM methods Safe turns them into
 * E_FAIL and keeps the text for GetErrorDescription.
 */
#include "outside/clientfw/LocalKernel.h"

#include "outside/clientfw/StdListForm.h"
#include "outside/clientfw/StdObjects.h"
#include "platform/DynamicLibrary.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"

using namespace platform;
using namespace deskhost;

namespace {

// The editor description handed out by GetEditorObject.
class IEditorObject : public IUnknown {
 public:
  // CreateEditor asks for this identifier to recognise an object that carries an editor
  // description.
  static constexpr IID kIID = MakeGUID("{93A4B4D2-D207-4FB9-96D3-CCA301AE192E}");
  virtual const TEditorInfo& Info() = 0;

 protected:
  // Not public, so that nobody deletes through the interface; the reference count ends the object.
  ~IEditorObject() = default;
};

// Holds its own copy of the description, so it stays valid even after the kernel is gone.
class TEditorObject : public TComObject<IEditorObject> {
 public:
  explicit TEditorObject(TEditorInfo AInfo) : FInfo(std::move(AInfo)) {}
  const TEditorInfo& Info() override { return FInfo; }

 private:
  TEditorInfo FInfo;
};

// The framework's reference book: a list window of the provider named like
// the reference, with the editor's caption and column titles.
class TKernelReference : public TStdReferenceObject {
 public:
  explicit TKernelReference(TEditorInfo AInfo) : FInfo(std::move(AInfo)) {}

 protected:
  std::unique_ptr<TStdListForm> CreateListForm() override {
    auto form = std::make_unique<TStdListForm>();
    // Without a caption the window shows the object name, as happens for a reference the kernel
    // does not know.
    form->SetCaption(FInfo.Caption.empty() ? ObjName() : FInfo.Caption);
    size_t start = 0;
    const std::string& columns = FInfo.Columns;
    // Cuts the column text at semicolons and each part at its first equals sign.
    // "ID=Код;CAPTION=Наименование роли" gives the field ID with the title "Код", then CAPTION
    // with "Наименование роли". A part without an equals sign uses the field name as its title
    // too.
    while (start < columns.size()) {
      size_t end = columns.find(';', start);
      if (end == std::string::npos) end = columns.size();
      const std::string item = columns.substr(start, end - start);
      const size_t equals = item.find('=');
      const std::string field = item.substr(0, equals);
      const std::string title = equals == std::string::npos ? field : item.substr(equals + 1);
      form->cds.SetFieldDisplay(field, title, 0);
      form->Grid.AddColumn(field);
      start = end + 1;
    }
    if (FInfo.DocumentProgID.empty()) {
      // No documents to open, make or delete.
      for (TAction* action : {&form->EditAction, &form->NewAction, &form->DeleteAction}) {
        action->SetEnabled(false);
        action->SetVisible(false);
      }
    }
    // A store supplied from outside has to be in place before Init sets up the form.
    if (DataStore()) form->cds.SetStore(DataStore());
    form->Init(ObjName(), this, Params(), true);
    return form;
  }

 private:
  TEditorInfo FInfo;
};

// A missing value reads as empty text, which the caller then reports as an unregistered class.
std::string RegisteredText(TRegistry& ARegistry, const std::string& AKey) {
  std::optional<TRegValue> value = ARegistry.ReadValue(AKey, "");
  return value ? value->Text : std::string();
}

[[noreturn]] void NotRegistered(const std::string& AProgID) {
  throw EClientError("Класс \"" + AProgID + "\" не зарегистрирован");
}

// The cast prints a negative code as its eight hexadecimal digits: E_FAIL becomes 0x80004005. Ten
// characters and the end mark fit the buffer.
std::string HexCode(HRESULT ACode) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(ACode));
  return text;
}

}  // namespace

// Empty fields steer the kernel: without a document class CreateEditor refuses, as for ORGROLE,
// and without a reference class OpenReference builds the framework's list, as for EXCHFILENUM.
std::vector<TEditorInfo> StandardEditors() {
  return {
      {"EXTSTATUS", "Payment.ExtStatusDocument", "Payment.ExtStatusReference", "", ""},
      {"EXCHFILENUM", "Payment.ExchFileNumDocument", "", "", ""},
      {"ORGROLE", "", "", "Роли организаций", "ID=Код;CAPTION=Наименование роли"},
  };
}

TComPtr<IClientObject> CreateObjectByProgID(const std::string& AProgID) {
  std::string path;
  CLSID clsid;
  // A programmatic identifier is one key name: no separator may lead elsewhere.
  if (AProgID.empty() || AProgID.find('\\') != std::string::npos) NotRegistered(AProgID);
  {
    // The block closes the registry before the library is loaded, since only the path is needed
    // from here on.
    TRegistry registry(THive::CurrentUser);
    const std::string clsidText =
        RegisteredText(registry, "Software\\Classes\\" + AProgID + "\\CLSID");
    // A missing CLSID, one that does not convert, and a missing library path all give the same
    // message.
    if (!StringToGUID(clsidText, clsid)) NotRegistered(AProgID);
    path = RegisteredText(registry, "Software\\Classes\\CLSID\\" + clsidText + "\\InprocServer32");
    if (path.empty()) NotRegistered(AProgID);
  }
  void* library = nullptr;
  try {
    library = LoadLibraryByPath(path);
  } catch (const Exception& E) {
    // The loader's own exception type is replaced here, so that callers get an EClientError that
    // names the library.
    throw EClientError("Не удалось загрузить библиотеку " + path + ": " + E.Message);
  }
  auto getClassObject =
      reinterpret_cast<TDllGetClassObject>(LibrarySymbol(library, "DllGetClassObject"));
  if (!getClassObject) throw EClientError("Библиотека " + path + " не является сервером COM");
  TComPtr<IClassFactory> factory;
  HRESULT result = getClassObject(clsid, IClassFactory::kIID, factory.OutVoid());
  // Both the code and the pointer are tested, because a library could report success and still
  // hand out nothing; the message then shows 0x00000000.
  if (Failed(result) || !factory)
    throw EClientError("Библиотека " + path + " не дала фабрику класса \"" + AProgID + "\" (код " +
                       HexCode(result) + ")");
  TComPtr<IClientObject> object;
  result = factory->CreateInstance(nullptr, IClientObject::kIID, object.OutVoid());
  if (Failed(result) || !object)
    throw EClientError("Не удалось создать объект класса \"" + AProgID + "\" (код " +
                       HexCode(result) + ")");
  return object;
}

TLocalKernel::TLocalKernel(std::vector<TEditorInfo> AEditors) : FEditors(std::move(AEditors)) {}
TLocalKernel::~TLocalKernel() = default;

// The pointer leads into the kernel's own list, which is filled in the constructor and not changed
// afterwards, so it is good while the kernel lives.
const TEditorInfo* TLocalKernel::FindEditor(const std::string& AName) const {
  for (const TEditorInfo& editor : FEditors)
    if (SameText(editor.Name, AName)) return &editor;
  return nullptr;
}

// No C++ exception may cross a COM call, so the interface methods run their work in here. A
// successful call leaves the text of an earlier failure as it was.
HRESULT TLocalKernel::Safe(const std::function<void()>& ABody) {
  try {
    ABody();
    return S_OK;
  } catch (const std::exception& E) {
    FLastError = E.what();
    return E_FAIL;
  }
}

HRESULT TLocalKernel::GetErrorDescription(char16_t** AText) {
  if (!AText) return E_POINTER;
  *AText = nullptr;
  // S_FALSE with a null text means there is nothing to report.
  if (FLastError.empty()) return S_FALSE;
  *AText = SysAllocStringUtf8(FLastError);
  // The text is handed out once: a second call without a new failure gets S_FALSE. The caller owns
  // the returned string.
  FLastError.clear();
  return *AText ? S_OK : E_OUTOFMEMORY;
}

void TLocalKernel::InitObject(IClientObject* AObject, IClientObject* AParent,
                              const std::string& AObjName, const std::string& AName,
                              const std::string& AParams) {
  // These locals own the strings for the length of the Init call; an object that needs them later
  // must copy them.
  TBstr objName(AObjName), name(AName), params(AParams);
  if (Failed(AObject->Init(this, AParent, objName.Get(), name.Get(), params.Get()))) {
    std::string text = ComErrorDescription(AObject);
    // An object that fails without a text has no message to show, so this ends as an abort rather
    // than an error.
    if (text.empty()) throw EClientAbort();
    throw EClientError(text);
  }
}

HRESULT TLocalKernel::GetEditorObject(BSTR AEditorName, IUnknown** AObject) {
  if (!AObject) return E_POINTER;
  *AObject = nullptr;
  return Safe([&] {
    const std::string name = BstrToUtf8(AEditorName);
    const TEditorInfo* info = FindEditor(name);
    if (!info) throw EClientError("Редактор \"" + name + "\" не найден");
    *AObject = static_cast<IUnknown*>(new TEditorObject(*info));
  });
}

HRESULT TLocalKernel::CreateEditor(BSTR AEditorName, IUnknown* AEditorObject, BSTR AInstanceName,
                                   BSTR AParams, IClientObject** AEditor) {
  if (!AEditor) return E_POINTER;
  *AEditor = nullptr;
  return Safe([&] {
    const std::string name = BstrToUtf8(AEditorName);
    // An object without the description interface is refused as if the editor were unknown. The
    // class comes from the object, while the name is used for messages and as the document's
    // object name.
    TComPtr<IEditorObject> editor = TComPtr<IUnknown>(AEditorObject).Query<IEditorObject>();
    if (!editor) throw EClientError("Редактор \"" + name + "\" не найден");
    if (editor->Info().DocumentProgID.empty())
      throw EClientError("У редактора \"" + name + "\" нет документа");
    TComPtr<IClientObject> document = CreateObjectByProgID(editor->Info().DocumentProgID);
    // The result is detached only after a successful initialisation. If InitObject throws, the
    // smart pointer releases the document and the caller's pointer stays null.
    InitObject(document.Get(), nullptr, name, BstrToUtf8(AInstanceName), BstrToUtf8(AParams));
    *AEditor = document.Detach();
  });
}

HRESULT TLocalKernel::OpenReference(BSTR AName, IClientObject* AParent, BSTR AInstanceName,
                                    BSTR AParams, IClientObject** AReference) {
  if (!AReference) return E_POINTER;
  *AReference = nullptr;
  return Safe([&] {
    const std::string name = BstrToUtf8(AName);
    // An unknown name is not an error here: it opens the framework's list of the provider with
    // that name.
    const TEditorInfo* info = FindEditor(name);
    TComPtr<IClientObject> reference;
    if (info && !info->ReferenceProgID.empty()) {
      reference = CreateObjectByProgID(info->ReferenceProgID);
    } else {
      TEditorInfo own = info ? *info : TEditorInfo{name, "", "", "", ""};
      // Attach takes over the reference the new object starts with; adding another would keep it
      // from ever being freed.
      reference = TComPtr<IClientObject>::Attach(new TKernelReference(own));
    }
    InitObject(reference.Get(), AParent, name, BstrToUtf8(AInstanceName), BstrToUtf8(AParams));
    *AReference = reference.Detach();
  });
}

TComPtr<IClientObject> TLocalKernel::OpenObject(const std::string& AProgID,
                                                const std::string& AName,
                                                const std::string& AParams) {
  // This method is called from C++ and does not go through Safe, so its errors reach the caller as
  // exceptions and LastError stays unchanged.
  TComPtr<IClientObject> object = CreateObjectByProgID(AProgID);
  const size_t dot = AProgID.find('.');
  // "Payment.ExtStatusDocument" gives the object name "ExtStatusDocument"; an identifier without a
  // dot is used whole.
  InitObject(object.Get(), nullptr, dot == std::string::npos ? AProgID : AProgID.substr(dot + 1),
             AName, AParams);
  return object;
}
