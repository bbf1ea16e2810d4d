// The numbering of exported register files: the list of file counters by
// export date and register type, and the module that opens it for
// administrators.
#pragma once

#include "outside/clientfw/ClientObject.h"
#include "outside/clientfw/StdListForm.h"

// The list of counters, filtered by the export date of its filter panel.
// It offers no creation and no deletion; editing a counter opens the
// editor "EXCHFILENUM" (instance "FileNumEdit_<date>_<type>") and, once the
// editor is accepted, sends the new counter to the server and fetches the
// list again.
class Tfrm_ExchFileNum : public TStdListForm {
 public:
  Tfrm_ExchFileNum();
  // The inherited parameters, then "FILE_DATE" from the filter's date.
  void SetParamsDataStore() override;
  // Empties the date filter, then the inherited restoring.
  void act_RestoreFilterExecute() override;
  // Opens the editor of the current counter.
  void EditActionExecute() override;
  // After the inherited handling: event 0 of an editor whose instance name
  // holds "FileNumEdit" sends "set_new_file_num" with the editor's result
  // and fetches the list again.
  void NotifyEvent(deskhost::IClientObject* Sender, int32_t EventCode,
                   const platform::VARIANT& Data, bool& Processed) override;

  TLabel& lbl_flrFileDate;
  TNDateEdit& edt_flrFileDate;

 private:
  void cdsNUMTYPEGetText(const TNField& Sender, std::string& Text, bool DisplayText);
  void cdsFILE_NUMGetText(const TNField& Sender, std::string& Text, bool DisplayText);
};

// The module: administrators only.
class TExchFileNumModule : public TClientObject {
 protected:
  // The inherited initialisation; fails with "Для доступа необходимы права
  // администратора" for a user who is not an administrator, else opens the list.
  void InternalInit() override;
};
