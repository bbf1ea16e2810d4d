// The small COM-style binary interface between the program and the libraries
// it loads as components (the CORBA bridge, the client's plug-ins): result
// codes, GUIDs, the reference-counted base interface with interface queries,
// class factories, automation strings (BSTR), variants and safe arrays, and
// the error text a failing call leaves for its caller.
//
// This header is the whole contract a component needs: it is header-only and
// includes nothing of the program, so a component built apart from it
// (against this header alone) speaks to the program. Both sides run in one
// process with one C library: strings and memory blocks handed across are
// allocated with malloc and freed with free, through the functions below.
//
// A component library exports, with C linkage:
//   HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object);
//   HRESULT DllCanUnloadNow();
// and may export DllRegisterServer / DllUnregisterServer. Its type library
// (names and identifiers of its classes) is a text in the ELF section
// ".typelib" (platform/TypeLib.h), read without running the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

// ---------------------------------------------------------------------------
// Result codes

using HRESULT = int32_t;

constexpr HRESULT MakeHResult(uint32_t code) { return static_cast<HRESULT>(code); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000Eu);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHResult(0x80029C4Au);

// True for success codes (not negative).
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
// True for failure codes (negative).
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// ---------------------------------------------------------------------------
// GUIDs

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  // Field-wise equality.
  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  // An order for tables keyed by GUID.
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
  }
};
using IID = GUID;
using CLSID = GUID;

namespace com_detail {

constexpr int HexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// Reads count hexadecimal digits at text[pos]; false when one is not a digit.
constexpr bool ReadHex(const char* text, int pos, int count, uint32_t& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = HexDigit(text[pos + i]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

}  // namespace com_detail

// Reads the braced form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hexadecimal
// digits in any case, exactly 38 characters); false for anything else.
constexpr bool ParseGUID(const char* text, size_t length, GUID& guid) {
  if (length != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    return false;
  uint32_t value = 0;
  if (!com_detail::ReadHex(text, 1, 8, value)) return false;
  guid.Data1 = value;
  if (!com_detail::ReadHex(text, 10, 4, value)) return false;
  guid.Data2 = static_cast<uint16_t>(value);
  if (!com_detail::ReadHex(text, 15, 4, value)) return false;
  guid.Data3 = static_cast<uint16_t>(value);
  constexpr int kBytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!com_detail::ReadHex(text, kBytePositions[i], 2, value)) return false;
    guid.Data4[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// A GUID from its braced form, for constants: MakeGUID("{...}"). A malformed
// text is a compile-time error in constant expressions and gives the zero
// GUID otherwise.
template <size_t N>
constexpr GUID MakeGUID(const char (&text)[N]) {
  GUID guid;
  if (!ParseGUID(text, N - 1, guid)) {
    if (std::is_constant_evaluated()) throw "malformed GUID";
    return GUID();
  }
  return guid;
}

// The braced form in upper-case hexadecimal digits.
inline std::string GUIDToString(const GUID& guid) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "{";
  auto put = [&](uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      text += kDigits[(value >> shift) & 15];
  };
  put(guid.Data1, 8);
  text += '-';
  put(guid.Data2, 4);
  text += '-';
  put(guid.Data3, 4);
  text += '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) text += '-';
    put(guid.Data4[i], 2);
  }
  return text + "}";
}

// ParseGUID of a string.
inline bool StringToGUID(const std::string& text, GUID& guid) {
  return ParseGUID(text.data(), text.size(), guid);
}

// ---------------------------------------------------------------------------
// The base interfaces. Every interface of a component derives from IUnknown
// and names its identifier as a static member kIID.

class IUnknown {
 public:
  static constexpr IID kIID = MakeGUID("{00000000-0000-0000-C000-000000000046}");
  // Stores the object's interface iid (with a reference added) in *object and
  // returns S_OK, or stores null and returns E_NOINTERFACE.
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  // Adds a reference; returns the new count (informational only).
  virtual uint32_t AddRef() = 0;
  // Drops a reference, freeing the object with the last; returns the new count.
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;  // objects are freed by Release, never deleted
};

// Makes objects of one class.
class IClassFactory : public IUnknown {
 public:
  static constexpr IID kIID = MakeGUID("{00000001-0000-0000-C000-000000000046}");
  // A new object of the class, its interface iid in *object. An outer object
  // (aggregation) is refused with CLASS_E_NOAGGREGATION.
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
  // lock true keeps the library loaded until the matching false.
  virtual HRESULT LockServer(int32_t lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Gives the description of the last call that failed on this thread on an
// object of the component that answers it. Components that report errors
// implement it on every object; the caller asks right after the failed call.
class IErrorSource : public IUnknown {
 public:
  static constexpr IID kIID = MakeGUID("{5B9B7C2E-2F0B-4E58-9E0B-6D2C61E3A9F1}");
  // The description (UTF-16, a BSTR the caller frees) in *text, and clears
  // it; S_FALSE with a null *text when there is none.
  virtual HRESULT GetErrorDescription(char16_t** text) = 0;

 protected:
  ~IErrorSource() = default;
};

// The exported entry points of a component library.
using TDllGetClassObject = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using TDllCanUnloadNow = HRESULT (*)();
using TDllRegisterServer = HRESULT (*)();

// ---------------------------------------------------------------------------
// Automation strings: UTF-16 text preceded by its byte length (uint32) and
// followed by a NUL, allocated with malloc. A null BSTR is the empty text.

using BSTR = char16_t*;

// A new BSTR of length characters copied from text (zeros when text is null);
// null when memory runs out.
inline BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
  auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + (size_t(length) + 1) * 2));
  if (!block) return nullptr;
  const uint32_t bytes = length * 2;
  std::memcpy(block, &bytes, sizeof bytes);
  auto* chars = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  if (text)
    std::memcpy(chars, text, size_t(length) * 2);
  else
    std::memset(chars, 0, size_t(length) * 2);
  chars[length] = 0;
  return chars;
}

// The length in characters; 0 for null.
inline uint32_t SysStringLen(const char16_t* text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof(uint32_t), sizeof bytes);
  return bytes / 2;
}

