// One external status of payment orders: its editor window and document.
#pragma once

#include "outside/clientfw/StdDocumentForm.h"
#include "outside/clientfw/StdObjects.h"

// The editor: the status number (entered only for a new status) and its caption.
class TExtStatusDocumentForm : public TStdDocumentForm {
 public:
  TExtStatusDocumentForm();
  // The number from "ID" (0 when it is not a number) and the caption from "CAPTION".
  void XMLToForm(TXMLElement& ADoc) override;
  // "ID" from the number, "CAPTION" from the caption.
  void FormToXML(TXMLElement& ADoc) override;
  // Inserts a new status, its number becoming the document identifier;
  // updates an existing one under the number it was opened with.
  void Save() override;

  TLabel& NumberLabel;
  TKsNumEdit& NumberEdit;
  TLabel& NameLabel;
  TEdit& NameEdit;
  bool FInserting = false;  // a new status (identifier negative when shown)

 protected:
  // Caption, the number's read-only state and the focus for a new or an
  // existing status.
  void FormShow() override;
};

// The document object of one status.
class TExtStatusDocument : public TStdDocument {
 protected:
  void InternalInit() override;
};
