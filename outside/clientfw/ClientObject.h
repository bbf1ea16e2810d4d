// TClientObject: the automation base of every client object (modules,
// documents, references, processors). It implements IClientObject, answers
// the interface of its kind (module, document, reference or processor:
// the default interface given at construction) and IDispatch, keeps the
// text of its last failure for IErrorSource, and owns its window.
//
// Every COM call catches what fails inside and returns it as the call's
// error result (E_FAIL, E_ABORT for a silent abort) with the message as the
// error description.
//
// Late binding (IDispatch): GetIDsOfNames knows, without regard to case,
//   Caption, Name, ObjName   properties to read and to set (text)
//   Visible                  property to read (Boolean)
//   Show, Close([force])     methods
//   ShowModal                method, the modal result as currency
//   GetChildNames            method, text
//   DispatchEvent(code[, data])  method, Boolean
//   DocumentXML, DocumentID  properties of documents
//   FieldValues(field)       property of references
// Arguments must have the types named (integers as VT_I4 or VT_I8).
// There is no type information (GetTypeInfo answers E_NOTIMPL).
//
// Events: DispatchEvent calls NotifyEvent of every sink (AddNotifySink) and
// handler (AddNotifyHandler) with this object as sender; NotifyEvent passes
// an event on to the window's NotifyEvent. A document object dispatches
// event 0 when its editor is accepted (see StdDocumentForm.h).
//
// Lifetime: while its window is shown without a modal run, the object holds
// a reference to itself, dropped (after the current call) once the window
// closes. Sinks, handlers, producers and children are held until removed or
// until the object goes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/clientfw/DeskHost_TLB.h"
#include "outside/clientfw/FwBase.h"

class TStdForm;

// Raises EClientError with the error description AObject left when AResult
// is a failure (or "<AWhat> failed" when it left none); returns otherwise.
CLIENTFW_API void CheckComCall(platform::HRESULT AResult, platform::IUnknown* AObject,
                               const char* AWhat);