// Frees a BSTR; null is allowed.
inline void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<char*>(text) - sizeof(uint32_t));
}

// The code point of the UTF-8 sequence at text[i], advancing i past it; a
// malformed or overlong sequence, a surrogate or a value above U+10FFFF gives
// U+FFFD and advances by one byte.
inline uint32_t NextUtf8CodePoint(const std::string& text, size_t& i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  const size_t extra = lead < 0x80         ? 0
                       : (lead >> 5) == 6  ? 1
                       : (lead >> 4) == 14 ? 2
                       : (lead >> 3) == 30 ? 3
                                           : 4;
  if (extra == 0) return text[i++] & 0x7F;
  uint32_t code = lead & (0x3F >> extra);
  bool good = extra <= 3 && i + extra < text.size();
  for (size_t k = 1; good && k <= extra; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    good = (next & 0xC0) == 0x80;
    code = (code << 6) | (next & 0x3F);
  }
  static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
  if (!good || code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return code;
}

// A BSTR holding the UTF-16 form of UTF-8 text (malformed bytes become
// U+FFFD); null when memory runs out.
inline BSTR SysAllocStringUtf8(const std::string& text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t code = NextUtf8CodePoint(text, i);
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<char16_t>(0xD800 + (code >> 10));
      wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<char16_t>(code);
    }
  }
  return SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
}

// The UTF-8 form of a BSTR (or of any UTF-16 text of length characters); an
// unpaired surrogate becomes U+FFFD. "" for null.
inline std::string Utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// Utf16ToUtf8 of a whole BSTR.
inline std::string BstrToUtf8(const char16_t* text) {
  return Utf16ToUtf8(text, SysStringLen(text));
}

// Owns one BSTR and frees it at scope end.
class TBstr {
 public:
  TBstr() = default;
  explicit TBstr(const std::string& utf8) : FText(SysAllocStringUtf8(utf8)) {}
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  ~TBstr() { SysFreeString(FText); }
  // The held string (may be null); ownership stays here.
  BSTR Get() const { return FText; }
  // For out parameters: frees the held string and gives its address.
  BSTR* Out() {
    SysFreeString(FText);
    FText = nullptr;
    return &FText;
  }
  // Gives up ownership.
  BSTR Detach() { return std::exchange(FText, nullptr); }
  std::string Utf8() const { return BstrToUtf8(FText); }

 private:
  BSTR FText = nullptr;
};

// Memory blocks handed across (byte payloads): malloc and free.
inline void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }
inline void CoTaskMemFree(void* block) { std::free(block); }

// ---------------------------------------------------------------------------
// Variants and safe arrays

enum VARENUM : uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_ARRAY = 0x2000,
};

using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct SAFEARRAYBOUND {
  uint32_t cElements;
  int32_t lLbound;
};

// An array of one or two dimensions whose elements are of one type (vt:
// VT_VARIANT, VT_BSTR, VT_I4, VT_I8, VT_R8, VT_BOOL, VT_UI1...). Elements lie
// one after the other, the first index varying fastest.
struct SAFEARRAY {
  uint16_t cDims;
  uint16_t vt;
  uint32_t cbElements;
  void* pvData;
  SAFEARRAYBOUND rgsabound[2];
};

