// The client kernel (ILocalKernel) and the activation of registered classes.
//
// Editors: the kernel knows, by editor name, the programmatic identifiers of
// the document class and of the reference class. A reference without a
// class of its own is the framework's: a list window of the provider named
// like the reference, with the editor's caption and column titles (and no
// actions on documents when the editor has no document class).
//
// Activation: a programmatic identifier leads through the registry store of
// the current user (Software\Classes\<ProgID>\CLSID, then
// Software\Classes\CLSID\{CLSID}\InprocServer32) to the library's absolute
// path; the library is loaded (once) and its DllGetClassObject asked for the
// class factory, which makes the object.
#pragma once

#include <string>
#include <vector>

#include "outside/clientfw/ClientObject.h"
#include "outside/clientfw/FwBase.h"

// What the kernel knows of one editor.
struct TEditorInfo {
  std::string Name;             // the editor name ("EXTSTATUS")
  std::string DocumentProgID;   // the document class; "" for none
  std::string ReferenceProgID;  // the reference class; "" for the framework's list
  std::string Caption;          // the framework's reference window caption
  std::string Columns;          // its columns: "FIELD=Title;FIELD=Title"
};

// The client's standard editors:
//   EXTSTATUS    Payment.ExtStatusDocument, Payment.ExtStatusReference
//   EXCHFILENUM  Payment.ExchFileNumDocument
//   ORGROLE      the framework's list "Роли организаций" with the columns
//                ID "Код" and CAPTION "Наименование роли"
CLIENTFW_API std::vector<TEditorInfo> StandardEditors();

// A new object of the class registered under the programmatic identifier,
// asked for IClientObject. Fails with EClientError: "Класс \"<ProgID>\" не
// зарегистрирован", the loader's message, or the factory's failure.
CLIENTFW_API platform::TComPtr<deskhost::IClientObject> CreateObjectByProgID(
    const std::string& AProgID);

// The kernel. A COM object: hold it through TComPtr. Its failures' texts
// come through IErrorSource.
class CLIENTFW_API TLocalKernel
    : public platform::TComObject<deskhost::ILocalKernel, platform::IErrorSource> {
 public:
  // A kernel knowing the given editors.
  explicit TLocalKernel(std::vector<TEditorInfo> AEditors = StandardEditors());

  // The editor of that name (without regard to case); null when unknown.
  const TEditorInfo* FindEditor(const std::string& AName) const;

  // ILocalKernel. Failures come back as E_FAIL with the text in LastError.
  platform::HRESULT GetEditorObject(platform::BSTR AEditorName,
                                    platform::IUnknown** AObject) override;
  platform::HRESULT CreateEditor(platform::BSTR AEditorName, platform::IUnknown* AEditorObject,
                                 platform::BSTR AInstanceName, platform::BSTR AParams,
                                 deskhost::IClientObject** AEditor) override;
  platform::HRESULT OpenReference(platform::BSTR AName, deskhost::IClientObject* AParent,
                                  platform::BSTR AInstanceName, platform::BSTR AParams,
                                  deskhost::IClientObject** AReference) override;

  // A new object of the class, initialised with this kernel, no parent, its
  // coclass name after the library's as object name, the instance name and
  // the parameter text. Fails with EClientError (the object's own failure
  // text when its initialisation failed).
  platform::TComPtr<deskhost::IClientObject> OpenObject(const std::string& AProgID,
                                                        const std::string& AName,
                                                        const std::string& AParams);
  // The text of the last failed call.
  const std::string& LastError() const { return FLastError; }
  // IErrorSource: LastError, cleared.
  platform::HRESULT GetErrorDescription(char16_t** AText) override;

 protected:
  ~TLocalKernel() override;

 private:
  platform::HRESULT Safe(const std::function<void()>& ABody);
  void InitObject(deskhost::IClientObject* AObject, deskhost::IClientObject* AParent,
                  const std::string& AObjName, const std::string& AName,
                  const std::string& AParams);

  std::vector<TEditorInfo> FEditors;
  std::string FLastError;
};
