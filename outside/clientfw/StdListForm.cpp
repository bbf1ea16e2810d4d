/*
 * Runs a list window over one data set, either for browsing and editing records or, as a
 * reference, for choosing them. Init connects the data set to a store, hooks SetParamsDataStore
 * into its fetches and opens it; filter clicks, F5 and deletions then go through Refetch and so
 * pass the same hook. Editors are opened through the kernel of the window's object, so Init must
 * have supplied one. In reference mode the caller reads the choice with ChosenFieldValues.
 */
#include "outside/clientfw/StdListForm.h"

#include <algorithm>

#include "outside/clientfw/ClientObject.h"
#include "outside/clientfw/FwXML.h"
#include "outside/clientfw/ParamText.h"
#include "outside/clientfw/Services.h"

using namespace platform;
using namespace deskhost;

TStdListForm::TStdListForm()
    : FilterPanel(Add<TPanel>("FilterPanel")),
      Grid(Add<TNDBGrid>("Grid")),
      EditAction(AddAction("EditAction", "Открыть", [this] { EditActionExecute(); })),
      NewAction(AddAction("NewAction", "Создать", [this] { NewActionExecute(); })),
      DeleteAction(AddAction("DeleteAction", "Удалить", [this] { DeleteActionExecute(); })),
      RefreshAction(AddAction("RefreshAction", "Обновить", [this] { Refetch(); })),
      act_RestoreFilter(AddAction("act_RestoreFilter", "Восстановить фильтр",
                                  [this] { act_RestoreFilterExecute(); })),
      FilterPnlAction(AddAction("FilterPnlAction", "Панель фильтра",
                                [this] { FilterPanel.SetVisible(!FilterPanel.Visible()); })),
      OKAction(AddAction("OKAction", "Выбрать", [this] { Choose(); })),
      CancelAction(AddAction("CancelAction", "Отмена", [this] { Close(); })) {
  Grid.SetDataSet(&cds);
  Grid.OnDblClick = [this] { GridDblClick(); };
  FilterPanel.SetVisible(false);
  EditAction.SetShortCut("Enter");
  NewAction.SetShortCut("Ins");
  DeleteAction.SetShortCut("Del");
  RefreshAction.SetShortCut("F5");
  OKAction.SetVisible(false);
  CancelAction.SetVisible(false);
  cds.AddListener([this] {
    // The selection holds record positions, which may mean other rows once the data has changed,
    // so it is dropped.
    Grid.SetSelected({});
    Changed();
  });
}

TStdListForm::~TStdListForm() {
  DestroyView();  // the grid's view reads cds
  // The hook captures this window and the store may outlive it; left in place, a later fetch would
  // call into a destroyed object. The pointer is null when Init never ran.
  if (FHookedStore) FHookedStore->RemoveProc(FBeforeFetchKey);
}

void TStdListForm::Init(const std::string& AEditorName, IClientObject* AObj,
                        const std::string& AEditParams, bool AIsReference) {
  FEditorName = AEditorName;
  FObj = AObj;
  FEditParams = AEditParams;
  FIsReference = AIsReference;
  // A store that already names its provider is kept. Otherwise a new one is made for the editor,
  // taking over the sort fields already set on the old store.
  if (cds.Store().ProviderName().empty()) {
    auto store = std::make_shared<TNDataStore>(AEditorName);
    store->SetIndexFieldNames(cds.Store().IndexFieldNames());
    cds.SetStore(store);
  }
  Grid.SetMultiSelect(AIsReference && ParamTextValue(AEditParams, "MULTISELECT") == "1");
  OKAction.SetVisible(AIsReference);
  CancelAction.SetVisible(AIsReference);
  // A repeated Init first takes its hook off the earlier store, so that SetParamsDataStore is not
  // called twice per fetch.
  if (FHookedStore) FHookedStore->RemoveProc(FBeforeFetchKey);
  FHookedStore = cds.StorePtr();
  // Hooked before Open so that the first fetch already carries the parameters.
  FBeforeFetchKey = FHookedStore->AddBeforeFetch([this] { SetParamsDataStore(); });
  cds.Open();
  AddMissingColumns();
}

void TStdListForm::AddMissingColumns() {
  // Columns that a descendant defined are left alone; otherwise each field gets one, in the order
  // of the store.
  if (!Grid.Columns().empty()) return;
  for (const TNFieldDef& field : cds.Store().Fields()) Grid.AddColumn(field.Name);
}

// Called before each fetch of the hooked store; an override puts the filter values into the
// store's parameters here.
void TStdListForm::SetParamsDataStore() {}

