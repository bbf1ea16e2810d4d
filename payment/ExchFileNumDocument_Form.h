// The editor of one file counter: the next file number as one character.
#pragma once

#include <cstdint>
#include <string>

#include "outside/clientfw/StdDocumentForm.h"
#include "outside/clientfw/StdObjects.h"

// The editor window. Its result (FormToXML) carries "NEW_NUM" (the stored
// form of the entered character less one), "FILE_DATE" and "NUMTYPE".
class Tfrm_ExchFileNumDocument : public TStdSimpleDocDBForm {
 public:
  Tfrm_ExchFileNumDocument();
  // Checks the character ("Введенное значение номера лежит за пределами
  // диапазона" when the type's numbering has no such character; an empty
  // field counts as such), writes the result into a scratch element and
  // closes the window; a modal run ends with OK.
  void OKActionExecute() override;
  // The inherited attributes, then NEW_NUM, FILE_DATE and NUMTYPE.
  void FormToXML(TXMLElement& ADoc) override;
  void XMLToForm(TXMLElement& ADoc) override;

  TLabel& lblRegisterType;
  TLabel& lblFileDate;
  TLabel& lblNextNum;
  TEdit& edtNextNum;
  std::string FFileDate;  // the export date as the list shows it
  int64_t FNumType = 0;   // the register type
  std::string FFileNum;   // the stored number as text

 protected:
  // The register type, the export date and the next file's character.
  void FormShow() override;
};

// The document object of one counter: its parameter text gives FILE_DATE,
// NUMTYPE and FILE_NUM.
class TExchFileNumDocument : public TStdDocument {
 protected:
  void InternalInit() override;
};