struct VARIANT {
  uint16_t vt;  // VARENUM; VT_ARRAY | element type for arrays
  uint16_t wReserved1, wReserved2, wReserved3;
  union {
    int64_t llVal;  // VT_I8 (and VT_UI8)
    int32_t lVal;   // VT_I4 (and VT_UI4, VT_ERROR)
    int16_t iVal;   // VT_I2 (and VT_UI2)
    int8_t cVal;    // VT_I1
    uint8_t bVal;   // VT_UI1
    double dblVal;  // VT_R8
    int64_t cyVal;  // VT_CY, in ten-thousandths
    double date;    // VT_DATE, days since 1899-12-30
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;  // VT_UNKNOWN and VT_DISPATCH
    SAFEARRAY* parray;
  };
};

// Makes v VT_EMPTY without freeing anything.
inline void VariantInit(VARIANT* v) { std::memset(v, 0, sizeof *v); }

inline void SafeArrayDestroy(SAFEARRAY* array);

// Frees what v holds (string, array, reference) and makes it VT_EMPTY.
inline void VariantClear(VARIANT* v) {
  if (!v) return;
  if (v->vt & VT_ARRAY)
    SafeArrayDestroy(v->parray);
  else if (v->vt == VT_BSTR)
    SysFreeString(v->bstrVal);
  else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal)
    v->punkVal->Release();
  VariantInit(v);
}

// The size in bytes of one element of the given type; 0 for types an array
// cannot hold.
inline uint32_t SafeArrayElementSize(uint16_t vt) {
  switch (vt) {
    case VT_VARIANT:
      return sizeof(VARIANT);
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    default:
      return 0;
  }
}

// A new array of element type vt with dims (1 or 2) dimensions, elements
// zeroed (VT_EMPTY variants, null strings); null for a bad type or count, or
// when memory runs out.
inline SAFEARRAY* SafeArrayCreate(uint16_t vt, uint16_t dims, const SAFEARRAYBOUND* bounds) {
  const uint32_t size = SafeArrayElementSize(vt);
  if (size == 0 || dims < 1 || dims > 2) return nullptr;
  uint64_t count = 1;
  for (int d = 0; d < dims; ++d) count *= bounds[d].cElements;
  if (count > (uint64_t(1) << 32)) return nullptr;
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!array) return nullptr;
  array->cDims = dims;
  array->vt = vt;
  array->cbElements = size;
  for (int d = 0; d < dims; ++d) array->rgsabound[d] = bounds[d];
  array->pvData = std::calloc(count ? count : 1, size);
  if (!array->pvData) {
    std::free(array);
    return nullptr;
  }
  return array;
}

// A one-dimensional array [0..count-1] of element type vt.
inline SAFEARRAY* SafeArrayCreateVector(uint16_t vt, uint32_t count) {
  const SAFEARRAYBOUND bound{count, 0};
  return SafeArrayCreate(vt, 1, &bound);
}

// The number of elements of all dimensions together.
inline uint64_t SafeArrayCount(const SAFEARRAY* array) {
  uint64_t count = 1;
  for (int d = 0; d < array->cDims; ++d) count *= array->rgsabound[d].cElements;
  return count;
}

// The address of element [indices...] (dimension 1 first); null when an index
// is outside its bounds.
inline void* SafeArrayPtrOfIndex(const SAFEARRAY* array, const int32_t* indices) {
  if (!array) return nullptr;
  uint64_t offset = 0, stride = 1;
  for (int d = 0; d < array->cDims; ++d) {
    const int64_t i = int64_t(indices[d]) - array->rgsabound[d].lLbound;
    if (i < 0 || i >= int64_t(array->rgsabound[d].cElements)) return nullptr;
    offset += uint64_t(i) * stride;
    stride *= array->rgsabound[d].cElements;
  }
  return static_cast<char*>(array->pvData) + offset * array->cbElements;
}

// Frees the array with its elements; null is allowed.
inline void SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return;
  const uint64_t count = SafeArrayCount(array);
  for (uint64_t i = 0; i < count; ++i) {
    void* element = static_cast<char*>(array->pvData) + i * array->cbElements;
    if (array->vt == VT_VARIANT) {
      VariantClear(static_cast<VARIANT*>(element));
    } else if (array->vt == VT_BSTR) {
      SysFreeString(*static_cast<BSTR*>(element));
    } else if (array->vt == VT_UNKNOWN || array->vt == VT_DISPATCH) {
      if (auto* unknown = *static_cast<IUnknown**>(element)) unknown->Release();
    }
  }
  std::free(array->pvData);
  std::free(array);
}

// Owns one VARIANT and clears it at scope end.
class TVariantHolder {
 public:
  TVariantHolder() { VariantInit(&FValue); }
  TVariantHolder(const TVariantHolder&) = delete;
  TVariantHolder& operator=(const TVariantHolder&) = delete;
  ~TVariantHolder() { VariantClear(&FValue); }
  VARIANT* operator&() { return &FValue; }
  VARIANT& Get() { return FValue; }

