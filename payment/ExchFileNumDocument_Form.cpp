/*
 * Dialog document that shows the register type and export date and lets the user set the number of
 * the next export file. InternalInit copies the parameters into the form before handing it over,
 * since FormShow builds its texts from them.
 */
#include "payment/ExchFileNumDocument_Form.h"

#include "outside/clientfw/Services.h"

Tfrm_ExchFileNumDocument::Tfrm_ExchFileNumDocument()
    : lblRegisterType(Add<TLabel>("lblRegisterType")),
      lblFileDate(Add<TLabel>("lblFileDate")),
      lblNextNum(Add<TLabel>("lblNextNum", "Номер следующего выгружаемого файла:")),
      edtNextNum(Add<TEdit>("edtNextNum")) {
  SetCaption("Нумерация выгружаемых файлов");
  SetSize(380, 170);
  lblNextNum.SetFocusControl(&edtNextNum);
  // One character is enough: only the first one is converted to a number.
  edtNextNum.SetMaxLength(1);
}

void Tfrm_ExchFileNumDocument::FormShow() {
  TStdSimpleDocDBForm::FormShow();
  lblRegisterType.SetCaption("Тип реестра : \r\n" + NumTypeToStr(FNumType, true));
  lblFileDate.SetCaption("Дата выгрузки : " + FFileDate);
  edtNextNum.SetText(GetFileNum(StrToInt64(FFileNum), FNumType, true));
}

void Tfrm_ExchFileNumDocument::OKActionExecute() {
  // -1 marks a character without a number for this register type; throwing here leaves the form
  // open.
  if (GetFileDBNum(FirstChar(edtNextNum.Text()), FNumType) == -1)
    throw EClientError("Введенное значение номера лежит за пределами диапазона");
  TXMLElement scratch = TXMLElement::Create(DocElementName());
  FormToXML(scratch);
  SetModalResult(mrNone);
  Close();
  if (Visible()) SetModalResult(mrOk);
}

void Tfrm_ExchFileNumDocument::FormToXML(TXMLElement& ADoc) {
  TStdSimpleDocDBForm::FormToXML(ADoc);
  // The number stored is one below the one entered: a character that converts to 5 is written as
  // "4".
  ADoc.SetAttribute("NEW_NUM",
                    std::to_string(GetFileDBNum(FirstChar(edtNextNum.Text()), FNumType) - 1));
  ADoc.SetAttribute("FILE_DATE", FFileDate);
  ADoc.SetAttribute("NUMTYPE", std::to_string(FNumType));
}

void Tfrm_ExchFileNumDocument::XMLToForm(TXMLElement& ADoc) {
  TStdSimpleDocDBForm::XMLToForm(ADoc);
}

void TExchFileNumDocument::InternalInit() {
  TStdDocument::InternalInit();
  auto form = std::make_unique<Tfrm_ExchFileNumDocument>();
  form->Init("EXCHFILENUM", this);
  form->FFileDate = ParamValue("FILE_DATE");
  form->FNumType = StrToInt64(ParamValue("NUMTYPE"));
  form->FFileNum = ParamValue("FILE_NUM");
  set_Form(std::move(form));
}