class CLIENTFW_API TClientObject
    : public platform::TComObject<deskhost::IClientObject, deskhost::INotifySink,
                                  platform::IErrorSource> {
 public:
  using HRESULT = platform::HRESULT;
  using BSTR = platform::BSTR;
  using VARIANT = platform::VARIANT;
  using VARIANT_BOOL = platform::VARIANT_BOOL;
  using IClientObject = deskhost::IClientObject;
  using ILocalKernel = deskhost::ILocalKernel;

  // An object whose default interface is ADefaultInterface (IClientModule,
  // IClientDocument, IClientReference or IProcessor).
  explicit TClientObject(const platform::IID& ADefaultInterface = deskhost::IClientModule::kIID);
  TClientObject(const TClientObject&) = delete;
  TClientObject& operator=(const TClientObject&) = delete;

  // IClientObject and INotifySink.
  HRESULT NotifyEvent(IClientObject* Sender, int32_t EventCode, const VARIANT* Data,
                      VARIANT_BOOL* Processed) override;
  HRESULT RegisterProducer(IClientObject* AProducer) override;
  HRESULT UnRegisterProducer(IClientObject* AProducer) override;
  HRESULT Init(ILocalKernel* AKernel, IClientObject* AParent, BSTR AObjName, BSTR AName,
               BSTR AParams) override;
  HRESULT Get_Visible(VARIANT_BOOL* Value) override;
  HRESULT Get_Children(BSTR AName, IClientObject** Value) override;
  HRESULT Set_Children(BSTR AName, IClientObject* Value) override;
  HRESULT Get_Caption(BSTR* Value) override;
  HRESULT Set_Caption(BSTR Value) override;
  HRESULT Show() override;
  HRESULT Close(VARIANT_BOOL AForce) override;
  HRESULT Get_Application(ILocalKernel** Value) override;
  HRESULT Get_Parent(IClientObject** Value) override;
  HRESULT CloseQuery(VARIANT_BOOL AForce, VARIANT_BOOL* ACanClose) override;
  HRESULT AddNotifySink(deskhost::INotifySink* ASink) override;
  HRESULT DeleteNotifySink(deskhost::INotifySink* ASink) override;
  HRESULT DispatchEvent(int32_t AEventCode, const VARIANT* AData,
                        VARIANT_BOOL* AProcessed) override;
  HRESULT GetChildNames(BSTR* Value) override;
  HRESULT Get_Name(BSTR* Value) override;
  HRESULT Set_Name(BSTR Value) override;
  HRESULT ShowModal(deskhost::CURRENCY* AResult) override;
  HRESULT Get_ObjName(BSTR* Value) override;
  HRESULT Set_ObjName(BSTR Value) override;
  HRESULT AddNotifyHandler(IClientObject* AHandler) override;
  HRESULT DeleteNotifyHandler(IClientObject* AHandler) override;

  // IDispatch (see the top of this file).
  HRESULT GetTypeInfoCount(uint32_t* ACount) override;
  HRESULT GetTypeInfo(uint32_t AIndex, uint32_t ALocale, void** ATypeInfo) override;
  HRESULT GetIDsOfNames(const platform::IID& AIID, char16_t** ANames, uint32_t ACount,
                        uint32_t ALocale, int32_t* ADispIds) override;
  HRESULT Invoke(int32_t ADispId, const platform::IID& AIID, uint32_t ALocale, uint16_t AFlags,
                 platform::DISPPARAMS* AParams, VARIANT* AResult, void* AExceptionInfo,
                 uint32_t* AArgumentError) override;

  // IErrorSource.
  HRESULT GetErrorDescription(char16_t** AText) override;

  // The framework object behind an interface of a client object, or null
  // for other objects. Valid while the caller holds the interface.
  static TClientObject* FromInterface(platform::IUnknown* AObject);

  // The kernel, parent, names and parameter text given to Init.
  ILocalKernel* Kernel() const { return FKernel.Get(); }
  IClientObject* ParentObject() const { return FParent.Get(); }
  const std::string& ObjName() const { return FObjName; }
  const std::string& Name() const { return FName; }
  const std::string& Params() const { return FParams; }
  // The value of an item "name=value" of the parameter text; "" when absent.
  std::string ParamValue(const std::string& AName) const;
  // The caption: the window's, or the object's own while it has no window.
  std::string Caption() const;

  // Attaches the window (owned by the object from now on).
  void set_Form(std::unique_ptr<TStdForm> AForm);
  TStdForm* Form() const { return FForm.get(); }

  // Dispatches an event to the sinks and handlers; true when one processed it.
  bool SendEvent(int32_t AEventCode, const VARIANT& AData);
  // The text of the last failure of a call on this object ("" for none).
  const std::string& LastError() const { return FLastError; }

  // The processor's reference and its parameter text; "" unless overridden.
  virtual std::string GetReferenceName();
  virtual std::string GetParams();

 protected:
  ~TClientObject() override;

  // Builds the object after Init stored its arguments: makes the window.
  // The base does nothing.
  virtual void InternalInit();
  // An event of a producer; the base passes it to the window.
  virtual void DoNotifyEvent(IClientObject* Sender, int32_t EventCode, const VARIANT& Data,
                             bool& Processed);
  // The document text and identifier (documents); the base fails.
  virtual std::string GetDocumentXML();
  virtual int64_t GetDocumentID();
  // The chosen records' values of a field (references); the base fails.
  virtual std::string GetFieldValues(const std::string& AFieldName);
  // The processor's operation; the base answers E_NOTIMPL.
  virtual HRESULT Process(const VARIANT* AParam1, const VARIANT* AParam2, const VARIANT* AParam3,
                          BSTR* AResult, VARIANT_BOOL* AOK);

  // Runs the body; a failure becomes the error result with its message kept.
  HRESULT Safe(const std::function<void()>& ABody);

  void* ExtraQuery(const platform::IID& AIID) override;

 private:
  friend struct TClientObjectFace;
  void FormClosed();
  bool InvokeMember(int32_t ADispId, uint16_t AFlags, platform::DISPPARAMS* AParams,
                    VARIANT* AResult);
  bool InvokeProperty(int32_t ADispId, uint16_t AFlags, platform::DISPPARAMS* AParams,
                      VARIANT* AResult);
  bool InvokeMethod(int32_t ADispId, platform::DISPPARAMS* AParams, VARIANT* AResult);

  const platform::IID FDefaultInterface;
  std::unique_ptr<struct TClientObjectFace> FFace;
  platform::TComPtr<ILocalKernel> FKernel;
  platform::TComPtr<IClientObject> FParent;
  std::string FObjName, FName, FParams, FCaption, FLastError;
  std::unique_ptr<TStdForm> FForm;
  bool FHoldsItself = false;
  std::vector<platform::TComPtr<deskhost::INotifySink>> FSinks;
  std::vector<platform::TComPtr<IClientObject>> FHandlers, FProducers;
  std::map<std::string, platform::TComPtr<IClientObject>> FChildren;
};

// Calls a procedure once the current call has returned: the client program
// runs posted procedures from its event loop (FwHost.h); without one they
// run at the next ProcessPostedCalls.
CLIENTFW_API void PostCall(std::function<void()> AProc);