// Refetching is enough to apply a filter, because the hook runs SetParamsDataStore before the data
// is requested.
void TStdListForm::FilterControlClick() { Refetch(); }

void TStdListForm::act_RestoreFilterExecute() { Refetch(); }

void TStdListForm::Refetch() { cds.Store().Refetch(); }

void TStdListForm::OpenEditor(const std::string& AInstanceName, const std::string& AParams) {
  if (!FObj) throw EClientError("The window has no object");
  TComPtr<ILocalKernel> kernel;
  CheckComCall(FObj->Get_Application(kernel.Out()), FObj, "Get_Application");
  if (!kernel) throw EClientError("The window's object has no kernel");
  TBstr editor(FEditorName), instance(AInstanceName), params(AParams);
  TComPtr<IUnknown> editorObject;
  CheckComCall(kernel->GetEditorObject(editor.Get(), editorObject.Out()), kernel.Get(),
               "GetEditorObject");
  TComPtr<IClientObject> document;
  CheckComCall(kernel->CreateEditor(editor.Get(), editorObject.Get(), instance.Get(), params.Get(),
                                    document.Out()),
               kernel.Get(), "CreateEditor");
  CheckComCall(document->Show(), document.Get(), "Show");
  // The list's own object becomes a sink of the document, so it hears of the document's
  // acceptance. An object without INotifySink is simply not registered.
  TComPtr<INotifySink> sink = TComPtr<IClientObject>(FObj).Query<INotifySink>();
  if (sink) CheckComCall(document->AddNotifySink(sink.Get()), document.Get(), "AddNotifySink");
}

void TStdListForm::EditActionExecute() {
  if (cds.IsEmpty()) return;
  const std::string id = cds.FieldByName("ID").AsString();
  // For editor "DOC" and ID 15 the instance is "DOC_15" and the parameters are "ID=15".
  // JoinCommaText quotes the item when the identifier holds a comma or blank, so it stays one
  // item.
  OpenEditor(FEditorName + "_" + id, JoinCommaText({"ID=" + id}));
}

// With no "ID" in the parameters, TStdDocumentForm::Init treats the document as new.
void TStdListForm::NewActionExecute() { OpenEditor(FEditorName + "_new", ""); }

void TStdListForm::DeleteActionExecute() {
  if (cds.IsEmpty()) return;
  // The default console messages answer No, so without a user interface nothing is deleted.
  if (!FwMessages().Confirm("Удалить запись?")) return;
  TXMLElement request = TXMLElement::Create(FEditorName);
  request.SetAttribute("action", "delete");
  request.SetAttribute("ID", cds.FieldByName("ID").AsString());
  // A refusal by the server throws, so the list is fetched again only after a successful deletion.
  ExecXML(request.XML());
  Refetch();
}

void TStdListForm::Choose() {
  // Hiding OKAction does not stop code from executing it, so the mode is checked here too.
  if (!FIsReference) return;
  if (IsModal())
    SetModalResult(mrOk);
  else
    Close();
}

void TStdListForm::GridDblClick() {
  if (FIsReference)
    OKAction.Execute();
  else
    EditAction.Execute();
}

std::string TStdListForm::ChosenFieldValues(const std::string& AFieldName) {
  std::vector<size_t> records = Grid.Selected();
  // Puts the records in list order, whatever order they were selected in: records 4 and 1 with IDs
  // 30 and 12 give "12,30".
  std::sort(records.begin(), records.end());
  // With nothing selected the current record counts as the choice; if there is none either, the
  // result is "".
  if (records.empty() && cds.RecNo() >= 0) records.push_back(static_cast<size_t>(cds.RecNo()));
  const int field = cds.Store().FieldIndex(AFieldName);
  if (field < 0) throw EClientError("Field '" + AFieldName + "' not found");
  std::string values;
  for (size_t record : records) {
    if (!values.empty()) values += ',';
    // Record positions belong to the data set, so StoreRow translates them into the store's own
    // row numbers.
    values += cds.Store().Value(cds.StoreRow(record), field).AsString();
  }
  return values;
}

bool TStdListForm::MultiSelect() const { return Grid.MultiSelect(); }

void* TStdListForm::Supports(const IID& AIID) {
  // The cast must come before the conversion to void*: the interface part may lie at another
  // address than the window itself, and the caller casts the plain pointer straight back to the
  // interface.
  if (AIID == IAdvancedReferenceHandler::kIID) return static_cast<IAdvancedReferenceHandler*>(this);
  return nullptr;
}