 private:
  VARIANT FValue;
};

// ---------------------------------------------------------------------------
// Automation: the dispatch interface that dual interfaces derive from.

struct DISPPARAMS {
  VARIANT* rgvarg;  // the arguments, last first
  int32_t* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
};

inline constexpr uint16_t DISPATCH_METHOD = 1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 4;

class IDispatch : public IUnknown {
 public:
  static constexpr IID kIID = MakeGUID("{00020400-0000-0000-C000-000000000046}");
  // 1 when type information is available, else 0.
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  // The type information of the object's interface (E_NOTIMPL when none).
  virtual HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** typeInfo) = 0;
  // The dispatch identifiers of member names (UTF-16 names).
  virtual HRESULT GetIDsOfNames(const IID& iid, char16_t** names, uint32_t count, uint32_t locale,
                                int32_t* dispIds) = 0;
  // Calls a member late-bound; the description of a failure through IErrorSource.
  virtual HRESULT Invoke(int32_t dispId, const IID& iid, uint32_t locale, uint16_t flags,
                         DISPPARAMS* params, VARIANT* result, void* exceptionInfo,
                         uint32_t* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

// ---------------------------------------------------------------------------
// Helpers for both sides

// Holds one interface reference and releases it at scope end, as interface
// variables do: copies add a reference.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  TComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already holds (no AddRef).
  static TComPtr Attach(T* object) {
    TComPtr result;
    result.FObject = object;
    return result;
  }
  // Adds a reference of its own.
  explicit TComPtr(T* object) : FObject(object) {
    if (FObject) FObject->AddRef();
  }
  TComPtr(const TComPtr& other) : TComPtr(other.FObject) {}
  TComPtr(TComPtr&& other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
  TComPtr& operator=(TComPtr other) noexcept {
    std::swap(FObject, other.FObject);
    return *this;
  }
  ~TComPtr() { Reset(); }

  T* Get() const { return FObject; }
  T* operator->() const { return FObject; }
  explicit operator bool() const { return FObject != nullptr; }
  // Releases the reference held.
  void Reset() {
    if (FObject) std::exchange(FObject, nullptr)->Release();
  }
  // For out parameters: releases the reference held and gives the slot.
  T** Out() {
    Reset();
    return &FObject;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(FObject, nullptr); }
  // The object's interface U through QueryInterface; empty when it has none.
  template <class U>
  TComPtr<U> Query() const {
    TComPtr<U> result;
    if (FObject) FObject->QueryInterface(U::kIID, result.OutVoid());
    return result;
  }

 private:
  T* FObject = nullptr;
};

// The count of objects and server locks alive in one component library, for
// DllCanUnloadNow. Each library has its own: build components with hidden
// visibility so that this counter is not merged with another module's.
inline std::atomic<int32_t>& ComModuleCount() {
  static std::atomic<int32_t> count{0};
  return count;
}

// A reference-counted object implementing the interfaces Intfs (each with its
// kIID). QueryInterface answers IUnknown, each of Intfs and the identifiers
// ExtraQuery adds; the count starts at 1 for the creator and the object is
// deleted with the last Release. Counts itself in ComModuleCount.
template <class... Intfs>
class TComObject : public Intfs... {
 public:
  TComObject() { ++ComModuleCount(); }
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IUnknown::kIID)
      *object = static_cast<IUnknown*>(static_cast<FirstIntf*>(this));
    else
      (TryInterface<Intfs>(iid, object) || ...);
    if (!*object) *object = ExtraQuery(iid);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++FRefCount; }
  uint32_t Release() override {
    const uint32_t count = --FRefCount;
    if (count == 0) delete this;
    return count;
  }

 protected:
  virtual ~TComObject() { --ComModuleCount(); }
  // Further interfaces (an interface's base, for example IDispatch of a dual
  // interface): the pointer for iid without a reference added, or null.
  virtual void* ExtraQuery(const IID& iid) { return nullptr; }

 private:
  template <class First, class...>
  struct FirstOf {
    using Type = First;
  };
  using FirstIntf = typename FirstOf<Intfs...>::Type;

  template <class I>
  bool TryInterface(const IID& iid, void** object) {
    if (iid != I::kIID) return false;
    *object = static_cast<I*>(this);
    return true;
  }

  std::atomic<uint32_t> FRefCount{1};
};

// The description a failed call on object left (through IErrorSource), or ""
// when the object gives none.
inline std::string ComErrorDescription(IUnknown* object) {
  if (!object) return {};
  TComPtr<IErrorSource> source;
  if (Failed(object->QueryInterface(IErrorSource::kIID, source.OutVoid())) || !source) return {};
  TBstr text;
  if (source->GetErrorDescription(text.Out()) != S_OK) return {};
  return text.Utf8();
}

}  // namespace platform
