// The editor windows of documents.
//
// TStdDocumentForm edits one document, an XML element named after the
// editor whose attributes are the record's fields. Its object's parameter
// text names the document: "ID=<identifier>"; without one (or with a
// negative one) the document is new and the identifier is -1. An existing
// document is read from the client's shared store of the editor's provider
// (ClientDM), the row whose "ID" is the identifier, one attribute per field.
//
// Accepting: OKAction ("OK", Enter) runs OKActionExecute (the base saves,
// then closes the window, or ends its modal run with OK); when that returns
// and the window is closed or has the modal result OK, the document object
// sends event 0 to its sinks and handlers with the document identifier.
// CancelAction ("Отмена", Esc) closes the window.
//
// Saving: Insert and Update send the document element with the attribute
// "action" ("insert" or "update") before the document's own attributes
// through ExecXML, then fetch the shared store of the provider again when it
// is open. Update names the document by its identifier ("ID"), whatever
// FormToXML wrote there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "outside/clientfw/DataStore.h"
#include "outside/clientfw/FwXML.h"
#include "outside/clientfw/StdForm.h"

class CLIENTFW_API TStdDocumentForm : public TStdForm {
 public:
  TStdDocumentForm();
  ~TStdDocumentForm() override;

  std::string FormKind() const override { return "document"; }

  // Prepares the window for the document object AObj of the editor: the
  // identifier from the object's parameter text, and for an existing
  // document its element through XMLToForm. Fails with EClientError
  // "Документ <id> не найден" when the store has no such row.
  virtual void Init(const std::string& AEditorName, deskhost::IClientObject* AObj);
  // Shows the document element in the controls; the base does nothing.
  virtual void XMLToForm(TXMLElement& ADoc);
  // Writes the controls into the document element; the base does nothing.
  virtual void FormToXML(TXMLElement& ADoc);
  // Saves the document: Insert when the identifier is negative, else Update.
  virtual void Save();
  // Sends the document as new / as changed (see the top of this file).
  void Insert();
  void Update();
  // Accepts the document (see the top of this file).
  virtual void OKActionExecute();
  // The document as XML text: FormToXML into a new element of DocElementName.
  std::string DocumentXML();

  // The document identifier; negative for a new document.
  int64_t DocumentID() const { return FDocumentID; }
  void SetDocumentID(int64_t AValue) { FDocumentID = AValue; }
  // The name of the document element (the editor name).
  const std::string& DocElementName() const { return FDocElementName; }
  const std::string& EditorName() const { return FEditorName; }
  deskhost::IClientObject* get_Obj() const { return FObj; }

  TAction& OKAction;
  TAction& CancelAction;

 protected:
  // Focuses the first enabled control that takes input.
  void FormShow() override;

 private:
  void Accept();
  void Send(const char* AAction);

  std::string FEditorName, FDocElementName;
  deskhost::IClientObject* FObj = nullptr;  // owns this window
  int64_t FDocumentID = -1;
};

// A document window over a local store str_Doc with the data set cds_Doc_:
// XMLToForm puts the element's attributes into the store's one row (text
// fields), FormToXML writes that row's fields back as attributes.
class CLIENTFW_API TStdSimpleDocDBForm : public TStdDocumentForm {
 public:
  TStdSimpleDocDBForm();
  ~TStdSimpleDocDBForm() override;
  void XMLToForm(TXMLElement& ADoc) override;
  void FormToXML(TXMLElement& ADoc) override;

  std::shared_ptr<TNDataStore> str_Doc;
  TNDataSet cds_Doc_;
};
