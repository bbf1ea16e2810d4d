// Variant: a value of one of a few plain kinds, standing in for OLE variants
// and their safe arrays. Copies are deep (an array copy copies its elements).
//
// Conversions follow the OLE rules the system relies on:
// - Empty reads as "", 0, 0.0 and false.
// - Null has no value: every conversion of Null fails with EConvertError
//   ("Could not convert variant of type (Null) into type (...)"). Callers that
//   want "" for Null use VarToStr.
// - True converts to the integer -1 (VARIANT_TRUE), False to 0.
// - Text converts to numbers only when it is a number in the C locale
//   (decimal separator "."); otherwise EConvertError.
// - Arrays convert to nothing but themselves.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"

namespace platform {

// The kind of value a Variant holds.
enum class VarType {
  Empty,
  Null,
  Boolean,
  Int32,
  Int64,
  Double,
  Currency,
  String,
  Date,
  Array,
  UInt32  // an unsigned 32-bit integer (a long word, a DWORD)
};

// Lower and upper index of one dimension of an array; High = Low - 1 when empty.
struct VarArrayBound {
  int32_t Low = 0;
  int32_t High = -1;
};

// An array index outside the array's bounds, or the wrong number of indices.
class EVariantBoundsError : public Exception {
 public:
  EVariantBoundsError() : Exception("Variant or safe array index out of bounds") {}
};

class Variant {
 public:
  // Empty (unassigned).
  Variant();
  Variant(bool value);
  // An integer: Int32 for signed types of at most 32 bits and unsigned ones
  // below 32 bits, UInt32 for unsigned 32-bit ones, Int64 for the rest (an
  // unsigned 64-bit value above INT64_MAX wraps).
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Variant(T value)
      : Variant(sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>) ? VarType::Int32
                : sizeof(T) == 4                                         ? VarType::UInt32
                                                                         : VarType::Int64,
                static_cast<int64_t>(value)) {}
  Variant(double value);
  Variant(const char* text);
  Variant(std::string text);

  // Null.
  static Variant Null();
  // A currency value given in ten-thousandths (12.5 = 125000).
  static Variant FromCurrency(int64_t scaled);
  // A date-time value (a plain double would be a Double).
  static Variant FromDateTime(TDateTime value);
  // An array with one or two dimensions of the given bounds, every element
  // Empty; fails with EVariantBoundsError for another count of dimensions or
  // a dimension with High < Low - 1.
  static Variant CreateArray(const std::vector<VarArrayBound>& bounds);
  // A one-dimensional array [0..n-1] of the given elements.
  static Variant ArrayOf(std::initializer_list<Variant> items);

  // Copies are deep; a moved-from Variant is Empty.
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  // The kind of value held.
  VarType Type() const { return FType; }
  // True for Empty (unassigned).
  bool IsEmpty() const { return FType == VarType::Empty; }
  // True for Null.
  bool IsNull() const { return FType == VarType::Null; }
  // True for an array of any bounds, empty ones included.
  bool IsArray() const { return FType == VarType::Array; }
  // Name of the kind for messages: "Empty", "Null", "Boolean", "Integer",
  // "Int64", "Double", "Currency", "String", "Date", "Array", "LongWord".
  const char* TypeName() const;

  // Text form: integers in decimal, Double with up to 15 significant digits
  // ("0.1", "1E20"), Currency with up to four decimals, Boolean "True" or
  // "False", Date as DateTimeToStr. Fails for Null and arrays (EConvertError).
  std::string ToString() const;
  // 32-bit integer: Double and Currency round half to even; text must be a
  // decimal integer; out of range fails with EConvertError.
  int32_t ToInt() const;
  // As ToInt, with 64 bits.
  int64_t ToInt64() const;
  // Floating-point value; Currency is divided by 10000, Date is its TDateTime.
  double ToDouble() const;
  // Numbers are true when not zero; text "true"/"false" in any case or a number.
  bool ToBool() const;
  // Currency in ten-thousandths; other numbers are scaled and rounded.
  int64_t ToCurrency() const;
  // Date-time: Date itself, numbers as days, text as StrToDateTime reads it.
  TDateTime ToDateTime() const;

  // Number of dimensions of an array; 0 for other kinds.
  int ArrayDimCount() const;
  // Bounds of dimension dim (1 or 2); EVariantBoundsError when there is none.
  VarArrayBound ArrayBound(int dim) const;
  // ArrayBound(dim).Low and ArrayBound(dim).High.
  int32_t ArrayLowBound(int dim) const { return ArrayBound(dim).Low; }
  int32_t ArrayHighBound(int dim) const { return ArrayBound(dim).High; }
  // Element of a one-dimensional array; EVariantBoundsError when the index is
  // outside the bounds or the value is not such an array.
  const Variant& GetElement(int32_t i) const;
  Variant& GetElement(int32_t i);
  // Element [i, j] of a two-dimensional array; fails as GetElement(i).
  const Variant& GetElement(int32_t i, int32_t j) const;
  Variant& GetElement(int32_t i, int32_t j);
  // Stores an element; fails as GetElement.
  void PutElement(int32_t i, Variant value) { GetElement(i) = std::move(value); }
  void PutElement(int32_t i, int32_t j, Variant value) { GetElement(i, j) = std::move(value); }

  // Equal when both are Empty, both Null, both text with the same bytes, both
  // numbers (Boolean, integers, Double, Currency, Date) of equal value, or
  // both arrays of the same bounds with equal elements. Other pairs differ.
  bool operator==(const Variant& other) const;

 private:
  struct ArrayData;
  Variant(VarType type, int64_t value);
  [[noreturn]] void CastError(const char* target) const;
  size_t ElementOffset(int32_t i, const int32_t* j) const;
  bool IsNumeric() const;

  VarType FType = VarType::Empty;
  int64_t FInt = 0;     // Boolean (0/1), Int32, Int64, Currency (scaled)
  double FDouble = 0;   // Double, Date
  std::string FString;  // String
  std::unique_ptr<ArrayData> FArray;
};

// The text of a variant, "" for Null and Empty; fails for arrays.
std::string VarToStr(const Variant& value);

// Reads a decimal integer: optional leading blanks, an optional sign and at
// least one digit, nothing after. False when the text is not such a number or
// does not fit.
bool TryStrToInt64(const std::string& text, int64_t& value);
// As TryStrToInt64 with 32 bits.
bool TryStrToInt(const std::string& text, int32_t& value);
// TryStrToInt64 failing with EConvertError "'<text>' is not a valid integer value".
int64_t StrToInt64(const std::string& text);
// TryStrToInt failing with EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& text);
// A floating-point number in the C locale (blanks around it ignored); fails
// with EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(const std::string& text);

}  // namespace platform
