// The external statuses of payment orders: the list window, the module that
// opens it and the reference book that chooses from it.
#pragma once

#include <memory>
#include <string>

#include "outside/clientfw/ClientObject.h"
#include "outside/clientfw/StdListForm.h"
#include "outside/clientfw/StdObjects.h"

// The list of external statuses over the client's shared store ExtStatus.
// Its edit parameters may restrict it: "ID_LIST" lists the status numbers
// to show, separated by commas.
class TExtStatusListForm : public TStdListForm {
 public:
  TExtStatusListForm();
  // Reads "ID_LIST" of AEditParams into IDList, then runs the inherited Init.
  void Init(const std::string& AEditorName, deskhost::IClientObject* AObj,
            const std::string& AEditParams, bool AIsReference) override;
  // The listed numbers with a comma before and after (",1,3,"); "" for all.
  const std::string& IDList() const { return FIDList; }

 private:
  // Shows a record only when IDList is empty or holds "," ID ",".
  void cdsFilterRecord(TNDataSet& ADataSet, bool& Accept);

  std::string FIDList;
};

// The module: opens the list of external statuses.
class TExtStatusModule : public TClientObject {
 protected:
  void InternalInit() override;
};

// The reference book of external statuses.
class TExtStatusReference : public TStdReferenceObject {
 protected:
  // Uses the shared store ExtStatus, then the inherited initialisation.
  void InternalInit() override;
  // A TExtStatusListForm initialised as a reference.
  std::unique_ptr<TStdListForm> CreateListForm() override;
};
