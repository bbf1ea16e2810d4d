/*
 * Edits one external status, a number with a caption, and decides whether saving inserts or
 * updates. FormShow derives FInserting from the sign of the document identifier; the flag then
 * locks the number of an existing status and steers Save, so the window must have been shown
 * before it is saved. XMLToForm and FormToXML carry the two values between the controls and the
 * document, each after the inherited part.
 */
#include "payment/ExtStatusDocument_Form.h"

TExtStatusDocumentForm::TExtStatusDocumentForm()
    : NumberLabel(Add<TLabel>("NumberLabel", "&Номер:")),
      NumberEdit(Add<TKsNumEdit>("NumberEdit")),
      NameLabel(Add<TLabel>("NameLabel", "Н&аименование:")),
      NameEdit(Add<TEdit>("NameEdit")) {
  SetCaption("Внешний статус платежного поручения");
  SetSize(420, 150);
  NumberLabel.SetFocusControl(&NumberEdit);
  NumberEdit.SetMaxDigits(20);
  // The number is read back as a 64-bit integer and becomes the identifier, so it takes no
  // fraction.
  NumberEdit.SetDecimals(0);
  NumberEdit.SetShowZero(true);
  NameLabel.SetFocusControl(&NameEdit);
  NameEdit.SetMaxLength(100);
}

void TExtStatusDocumentForm::FormShow() {
  TStdDocumentForm::FormShow();
  FInserting = DocumentID() < 0;
  NumberEdit.SetReadOnly(!FInserting);
  if (FInserting) {
    SetCaption("Новый внешний статус платежного поручения");
    NumberEdit.SetFocus();
  } else {
    SetCaption("Редактирование внешнего статуса платежного поручения " +
               std::to_string(NumberEdit.AsInt64()));
    NameEdit.SetFocus();
  }
}

void TExtStatusDocumentForm::XMLToForm(TXMLElement& ADoc) {
  TStdDocumentForm::XMLToForm(ADoc);
  NumberEdit.SetAsInt64(StrToInt64Def(ADoc.Attribute("ID"), 0));
  NameEdit.SetText(ADoc.Attribute("CAPTION"));
}

void TExtStatusDocumentForm::FormToXML(TXMLElement& ADoc) {
  TStdDocumentForm::FormToXML(ADoc);
  ADoc.SetAttribute("ID", std::to_string(NumberEdit.AsInt64()));
  ADoc.SetAttribute("CAPTION", NameEdit.Text());
}

void TExtStatusDocumentForm::Save() {
  // The flag is tested rather than DocumentID because the next line overwrites the identifier:
  // entering 15 turns a negative one into 15. If Insert then fails, another attempt still inserts.
  if (!FInserting) return Update();  // the status the editor was opened on
  SetDocumentID(NumberEdit.AsInt64());
  Insert();
}

void TExtStatusDocument::InternalInit() {
  auto form = std::make_unique<TExtStatusDocumentForm>();
  form->Init("EXTSTATUS", this);
  set_Form(std::move(form));
}
