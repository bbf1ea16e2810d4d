/*
 * Answers the document and reference interfaces by passing each request on to the object's window.
 * A document reads its text and ID from the attached document form. A reference builds its list
 * window during initialisation and later asks it for the chosen records' values.
 */
#include "outside/clientfw/StdObjects.h"

#include "outside/clientfw/StdDocumentForm.h"
#include "outside/clientfw/StdListForm.h"

using namespace deskhost;

TStdDocument::TStdDocument() : TClientObject(IClientDocument::kIID) {}
TStdDocument::~TStdDocument() = default;

namespace {

TStdDocumentForm& DocumentForm(TStdForm* AForm) {
  // The cast also gives null for a null form, so a missing window and one of another kind end in
  // the same error.
  auto* form = dynamic_cast<TStdDocumentForm*>(AForm);
  if (!form) throw EClientError("The document has no editor window");
  return *form;
}

}  // namespace

std::string TStdDocument::GetDocumentXML() { return DocumentForm(Form()).DocumentXML(); }

int64_t TStdDocument::GetDocumentID() { return DocumentForm(Form()).DocumentID(); }

TStdReferenceObject::TStdReferenceObject() : TClientObject(IClientReference::kIID) {}
TStdReferenceObject::~TStdReferenceObject() = default;

void TStdReferenceObject::InternalInit() {
  TClientObject::InternalInit();
  set_Form(CreateListForm());
}

std::unique_ptr<TStdListForm> TStdReferenceObject::CreateListForm() {
  auto form = std::make_unique<TStdListForm>();
  // The store must be in cds before Init, which opens the data and looks there for a store with a
  // provider name.
  if (FDataStore) form->cds.SetStore(FDataStore);
  form->Init(ObjName(), this, Params(), true);
  return form;
}

std::string TStdReferenceObject::GetFieldValues(const std::string& AFieldName) {
  auto* handler = Form() ? static_cast<IAdvancedReferenceHandler*>(
                               Form()->Supports(IAdvancedReferenceHandler::kIID))
                         : nullptr;
  if (!handler) throw EClientError("The reference has no list window");
  return handler->ChosenFieldValues(AFieldName);
}
