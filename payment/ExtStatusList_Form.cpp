/*
 * Lists the external statuses of a shared store, either for browsing or as a reference to choose
 * from, and can narrow them to given numbers. Init turns the list of numbers into a text framed by
 * commas, and cdsFilterRecord looks up each record's number in it. The module and the reference
 * object create the same form and differ in the last argument of Init.
 */
#include "payment/ExtStatusList_Form.h"

#include "outside/clientfw/ParamText.h"
#include "outside/clientfw/Services.h"

TExtStatusListForm::TExtStatusListForm() {
  SetCaption("Внешние статусы");
  SetMinSize(600, 345);
  cds.SetStore(ClientDM().ExtStatus());
  cds.SetFieldDisplay("ID", "Номер", 10);
  cds.SetFieldDisplay("VERSION", "", 0, false);
  cds.SetFieldDisplay("CAPTION", "Наименование", 60);
  cds.SetIndexFieldNames("ID");
  cds.SetOnFilterRecord(
      [this](TNDataSet& ADataSet, bool& Accept) { cdsFilterRecord(ADataSet, Accept); });
  cds.SetFiltered(true);
  Grid.AddColumn("ID", 0, true);
  Grid.AddColumn("CAPTION");
}

void TExtStatusListForm::Init(const std::string& AEditorName, deskhost::IClientObject* AObj,
                              const std::string& AEditParams, bool AIsReference) {
  const std::string list = ParamTextValue(AEditParams, "ID_LIST");
  // The outer commas let the first and last numbers match like the middle ones: "1,3" becomes
  // ",1,3,". This is set before the inherited Init, so the filter is ready for whatever that call
  // loads.
  FIDList = list.empty() ? "" : "," + list + ",";
  TStdListForm::Init(AEditorName, AObj, AEditParams, AIsReference);
}

void TExtStatusListForm::cdsFilterRecord(TNDataSet& ADataSet, bool& Accept) {
  if (!Accept || FIDList.empty()) return;
  // The commas around the number prevent partial matches: with ",13,25," the number 3 is looked up
  // as ",3," and not found. The comparison is textual, so a space after a comma in the list would
  // hide that number.
  Accept = FIDList.find("," + ADataSet.FieldByName("ID").AsString() + ",") != std::string::npos;
}

void TExtStatusModule::InternalInit() {
  auto form = std::make_unique<TExtStatusListForm>();
  form->Init("EXTSTATUS", this, Params(), false);
  set_Form(std::move(form));
}

void TExtStatusReference::InternalInit() {
  SetDataStore(ClientDM().ExtStatus());
  TStdReferenceObject::InternalInit();
}

std::unique_ptr<TStdListForm> TExtStatusReference::CreateListForm() {
  auto form = std::make_unique<TExtStatusListForm>();
  form->Init("EXTSTATUS", this, Params(), true);
  return form;
}
