#include "platform/ComVariant.h"

#include <string>

namespace platform {
namespace {

[[noreturn]] void OutOfMemory() { throw Exception("Out of memory"); }

// Reads the element at p of a safe array of element type vt.
Variant ElementFromCom(uint16_t vt, const void* p) {
  VARIANT scratch;
  VariantInit(&scratch);
  switch (vt) {
    case VT_VARIANT:
      return VariantFromCom(*static_cast<const VARIANT*>(p));
    case VT_BSTR:
      return Variant(BstrToUtf8(*static_cast<const BSTR*>(p)));
    default:
      break;
  }
  scratch.vt = vt;
  std::memcpy(&scratch.llVal, p, SafeArrayElementSize(vt));
  return VariantFromCom(scratch);
}

Variant ArrayFromCom(const SAFEARRAY* array) {
  if (!array || array->cDims < 1 || array->cDims > 2) throw EConvertError("Invalid safe array");
  std::vector<VarArrayBound> bounds;
  for (int d = 0; d < array->cDims; ++d) {
    const SAFEARRAYBOUND& b = array->rgsabound[d];
    bounds.push_back({b.lLbound, static_cast<int32_t>(b.lLbound + int64_t(b.cElements) - 1)});
  }
  Variant result = Variant::CreateArray(bounds);
  if (array->cDims == 1) {
    for (int32_t i = bounds[0].Low; i <= bounds[0].High; ++i)
      result.PutElement(i, ElementFromCom(array->vt, SafeArrayPtrOfIndex(array, &i)));
    return result;
  }
  for (int32_t j = bounds[1].Low; j <= bounds[1].High; ++j)
    for (int32_t i = bounds[0].Low; i <= bounds[0].High; ++i) {
      const int32_t index[2] = {i, j};
      result.PutElement(i, j, ElementFromCom(array->vt, SafeArrayPtrOfIndex(array, index)));
    }
  return result;
}

SAFEARRAY* ArrayToCom(const Variant& value) {
  const int dims = value.ArrayDimCount();
  SAFEARRAYBOUND bounds[2] = {};
  for (int d = 0; d < dims; ++d) {
    const VarArrayBound b = value.ArrayBound(d + 1);
    bounds[d] = {static_cast<uint32_t>(int64_t(b.High) - b.Low + 1), b.Low};
  }
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, static_cast<uint16_t>(dims), bounds);
  if (!array) OutOfMemory();
  try {
    if (dims == 1) {
      for (int32_t i = bounds[0].lLbound; i < bounds[0].lLbound + int32_t(bounds[0].cElements); ++i)
        VariantToCom(value.GetElement(i), static_cast<VARIANT*>(SafeArrayPtrOfIndex(array, &i)));
    } else {
      for (uint32_t j = 0; j < bounds[1].cElements; ++j)
        for (uint32_t i = 0; i < bounds[0].cElements; ++i) {
          const int32_t index[2] = {bounds[0].lLbound + int32_t(i), bounds[1].lLbound + int32_t(j)};
          VariantToCom(value.GetElement(index[0], index[1]),
                       static_cast<VARIANT*>(SafeArrayPtrOfIndex(array, index)));
        }
    }
  } catch (...) {
    SafeArrayDestroy(array);
    throw;
  }
  return array;
}

}  // namespace

void VariantToCom(const Variant& value, VARIANT* v) {
  VariantInit(v);
  switch (value.Type()) {
    case VarType::Empty:
      return;
    case VarType::Null:
      v->vt = VT_NULL;
      return;
    case VarType::Boolean:
      v->vt = VT_BOOL;
      v->boolVal = value.ToBool() ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case VarType::Int32:
      v->vt = VT_I4;
      v->lVal = value.ToInt();
      return;
    case VarType::UInt32:
      v->vt = VT_UI4;
      v->lVal = static_cast<int32_t>(static_cast<uint32_t>(value.ToInt64()));
      return;
    case VarType::Int64:
      v->vt = VT_I8;
      v->llVal = value.ToInt64();
      return;
    case VarType::Double:
      v->vt = VT_R8;
      v->dblVal = value.ToDouble();
      return;
    case VarType::Currency:
      v->vt = VT_CY;
      v->cyVal = value.ToCurrency();
      return;
    case VarType::Date:
      v->vt = VT_DATE;
      v->date = value.ToDouble();
      return;
    case VarType::String: {
      BSTR text = SysAllocStringUtf8(value.ToString());
      if (!text) OutOfMemory();
      v->vt = VT_BSTR;
      v->bstrVal = text;
      return;
    }
    case VarType::Array: {
      SAFEARRAY* array = ArrayToCom(value);
      v->vt = VT_ARRAY | VT_VARIANT;
      v->parray = array;
      return;
    }
  }
}

Variant VariantFromCom(const VARIANT& v) {
  if (v.vt & VT_ARRAY) return ArrayFromCom(v.parray);
  switch (v.vt) {
    case VT_EMPTY:
      return Variant();
    case VT_NULL:
      return Variant::Null();
    case VT_BOOL:
      return Variant(v.boolVal != VARIANT_FALSE);
    case VT_I1:
      return Variant(int32_t(v.cVal));
    case VT_UI1:
      return Variant(int32_t(v.bVal));
    case VT_I2:
      return Variant(int32_t(v.iVal));
    case VT_UI2:
      return Variant(int32_t(uint16_t(v.iVal)));
    case VT_I4:
    case VT_ERROR:
      return Variant(v.lVal);
    case VT_UI4:
      return Variant(uint32_t(v.lVal));
    case VT_I8:
    case VT_UI8:
      return Variant(v.llVal);
    case VT_R8:
      return Variant(v.dblVal);
    case VT_CY:
      return Variant::FromCurrency(v.cyVal);
    case VT_DATE:
      return Variant::FromDateTime(v.date);
    case VT_BSTR:
      return Variant(BstrToUtf8(v.bstrVal));
    default:
      throw EConvertError("Could not convert variant of type (" + std::to_string(v.vt) +
                          ") into a value");
  }
}

}  // namespace platform
