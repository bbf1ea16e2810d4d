// Conversions between the program's Variant and the VARIANT of the component
// interface (platform/ComObj.h), for values that cross into and out of
// component libraries.
#pragma once

#include "platform/ComObj.h"
#include "platform/Variant.h"

namespace platform {

// Fills v (which must be VT_EMPTY or cleared) with the value: Boolean as
// VT_BOOL, Int32 as VT_I4, Int64 as VT_I8, Double as VT_R8, Currency as VT_CY,
// Date as VT_DATE, String as VT_BSTR (UTF-16), arrays as safe arrays of
// VT_VARIANT with the same bounds. Fails with EOutOfMemory-like Exception
// "Out of memory" when an allocation fails (v is then left VT_EMPTY).
void VariantToCom(const Variant& value, VARIANT* v);

// The Variant for a VARIANT: signed and small unsigned integers as Int32,
// VT_UI4 and 64-bit integers as Int64, strings as UTF-8 text, safe arrays of
// any element type as arrays with the same bounds. Interface references and
// other types fail with EConvertError naming the type.
Variant VariantFromCom(const VARIANT& v);

}  // namespace platform
