/*
 * Carries a document from the shared store into an editor window and back to the server. Init
 * reads the identifier and passes the matching row to XMLToForm; accepting runs OKActionExecute,
 * Save and Send, which collects the form through FormToXML. Init must come first, because the
 * element name and the store to refresh come from the editor name it keeps. The simple descendant
 * holds the fields in a one-row local store instead of separate controls.
 */
#include "outside/clientfw/StdDocumentForm.h"

#include "outside/clientfw/ClientObject.h"
#include "outside/clientfw/Services.h"

using namespace platform;
using namespace deskhost;

// The action references stay valid because the base form owns each action through its own pointer.
TStdDocumentForm::TStdDocumentForm()
    : OKAction(AddAction("OKAction", "OK", [this] { Accept(); })),
      CancelAction(AddAction("CancelAction", "Отмена", [this] { Close(); })) {
  OKAction.SetShortCut("Enter");
  CancelAction.SetShortCut("Esc");
}

TStdDocumentForm::~TStdDocumentForm() = default;

void TStdDocumentForm::Init(const std::string& AEditorName, IClientObject* AObj) {
  FEditorName = AEditorName;
  FDocElementName = AEditorName;
  FObj = AObj;
  const TClientObject* object = TClientObject::FromInterface(AObj);
  const std::string id = object ? object->ParamValue("ID") : std::string();
  FDocumentID = StrToInt64Def(id, -1);
  // Any negative identifier becomes -1, and XMLToForm is not called for a new document.
  if (FDocumentID < 0) {
    FDocumentID = -1;
    return;
  }
  std::shared_ptr<TNDataStore> store = ClientDM().Store(FEditorName);
  store->Open();
  const int key = store->FieldIndex("ID");
  // A store without an "ID" field gives a negative key, which skips the loop and ends in the error
  // below.
  for (size_t row = 0; key >= 0 && row < store->RowCount(); ++row) {
    // The comparison is between texts, so the row must hold the identifier in plain decimal form.
    if (store->Value(row, key).AsString() != std::to_string(FDocumentID)) continue;
    TXMLElement doc = TXMLElement::Create(FDocElementName);
    for (size_t field = 0; field < store->Fields().size(); ++field)
      doc.SetAttribute(store->Fields()[field].Name,
                       store->Value(row, static_cast<int>(field)).AsWire());
    XMLToForm(doc);
    return;
  }
  throw EClientError("Документ " + std::to_string(FDocumentID) + " не найден");
}

void TStdDocumentForm::XMLToForm(TXMLElement&) {}
void TStdDocumentForm::FormToXML(TXMLElement&) {}

void TStdDocumentForm::Save() {
  if (FDocumentID < 0)
    Insert();
  else
    Update();
}

void TStdDocumentForm::Insert() { Send("insert"); }
void TStdDocumentForm::Update() { Send("update"); }

void TStdDocumentForm::Send(const char* AAction) {
  TXMLElement doc = TXMLElement::Create(FDocElementName);
  doc.SetAttribute("action", AAction);
  FormToXML(doc);
  // A change names the record the editor was opened on, whatever the form
  // wrote: another identifier would overwrite another record.
  if (FDocumentID >= 0 && std::string(AAction) == "update")
    doc.SetAttribute("ID", std::to_string(FDocumentID));
  // A failed request throws here, so the refetch is skipped and OKActionExecute does not reach its
  // closing step: the window stays open with the user's input.
  ExecXML(doc.XML());
  // FindStore is used instead of Store so that saving does not create a shared store that nobody
  // asked for.
  if (std::shared_ptr<TNDataStore> store = ClientDM().FindStore(FEditorName);
      store && store->Active())
    store->Refetch();
}

void TStdDocumentForm::OKActionExecute() {
  Save();
  if (IsModal())
    SetModalResult(mrOk);
  else
    Close();
}

void TStdDocumentForm::Accept() {
  OKActionExecute();
  // A modal window is still visible here, since ShowModal hides it only after the run ends, so
  // mrOk marks success. A non-modal window that is still visible was not closed, for instance
  // because CloseQuery refused, and sends no event.
  if (Visible() && ModalResult() != mrOk) return;
  if (TClientObject* object = TClientObject::FromInterface(FObj)) {
    VARIANT id;
    VariantInit(&id);
    id.vt = VT_I8;
    // Read after OKActionExecute, so an identifier set there through SetDocumentID is the one the
    // sinks receive.
    id.llVal = FDocumentID;
    object->SendEvent(0, id);
  }
}

std::string TStdDocumentForm::DocumentXML() {
  TXMLElement doc = TXMLElement::Create(FDocElementName);
  FormToXML(doc);
  return doc.XML();
}

void TStdDocumentForm::FormShow() {
  for (TControl* control : Controls()) {
    if (!control->Visible() || !control->Enabled()) continue;
    const auto* edit = dynamic_cast<TEdit*>(control);
    const auto* number = dynamic_cast<TKsNumEdit*>(control);
    // Read-only text and number edits are passed over. If nothing qualifies, the focus is left as
    // it was.
    if ((edit && !edit->ReadOnly()) || (number && !number->ReadOnly()) ||
        dynamic_cast<TNDateEdit*>(control)) {
      control->SetFocus();
      return;
    }
  }
}

TStdSimpleDocDBForm::TStdSimpleDocDBForm() : str_Doc(std::make_shared<TNDataStore>()) {
  cds_Doc_.SetStore(str_Doc);
}

// The view must go before cds_Doc_ and str_Doc, which are destroyed ahead of the base destructor's
// own DestroyView call.
TStdSimpleDocDBForm::~TStdSimpleDocDBForm() { DestroyView(); }

void TStdSimpleDocDBForm::XMLToForm(TXMLElement& ADoc) {
  TStdDocumentForm::XMLToForm(ADoc);
  std::vector<TNFieldDef> fields;
  std::vector<TNValue> row;
  for (const std::string& name : ADoc.AttributeNames()) {
    fields.push_back({name, TNFieldType::String, 0});
    row.push_back(TNValue::FromString(ADoc.Attribute(name)));
  }
  // Both vectors grew in step, so the value at index i belongs to the field at index i.
  str_Doc->SetRows(std::move(fields), {std::move(row)});
}

void TStdSimpleDocDBForm::FormToXML(TXMLElement& ADoc) {
  TStdDocumentForm::FormToXML(ADoc);
  // Init does not call XMLToForm for a new document, so there may be no row to read; the element
  // then gains no fields here.
  if (str_Doc->RowCount() == 0) return;
  for (size_t field = 0; field < str_Doc->Fields().size(); ++field)
    ADoc.SetAttribute(str_Doc->Fields()[field].Name,
                      str_Doc->Value(0, static_cast<int>(field)).AsWire());
}
