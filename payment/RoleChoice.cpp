/*
 * Lets the user pick from a reference book in a modal window and returns the picked identifiers as
 * XML text. Process gets the kernel from the object's application, opens the reference under the
 * name and parameters the two getters supply, waits for the window to close and reads the "ID"
 * field of the choice. The outputs are filled in the last two steps, so a cancelled or failed run
 * leaves a null result and a false flag.
 */
#include "payment/RoleChoice.h"

#include <cstdio>

#include "outside/clientfw/FwXML.h"

using namespace platform;
using namespace deskhost;

namespace {

// The text of a value as the reference gives it.
std::string ValueText(const VARIANT& AValue) {
  // Empty and null values both give "", so a confirmed choice without a value still yields a
  // fragment, with roles="". A 32-bit 7 gives "7"; a type not listed raises an error rather than
  // producing doubtful text.
  switch (AValue.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return "";
    case VT_BSTR:
      return BstrToUtf8(AValue.bstrVal);
    case VT_I4:
      return std::to_string(AValue.lVal);
    case VT_I8:
      return std::to_string(AValue.llVal);
    default:
      throw EClientConvertError("Could not convert variant of type (" + std::to_string(AValue.vt) +
                                ") into type (String)");
  }
}

}  // namespace

TRoleChoiceObject::TRoleChoiceObject() : TClientObject(IProcessor::kIID) {}

std::string TRoleChoiceObject::GetReferenceName() { return "ORGROLE"; }

std::string TRoleChoiceObject::GetParams() { return "MULTISELECT=1"; }

HRESULT TRoleChoiceObject::Process(const VARIANT*, const VARIANT*, const VARIANT*, BSTR* AResult,
                                   VARIANT_BOOL* AOK) {
  // Both pointers are checked and both outputs cleared before any work, so every later exit leaves
  // them defined.
  if (!AResult || !AOK) return E_POINTER;
  *AResult = nullptr;
  *AOK = VARIANT_FALSE;
  // Failures inside are thrown as exceptions; Safe supplies the HRESULT that a COM caller expects.
  return Safe([&] {
    TComPtr<ILocalKernel> kernel;
    CheckComCall(Get_Application(kernel.Out()), static_cast<IClientObject*>(this),
                 "Get_Application");
    if (!kernel) throw EClientError("The object has no kernel");
    const std::string referenceName = GetReferenceName();
    // The instance name is built from the reference name, here "ORGROLECHOICE". The holders keep
    // the strings alive while OpenReference uses the raw pointers.
    TBstr name(referenceName), instance(referenceName + "CHOICE"), params(GetParams());
    TComPtr<IClientObject> reference;
    CheckComCall(
        kernel->OpenReference(name.Get(), this, instance.Get(), params.Get(), reference.Out()),
        kernel.Get(), "OpenReference");
    CURRENCY modalResult = 0;
    CheckComCall(reference->ShowModal(&modalResult), reference.Get(), "ShowModal");
    // CURRENCY is an integer scaled by 10,000, so a modal result of 1 is held as 10000 and has to
    // be compared in that form. Any other result ends the call without an error, and AOK stays
    // false.
    if (modalResult != kCurrencyOne) return;
    TComPtr<IClientReference> chosen = reference.Query<IClientReference>();
    if (!chosen) throw EClientError("The reference \"" + referenceName + "\" is no reference");
    TVariantHolder values;
    TBstr field("ID");
    CheckComCall(chosen->Get_FieldValues(field.Get(), &values), chosen.Get(), "Get_FieldValues");
    TXMLElement fragment = TXMLElement::Create("PARAMS");
    fragment.SetAttribute("roles", ValueText(values.Get()));
    // The caller takes ownership of this string. It is allocated last, and once it is known not to
    // be null nothing more can throw, so it cannot leak.
    BSTR text = SysAllocStringUtf8(fragment.XML());
    if (!text) throw EClientError("Out of memory");
    *AResult = text;
    *AOK = VARIANT_TRUE;
  });
}
