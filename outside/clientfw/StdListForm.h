// TStdListForm: the list window of modules and reference books. A grid over
// the data set cds, a filter panel, and the actions
//   EditAction "Открыть" (Enter)   opens the current record's document
//   NewAction "Создать" (Ins)      opens a new document
//   DeleteAction "Удалить" (Del)   asks, then sends action "delete" with the ID
//   RefreshAction "Обновить" (F5)  fetches the list again
//   act_RestoreFilter "Восстановить фильтр"  restores the filter and fetches again
//   FilterPnlAction "Панель фильтра"  shows or hides the filter panel
//   OKAction "Выбрать", CancelAction "Отмена"  (reference books only)
// Documents are opened through the kernel: the editor of the window's editor
// name, instance "<editor name>_<ID>" ("<editor name>_new"), parameter text
// "ID=<the record's ID>" (none for a new one), the window's object
// registered with it as a notify sink. The key of a record is its field "ID".
//
// A reference book's window (AIsReference) chooses records: with
// "MULTISELECT=1" in its parameter text several, else one; double-click or
// OKAction confirms (modal result OK).
#pragma once

#include <memory>
#include <string>

#include "outside/clientfw/DataStore.h"
#include "outside/clientfw/StdForm.h"

class CLIENTFW_API TStdListForm : public TStdForm, public deskhost::IAdvancedReferenceHandler {
 public:
  TStdListForm();
  ~TStdListForm() override;

  std::string FormKind() const override { return "list"; }

  // Prepares the window for its object: keeps the arguments, uses a store of
  // the provider named like the editor unless cds has one with a provider
  // name, shows the reference book's actions when AIsReference, and opens
  // the data (SetParamsDataStore runs before every fetch). Fails with the
  // fetch's errors.
  virtual void Init(const std::string& AEditorName, deskhost::IClientObject* AObj,
                    const std::string& AEditParams, bool AIsReference);
  // Sets the store's parameters before each fetch; the base sets none.
  virtual void SetParamsDataStore();
  // A filter control changed: fetches again with the filter's values.
  void FilterControlClick();
  // Restores the filter (the base has nothing to restore) and fetches again.
  virtual void act_RestoreFilterExecute();
  // Opens the current record's document (see the top of this file).
  virtual void EditActionExecute();
  // Opens a new document.
  virtual void NewActionExecute();
  // Asks "Удалить запись?" and sends the deletion of the current record.
  virtual void DeleteActionExecute();
  // Fetches the list again.
  void Refetch();

  // The window's object (null before Init).
  deskhost::IClientObject* get_Obj() const { return FObj; }
  const std::string& EditorName() const { return FEditorName; }
  // The edit parameters: given to Init, changed by the window.
  const std::string& EditParams() const { return FEditParams; }
  void SetEditParams(const std::string& AValue) { FEditParams = AValue; }
  bool IsReference() const { return FIsReference; }

  // IAdvancedReferenceHandler: the chosen records (the selected ones, else
  // the current one) and whether several may be chosen.
  std::string ChosenFieldValues(const std::string& AFieldName) override;
  bool MultiSelect() const override;
  void* Supports(const platform::IID& AIID) override;

  TNDataSet cds;
  TPanel& FilterPanel;
  TNDBGrid& Grid;
  TAction& EditAction;
  TAction& NewAction;
  TAction& DeleteAction;
  TAction& RefreshAction;
  TAction& act_RestoreFilter;
  TAction& FilterPnlAction;
  TAction& OKAction;
  TAction& CancelAction;

 protected:
  // Opens the editor's document object through the kernel, shows it and
  // registers this window's object as its notify sink.
  void OpenEditor(const std::string& AInstanceName, const std::string& AParams);

 private:
  void Choose();
  void GridDblClick();
  void AddMissingColumns();

  std::string FEditorName;
  deskhost::IClientObject* FObj = nullptr;  // owns this window
  std::string FEditParams;
  bool FIsReference = false;
  std::shared_ptr<TNDataStore> FHookedStore;
  int FBeforeFetchKey = 0;
};
