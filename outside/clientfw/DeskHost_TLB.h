// The main client's type library "deskhost": the interfaces through which the
// client and its plug-ins talk. Every call returns an error result; a failure
// inside an object is returned to the caller as that result, with its text
// available through IErrorSource on the same object.
//
// This header needs nothing but the component interface (platform/ComObj.h),
// so a plug-in compiled against it speaks to any client.
#pragma once

#include <cstdint>

#include "platform/ComObj.h"

namespace deskhost {

using platform::BSTR;
using platform::HRESULT;
using platform::IID;
using platform::VARIANT;
using platform::VARIANT_BOOL;

// The library's identifier and version.
inline constexpr platform::GUID LIBID_deskhost =
    platform::MakeGUID("{0D9DC269-3797-4586-9097-D2D086BA5FD8}");
inline constexpr uint16_t kDeskHostMajorVersion = 1;
inline constexpr uint16_t kDeskHostMinorVersion = 0;

// A currency value: ten-thousandths in a 64-bit integer (1.0 = 10000).
using CURRENCY = int64_t;
inline constexpr CURRENCY kCurrencyOne = 10000;

class IClientObject;
class ILocalKernel;

// A receiver of an object's events (see IClientObject::AddNotifySink).
class INotifySink : public platform::IUnknown {
 public:
  static constexpr IID kIID = platform::MakeGUID("{C2999DB6-363B-412B-B12D-B3DE7E42DF5F}");
  // Called for each event Sender dispatches; Processed may be set to true.
  virtual HRESULT NotifyEvent(IClientObject* Sender, int32_t EventCode, const VARIANT* Data,
                              VARIANT_BOOL* Processed) = 0;

 protected:
  ~INotifySink() = default;
};

// A piece of the client's user interface: a module, a document, a reference
// or a processor. Dual: every member is also reachable through IDispatch by
// name. Members in their slot order.
class IClientObject : public platform::IDispatch {
 public:
  static constexpr IID kIID = platform::MakeGUID("{88ECBEB5-F47E-4168-ADDD-E6BFB3A0A500}");
  // An event of an object this one listens to.
  virtual HRESULT NotifyEvent(IClientObject* Sender, int32_t EventCode, const VARIANT* Data,
                              VARIANT_BOOL* Processed) = 0;
  // Records an object whose events this one receives.
  virtual HRESULT RegisterProducer(IClientObject* AProducer) = 0;
  // Forgets such an object.
  virtual HRESULT UnRegisterProducer(IClientObject* AProducer) = 0;
  // Initialises the object: its kernel, parent (may be null), object name
  // (its editor or class name), instance name and parameter text.
  virtual HRESULT Init(ILocalKernel* AKernel, IClientObject* AParent, BSTR AObjName, BSTR AName,
                       BSTR AParams) = 0;
  // True while the object's window is shown.
  virtual HRESULT Get_Visible(VARIANT_BOOL* Value) = 0;
  // The child object of that name; null when there is none.
  virtual HRESULT Get_Children(BSTR AName, IClientObject** Value) = 0;
  // Sets (null: removes) the child object of that name.
  virtual HRESULT Set_Children(BSTR AName, IClientObject* Value) = 0;
  // The window caption.
  virtual HRESULT Get_Caption(BSTR* Value) = 0;
  // Changes the window caption.
  virtual HRESULT Set_Caption(BSTR Value) = 0;
  // Shows the object's window without waiting.
  virtual HRESULT Show() = 0;
  // Closes the window; AForce skips the close query.
  virtual HRESULT Close(VARIANT_BOOL AForce) = 0;
  // The kernel given to Init.
  virtual HRESULT Get_Application(ILocalKernel** Value) = 0;
  // The parent given to Init (may be null).
  virtual HRESULT Get_Parent(IClientObject** Value) = 0;
  // Whether the window may close now.
  virtual HRESULT CloseQuery(VARIANT_BOOL AForce, VARIANT_BOOL* ACanClose) = 0;
  // Adds a receiver of this object's events (a reference is kept).
  virtual HRESULT AddNotifySink(INotifySink* ASink) = 0;
  // Removes such a receiver.
  virtual HRESULT DeleteNotifySink(INotifySink* ASink) = 0;
  // Sends an event to every receiver and handler; AProcessed tells whether
  // one of them processed it.
  virtual HRESULT DispatchEvent(int32_t AEventCode, const VARIANT* AData,
                                VARIANT_BOOL* AProcessed) = 0;
  // The names of the children, one per line.
  virtual HRESULT GetChildNames(BSTR* Value) = 0;
  // The instance name.
  virtual HRESULT Get_Name(BSTR* Value) = 0;
  // Changes the instance name.
  virtual HRESULT Set_Name(BSTR Value) = 0;
  // Shows the window modally; the modal result as currency (1 for OK).
  virtual HRESULT ShowModal(CURRENCY* AResult) = 0;
  // The object name (editor or class name).
  virtual HRESULT Get_ObjName(BSTR* Value) = 0;
  // Changes the object name.
  virtual HRESULT Set_ObjName(BSTR Value) = 0;
  // Adds a client object that receives this object's events through its
  // NotifyEvent (a reference is kept).
  virtual HRESULT AddNotifyHandler(IClientObject* AHandler) = 0;
  // Removes such a handler.
  virtual HRESULT DeleteNotifyHandler(IClientObject* AHandler) = 0;

