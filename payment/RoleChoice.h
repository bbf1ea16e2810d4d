// The choice of organisation roles: a processor that opens the reference
// book of roles for choosing several and returns the chosen identifiers as
// the fragment <PARAMS roles="..."/>.
#pragma once

#include <string>

#include "outside/clientfw/ClientObject.h"

class TRoleChoiceObject : public TClientObject {
 public:
  TRoleChoiceObject();
  // "ORGROLE".
  std::string GetReferenceName() override;
  // "MULTISELECT=1".
  std::string GetParams() override;

 protected:
  // Opens the reference modally; AOK true when the user confirmed, AResult
  // then the fragment, else "". The three arguments are not used.
  HRESULT Process(const VARIANT* AParam1, const VARIANT* AParam2, const VARIANT* AParam3,
                  BSTR* AResult, VARIANT_BOOL* AOK) override;
};
