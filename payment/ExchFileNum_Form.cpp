/*
 * Shows the file counters in a grid, hands the chosen row to an editor and carries the editor's
 * result back to the server. EditActionExecute packs the current row into parameter text and opens
 * an editor whose instance name begins with "FileNumEdit_". NotifyEvent later recognises that
 * editor by its name, reads its document XML, sends a "set_new_file_num" request and refetches the
 * store. The date in the filter panel reaches the store through SetParamsDataStore.
 * TExchFileNumModule builds the window once the administrator check has passed.
 */
#include "payment/ExchFileNum_Form.h"

#include "outside/clientfw/FwXML.h"
#include "outside/clientfw/ParamText.h"
#include "outside/clientfw/Services.h"

using namespace platform;
using namespace deskhost;

Tfrm_ExchFileNum::Tfrm_ExchFileNum()
    : lbl_flrFileDate(Add<TLabel>("lbl_flrFileDate", "Дата выгрузки:")),
      edt_flrFileDate(Add<TNDateEdit>("edt_flrFileDate")) {
  SetCaption("Нумерация файлов выгруженных реестров");
  SetSize(600, 400);
  auto store = std::make_shared<TNDataStore>("EXCHFILENUM");
  store->SetPacketSize(-1);
  store->SetIndexFieldNames("FILE_DATE;NUMTYPE");
  cds.SetStore(store);
  cds.SetFieldDisplay("FILE_DATE", "Дата выгрузки", 0);
  cds.SetFieldDisplay("NUMTYPE", "Тип реестра", 0);
  cds.SetFieldDisplay("FILE_NUM", "Номер следующего файла", 0);
  // This handler and the one for FILE_NUM replace only the text handed out for a field; the
  // integers in the record stay as they were fetched.
  cds.SetOnGetText("NUMTYPE", [this](const TNField& Sender, std::string& Text, bool Display) {
    cdsNUMTYPEGetText(Sender, Text, Display);
  });
  cds.SetOnGetText("FILE_NUM", [this](const TNField& Sender, std::string& Text, bool Display) {
    cdsFILE_NUMGetText(Sender, Text, Display);
  });
  Grid.AddColumn("FILE_DATE");
  Grid.AddColumn("NUMTYPE");
  Grid.AddColumn("FILE_NUM", 231);

  FilterPanel.SetVisible(true);
  lbl_flrFileDate.SetParent(&FilterPanel);
  lbl_flrFileDate.SetFocusControl(&edt_flrFileDate);
  edt_flrFileDate.SetParent(&FilterPanel);
  edt_flrFileDate.SetMaxLength(10);
  edt_flrFileDate.OnChange = [this] { FilterControlClick(); };

  NewAction.SetEnabled(false);
  NewAction.SetVisible(false);
  DeleteAction.SetEnabled(false);
  DeleteAction.SetVisible(false);
  act_RestoreFilter.SetVisible(true);
  FilterPnlAction.SetVisible(true);
}

void Tfrm_ExchFileNum::SetParamsDataStore() {
  TStdListForm::SetParamsDataStore();
  // A cleared filter is passed on as date 0, the value act_RestoreFilterExecute sets; the
  // parameter is set in either case.
  cds.Store().ParamByName("FILE_DATE").SetAsDateTime(edt_flrFileDate.Date());
}

void Tfrm_ExchFileNum::act_RestoreFilterExecute() {
  // The date goes first, so the inherited restoring already runs with an empty filter.
  edt_flrFileDate.SetDate(0);
  TStdListForm::act_RestoreFilterExecute();
}

void Tfrm_ExchFileNum::cdsNUMTYPEGetText(const TNField& Sender, std::string& Text, bool) {
  Text = NumTypeToStr(Sender.AsInteger(), false);
}

void Tfrm_ExchFileNum::cdsFILE_NUMGetText(const TNField& Sender, std::string& Text, bool) {
  // The same stored number can stand for different characters in different register types, so the
  // type is read from the record the field belongs to.
  const int64_t numType = Sender.DataSet().FieldByName("NUMTYPE").AsInteger();
  Text = GetFileNum(Sender.AsInteger(), numType, true);
}

void Tfrm_ExchFileNum::EditActionExecute() {
  // An empty list has no current record whose fields could be read.
  if (cds.IsEmpty()) return;
  const std::string fileDate = cds.FieldByName("FILE_DATE").AsString();
  const std::string numType = cds.FieldByName("NUMTYPE").AsString();
  // The number travels as the stored integer, not as the character shown in the grid: a stored 9
  // gives "FILE_NUM=9".
  const std::string fileNum = std::to_string(cds.FieldByName("FILE_NUM").AsInteger());
  SetEditParams(
      JoinCommaText({"FILE_DATE=" + fileDate, "NUMTYPE=" + numType, "FILE_NUM=" + fileNum}));
  // Date and type together tell one counter's editor from another's. NotifyEvent searches for the
  // "FileNumEdit" part, so the two places must change together.
  OpenEditor("FileNumEdit_" + fileDate + "_" + numType, EditParams());
}

void Tfrm_ExchFileNum::NotifyEvent(IClientObject* Sender, int32_t EventCode, const VARIANT& Data,
                                   bool& Processed) {
  // The inherited handling sees every event, including those the checks below pass over.
  TStdListForm::NotifyEvent(Sender, EventCode, Data, Processed);
  if (EventCode != 0 || !Sender) return;
  TBstr name;
  // A sender whose name cannot be read is ignored like any other window; from here on, a failure
  // raises an exception instead.
  if (Failed(Sender->Get_Name(name.Out())) || name.Utf8().find("FileNumEdit") == std::string::npos)
    return;
  TComPtr<IClientDocument> document = TComPtr<IClientObject>(Sender).Query<IClientDocument>();
  if (!document) throw EClientError("The sender is no document");
  TBstr xml;
  if (Failed(document->Get_DocumentXML(xml.Out())))
    throw EClientError(ComErrorDescription(document.Get()));
  const TXMLElement root = TXMLElement::Parse(xml.Utf8());
  // The editor returns the date as the list's text, so it is parsed and rewritten before it goes
  // into the request.
  const std::string fileDate = DateToISO(StrToDate(root.Attribute("FILE_DATE")));
  TXMLElement request = TXMLElement::Create("EXCHFILENUM");
  request.SetAttribute("action", "set_new_file_num");
  request.SetAttribute("FILE_DATE", fileDate);
  request.SetAttribute("NUMTYPE", root.Attribute("NUMTYPE"));
  // The editor has already taken one off the entered character's number, so the value is passed on
  // unchanged. Without NEW_NUM the request carries no FILE_NUM at all.
  if (root.HasAttribute("NEW_NUM")) request.SetAttribute("FILE_NUM", root.Attribute("NEW_NUM"));
  ExecXML(request.XML());
  // Reached only when ExecXML has not thrown, so a refused change leaves the list as it was.
  cds.Store().Refetch();
}

void TExchFileNumModule::InternalInit() {
  TClientObject::InternalInit();
  // The check comes before the window is created, so a refused user never causes a form to be
  // built or its data to be requested.
  if (!SysDM().IsAdmin()) throw EClientError("Для доступа необходимы права администратора");
  auto form = std::make_unique<Tfrm_ExchFileNum>();
  // Init must come before the move below, which leaves this pointer null.
  form->Init("EXCHFILENUM", this, Params(), false);
  set_Form(std::move(form));
}