 protected:
  ~IClientObject() = default;
};

// Module objects: open a list window.
class IClientModule : public IClientObject {
 public:
  static constexpr IID kIID = platform::MakeGUID("{FCB772D7-A6DB-4492-AD72-F520D25AAB32}");

 protected:
  ~IClientModule() = default;
};

// Document objects: edit one record.
class IClientDocument : public IClientObject {
 public:
  static constexpr IID kIID = platform::MakeGUID("{797E538F-01E6-4A30-ADA9-7C59F042038A}");
  // The document as XML text: the document element written from the editor.
  virtual HRESULT Get_DocumentXML(BSTR* Value) = 0;
  // The document identifier (negative for a new document).
  virtual HRESULT Get_DocumentID(int64_t* Value) = 0;

 protected:
  ~IClientDocument() = default;
};

// Reference books used to pick records.
class IClientReference : public IClientObject {
 public:
  static constexpr IID kIID = platform::MakeGUID("{0FE98B3F-ED3C-4608-90AD-C7BC034430AF}");
  // The values of the field for the chosen records, as text: one value, or
  // several joined with "," in the order of the list; empty when none is chosen.
  virtual HRESULT Get_FieldValues(BSTR AFieldName, VARIANT* Value) = 0;

 protected:
  ~IClientReference() = default;
};

// Processors: run a dialogue and return a result.
class IProcessor : public IClientObject {
 public:
  static constexpr IID kIID = platform::MakeGUID("{4D1B2D20-95A5-4222-9A7F-E14FABD0F1F7}");
  // Runs the processor with three arguments of its own meaning; AResult gets
  // the result text, AOK whether the user confirmed.
  virtual HRESULT Process(const VARIANT* AParam1, const VARIANT* AParam2, const VARIANT* AParam3,
                          BSTR* AResult, VARIANT_BOOL* AOK) = 0;

 protected:
  ~IProcessor() = default;
};

// The client kernel: finds editors and opens objects for plug-ins.
class ILocalKernel : public platform::IUnknown {
 public:
  static constexpr IID kIID = platform::MakeGUID("{847E8701-929D-48DB-9205-8C95515D673B}");
  // The object describing the editor of that name; fails when there is none.
  virtual HRESULT GetEditorObject(BSTR AEditorName, platform::IUnknown** AObject) = 0;
  // A new, initialised document object of the editor (AEditorObject from
  // GetEditorObject) with that instance name and parameter text.
  virtual HRESULT CreateEditor(BSTR AEditorName, platform::IUnknown* AEditorObject,
                               BSTR AInstanceName, BSTR AParams, IClientObject** AEditor) = 0;
  // A new, initialised reference object of that name, with its parent,
  // instance name and parameter text.
  virtual HRESULT OpenReference(BSTR AName, IClientObject* AParent, BSTR AInstanceName,
                                BSTR AParams, IClientObject** AReference) = 0;

 protected:
  ~ILocalKernel() = default;
};

// Answered by the list windows of reference books (not a COM object's
// interface: the window's own, found through its object).
class IAdvancedReferenceHandler {
 public:
  static constexpr IID kIID = platform::MakeGUID("{573A7250-166A-4F37-A114-C2189CB68DF5}");
  // The chosen records' values of the field, as IClientReference gives them.
  virtual std::string ChosenFieldValues(const std::string& AFieldName) = 0;
  // True when several records may be chosen.
  virtual bool MultiSelect() const = 0;

 protected:
  ~IAdvancedReferenceHandler() = default;
};

// The type library's text (platform/TypeLib.h form), as the client's
// framework library carries it in its ".typelib" section.
#define DESKHOST_TYPELIB_TEXT                                                              \
  "library deskhost {0D9DC269-3797-4586-9097-D2D086BA5FD8} 1.0 409 \"DeskHost Library\"\n" \
  "interface IClientObject {88ECBEB5-F47E-4168-ADDD-E6BFB3A0A500} dual\n"                  \
  "interface IClientModule {FCB772D7-A6DB-4492-AD72-F520D25AAB32} dual\n"                  \
  "interface IClientDocument {797E538F-01E6-4A30-ADA9-7C59F042038A} dual\n"                \
  "interface IClientReference {0FE98B3F-ED3C-4608-90AD-C7BC034430AF} dual\n"               \
  "interface IProcessor {4D1B2D20-95A5-4222-9A7F-E14FABD0F1F7} dual\n"                     \
  "interface INotifySink {C2999DB6-363B-412B-B12D-B3DE7E42DF5F} custom\n"                  \
  "interface ILocalKernel {847E8701-929D-48DB-9205-8C95515D673B} custom\n"                 \
  "interface IAdvancedReferenceHandler {573A7250-166A-4F37-A114-C2189CB68DF5} custom\n"

}  // namespace deskhost
