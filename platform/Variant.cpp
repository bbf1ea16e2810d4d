/*
 * Holds one value of a changing kind and converts it on demand to text, numbers, truth values,
 * currency or dates. A kind tag decides which field counts: booleans, integers and scaled currency
 * share one 64-bit integer, doubles and dates share one double, and text and arrays have fields of
 * their own. Conversions switch on the tag, often lean on one another, and throw EConvertError
 * when the kind has no such reading. Array elements are variants too, kept in one flat vector
 * behind a bounds check. The text parsers at the end serve the string cases.
 */
#include "platform/Variant.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace platform {

// Items holds as many elements as the product of the dimension lengths, row by row. ElementOffset
// relies on that, so Bounds must not change without rebuilding Items.
struct Variant::ArrayData {
  std::vector<VarArrayBound> Bounds;
  std::vector<Variant> Items;
};

namespace {

// Currency is kept as whole ten-thousandths, so 12.5 is stored as 125000. The four-digit padding
// in CurrencyToStr depends on this value.
constexpr int64_t kCurrencyScale = 10000;

// Rounds a scaled currency value to a whole number, half to even.
int64_t RoundCurrency(int64_t scaled) {
  // Division truncates toward zero and the rest keeps the sign, so the step below moves away from
  // zero. 25000 (2.5) has the even whole 2 and stays 2; 35000 (3.5) becomes 4 and -35000 becomes
  // -4.
  int64_t whole = scaled / kCurrencyScale;
  const int64_t rest = scaled % kCurrencyScale;
  const int64_t absRest = rest < 0 ? -rest : rest;
  if (absRest > kCurrencyScale / 2 || (absRest == kCurrencyScale / 2 && whole % 2 != 0)) {
    whole += rest < 0 ? -1 : 1;
  }
  return whole;
}

std::string CurrencyToStr(int64_t scaled) {
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for the lowest int64_t, whose
  // positive counterpart does not fit the signed type.
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  // The sign comes from the flag because the whole part may be 0: -5000 gives "-0.5".
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / kCurrencyScale);
  uint64_t fraction = magnitude % kCurrencyScale;
  if (fraction != 0) {
    char digits[8];
    // Padding keeps the place value: a fraction of 500 becomes "0500", then "05", so the amount
    // reads 0.05 and not 0.5.
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(fraction));
    std::string decimals = digits;
    decimals.erase(decimals.find_last_not_of('0') + 1);
    text += "." + decimals;
  }
  return text;
}

// Up to 15 significant digits, exponent written without "+" and leading
// zeros ("1E20", "1E-5").
std::string DoubleToStr(double value) {
  if (value == 0) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string text = buf;
  const size_t e = text.find('E');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  const bool negativeExp = exponent[0] == '-';
  if (exponent[0] == '-' || exponent[0] == '+') exponent.erase(0, 1);
  // printf writes at least two exponent digits, so "1E-05" is cut to "1E-5" here. The min leaves
  // one digit standing if all of them were zeros.
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "E" + (negativeExp ? "-" : "") + exponent;
}

// Currency is left out although it shares FInt, because its integer is scaled and cannot be
// compared with a plain one directly.
bool IsIntegral(VarType type) {
  return type == VarType::Boolean || type == VarType::Int32 || type == VarType::Int64 ||
         type == VarType::UInt32;
}

}  // namespace

Variant::Variant() = default;
Variant::Variant(VarType type, int64_t value) : FType(type), FInt(value) {}
Variant::Variant(bool value) : FType(VarType::Boolean), FInt(value ? 1 : 0) {}
Variant::Variant(double value) : FType(VarType::Double), FDouble(value) {}
// A null pointer becomes a String without characters, not Null or Empty.
Variant::Variant(const char* text) : FType(VarType::String), FString(text ? text : "") {}
Variant::Variant(std::string text) : FType(VarType::String), FString(std::move(text)) {}

Variant Variant::Null() {
  Variant v;
  v.FType = VarType::Null;
  return v;
}

Variant Variant::FromCurrency(int64_t scaled) {
  Variant v;
  v.FType = VarType::Currency;
  v.FInt = scaled;
  return v;
}

Variant Variant::FromDateTime(TDateTime value) {
  Variant v;
  v.FType = VarType::Date;
  v.FDouble = value;
  return v;
}

Variant Variant::CreateArray(const std::vector<VarArrayBound>& bounds) {
  if (bounds.empty() || bounds.size() > 2) throw EVariantBoundsError();
  size_t count = 1;
  for (const VarArrayBound& b : bounds) {
    // Computed in 64 bits because the length can exceed int32_t. High = Low - 1 gives 0, a valid
    // empty dimension; a lower High is refused.
    const int64_t length = static_cast<int64_t>(b.High) - b.Low + 1;
    if (length < 0) throw EVariantBoundsError();
    count *= static_cast<size_t>(length);
  }
  Variant v;
  v.FType = VarType::Array;
  v.FArray = std::make_unique<ArrayData>();
  v.FArray->Bounds = bounds;
  v.FArray->Items.resize(count);
  return v;
}

Variant Variant::ArrayOf(std::initializer_list<Variant> items) {
  // No items gives the bounds 0..-1, which CreateArray accepts as an empty array.
  Variant v = CreateArray({{0, static_cast<int32_t>(items.size()) - 1}});
  std::copy(items.begin(), items.end(), v.FArray->Items.begin());
  return v;
}

Variant::Variant(const Variant& other)
    : FType(other.FType), FInt(other.FInt), FDouble(other.FDouble), FString(other.FString) {
  // Copying Items runs this constructor for each element, so nested arrays are cloned in turn.
  if (other.FArray) FArray = std::make_unique<ArrayData>(*other.FArray);
}

Variant::Variant(Variant&& other) noexcept
    : FType(other.FType),
      FInt(other.FInt),
      FDouble(other.FDouble),
      FString(std::move(other.FString)),
      FArray(std::move(other.FArray)) {
  // The source's FArray is null now; left tagged as Array, it would make operator== follow a null
  // pointer. Leftover numbers do not matter, since Empty never reads them.
  other.FType = VarType::Empty;
}

Variant& Variant::operator=(const Variant& other) {
  // The full copy is made before anything here changes, so a failed allocation leaves this variant
  // as it was, and other may be an element of its own array.
  if (this != &other) *this = Variant(other);
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  // Take the value out first: other may live inside this variant's array.
  Variant taken(std::move(other));
  FType = taken.FType;
  FInt = taken.FInt;
  FDouble = taken.FDouble;
  FString = std::move(taken.FString);
  // Replacing FArray destroys the old array, and other with it in a case like v =
  // std::move(v.GetElement(0)), so other must not be read after this. Moving a variant onto itself
  // keeps its value, since taken hands it back.
  FArray = std::move(taken.FArray);
  return *this;
}
// Defaulted here, where ArrayData is complete, because unique_ptr cannot delete a type that is
// only declared, as it is in the header.
Variant::~Variant() = default;

const char* Variant::TypeName() const {
  // Indexed by the enum's number, so the order must follow VarType. A new kind needs its name at
  // the same position, or the lookup reads a wrong name or runs past the end.
  static const char* const kNames[] = {"Empty", "Null",   "Boolean",  "Integer",
                                       "Int64", "Double", "Currency", "String",
                                       "Date",  "Array",  "LongWord"};
  return kNames[static_cast<int>(FType)];
}

void Variant::CastError(const char* target) const {
  throw EConvertError(std::string("Could not convert variant of type (") + TypeName() +
                      ") into type (" + target + ")");
}

std::string Variant::ToString() const {
  switch (FType) {
    case VarType::Empty:
      return "";
    case VarType::Boolean:
      return FInt ? "True" : "False";
    case VarType::Int32:
    case VarType::Int64:
    case VarType::UInt32:
      return std::to_string(FInt);
    case VarType::Double:
      return DoubleToStr(FDouble);
    case VarType::Currency:
      return CurrencyToStr(FInt);
    case VarType::String:
      return FString;
    case VarType::Date:
      return DateTimeToStr(FDouble);
    default:
      CastError("String");
  }
}

int64_t Variant::ToInt64() const {
  switch (FType) {
    case VarType::Empty:
      return 0;
    case VarType::Boolean:
      return FInt ? -1 : 0;
    case VarType::Int32:
    case VarType::Int64:
    case VarType::UInt32:
      return FInt;
    case VarType::Currency:
      return RoundCurrency(FInt);
    case VarType::String:
      // Text must be an integer: "2.5" fails here, while the Double 2.5 is rounded to 2.
      return StrToInt64(FString);
    case VarType::Double:
    case VarType::Date: {
      // nearbyint follows the current rounding mode, by default half to even, so 3.5 gives 4 and
      // 2.5 gives 2.
      const double rounded = std::nearbyint(FDouble);
      // 2^63 is exactly representable; everything below it fits.
      if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
        // NaN ends here as well, because the range test is negated and comparisons with NaN are
        // false. Casting such values to int64_t would be undefined.
        throw EConvertError(std::string("Overflow while converting variant of type (") +
                            TypeName() + ") into type (Int64)");
      }
      return static_cast<int64_t>(rounded);
    }
    default:
      CastError("Int64");
  }
}

int32_t Variant::ToInt() const {
  // Text goes straight to the 32-bit parser, so "3000000000" is reported as no valid integer value
  // rather than as an overflow.
  if (FType == VarType::String) return StrToInt(FString);
  // Caught before ToInt64 runs so that the message names Integer, not Int64, as the target.
  if (FType == VarType::Null || FType == VarType::Array) CastError("Integer");
  const int64_t value = ToInt64();
  // A UInt32 above 2147483647 fails here instead of turning negative.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw EConvertError(std::string("Overflow while converting variant of type (") + TypeName() +
                        ") into type (Integer)");
  }
  return static_cast<int32_t>(value);
}

double Variant::ToDouble() const {
  switch (FType) {
    case VarType::Empty:
      return 0;
    case VarType::Boolean:
    case VarType::Int32:
    case VarType::Int64:
    case VarType::UInt32:
      return static_cast<double>(ToInt64());
    case VarType::Currency:
      return static_cast<double>(FInt) / kCurrencyScale;
    case VarType::Double:
    case VarType::Date:
      return FDouble;
    case VarType::String:
      return StrToFloat(FString);
    default:
      CastError("Double");
  }
}

bool Variant::ToBool() const {
  switch (FType) {
    case VarType::Empty:
      return false;
    case VarType::Boolean:
    case VarType::Int32:
    case VarType::Int64:
    case VarType::UInt32:
    case VarType::Currency:
      return FInt != 0;
    case VarType::Double:
    case VarType::Date:
      return FDouble != 0;
    case VarType::String: {
      std::string lower;
      for (char c : FString)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The words must match without blanks around them. Other text is tried as a number, so "0.0"
      // is false and "-1" is true.
      if (lower == "true") return true;
      if (lower == "false") return false;
      try {
        return StrToFloat(FString) != 0;
      } catch (const EConvertError&) {
        throw EConvertError("'" + FString + "' is not a valid boolean value");
      }
    }
    default:
      CastError("Boolean");
  }
}

int64_t Variant::ToCurrency() const {
  switch (FType) {
    case VarType::Currency:
      return FInt;
    case VarType::Empty:
    case VarType::Boolean:
    case VarType::Int32:
    case VarType::Int64:
    case VarType::UInt32:
      return ToInt64() * kCurrencyScale;
    case VarType::Double:
    case VarType::Date:
    case VarType::String: {
      // Text and doubles are scaled in floating point, then rounded to a whole ten-thousandth:
      // "12.5" gives 125000. NaN fails the range test below.
      const double scaled = std::nearbyint(ToDouble() * kCurrencyScale);
      if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) {
        throw EConvertError(std::string("Overflow while converting variant of type (") +
                            TypeName() + ") into type (Currency)");
      }
      return static_cast<int64_t>(scaled);
    }
    default:
      CastError("Currency");
  }
}

TDateTime Variant::ToDateTime() const {
  switch (FType) {
    case VarType::String:
      return StrToDateTime(FString);
    case VarType::Null:
    case VarType::Array:
      CastError("Date");
    default:
      return ToDouble();
  }
}

// FArray is set for arrays alone, so the 0 makes ArrayBound and ElementOffset refuse other kinds
// before they touch the pointer.
int Variant::ArrayDimCount() const { return FArray ? static_cast<int>(FArray->Bounds.size()) : 0; }

VarArrayBound Variant::ArrayBound(int dim) const {
  if (dim < 1 || dim > ArrayDimCount()) throw EVariantBoundsError();
  return FArray->Bounds[dim - 1];
}

size_t Variant::ElementOffset(int32_t i, const int32_t* j) const {
  // A null j means that one index was given. A value that is no array has 0 dimensions and fails
  // here too.
  if (ArrayDimCount() != (j ? 2 : 1)) throw EVariantBoundsError();
  const VarArrayBound& b1 = FArray->Bounds[0];
  if (i < b1.Low || i > b1.High) throw EVariantBoundsError();
  size_t offset = static_cast<size_t>(static_cast<int64_t>(i) - b1.Low);
  if (j) {
    const VarArrayBound& b2 = FArray->Bounds[1];
    if (*j < b2.Low || *j > b2.High) throw EVariantBoundsError();
    const size_t width = static_cast<size_t>(static_cast<int64_t>(b2.High) - b2.Low + 1);
    // The second index moves fastest. With bounds [1..3] and [0..1], element [3, 1] lies at (3 -
    // 1) * 2 + 1 = 5, the last of six.
    offset = offset * width + static_cast<size_t>(static_cast<int64_t>(*j) - b2.Low);
  }
  return offset;
}

const Variant& Variant::GetElement(int32_t i) const {
  const size_t offset = ElementOffset(i, nullptr);  // validates before FArray is touched
  return FArray->Items[offset];
}
Variant& Variant::GetElement(int32_t i) {
  const size_t offset = ElementOffset(i, nullptr);  // validates before FArray is touched
  return FArray->Items[offset];
}

const Variant& Variant::GetElement(int32_t i, int32_t j) const {
  const size_t offset = ElementOffset(i, &j);  // validates before FArray is touched
  return FArray->Items[offset];
}

Variant& Variant::GetElement(int32_t i, int32_t j) {
  const size_t offset = ElementOffset(i, &j);  // validates before FArray is touched
  return FArray->Items[offset];
}

// Empty is not numeric, so operator== finds it different from 0 even though it converts to 0.
bool Variant::IsNumeric() const {
  return IsIntegral(FType) || FType == VarType::Double || FType == VarType::Currency ||
         FType == VarType::Date;
}

bool Variant::operator==(const Variant& other) const {
  if (IsNumeric() && other.IsNumeric()) {
    // True counts as -1 through ToInt64, so it equals the integer -1 and not 1.
    if (IsIntegral(FType) && IsIntegral(other.FType)) return ToInt64() == other.ToInt64();
    const bool exact = (IsIntegral(FType) || FType == VarType::Currency) &&
                       (IsIntegral(other.FType) || other.FType == VarType::Currency);
    if (exact) {
      // Scaling an integer by 10000 can overflow 64 bits, hence the 128-bit type. The integer 3
      // becomes 30000 and equals a currency stored as 30000.
      const auto scaled = [](const Variant& v) {
        return v.FType == VarType::Currency ? static_cast<__int128>(v.FInt)
                                            : static_cast<__int128>(v.ToInt64()) * kCurrencyScale;
      };
      return scaled(*this) == scaled(other);
    }
    // With a Double or Date on either side both are compared as doubles, so an integer beyond 2^53
    // can equal a neighbouring value.
    return ToDouble() == other.ToDouble();
  }
  if (FType != other.FType) return false;
  switch (FType) {
    case VarType::String:
      return FString == other.FString;
    case VarType::Array:
      // Sizes come first because this form of std::equal assumes the second range is as long as
      // the first. Elements compare through this operator, so Int32 1 equals Double 1 inside
      // arrays too.
      return FArray->Bounds.size() == other.FArray->Bounds.size() &&
             std::equal(FArray->Bounds.begin(), FArray->Bounds.end(), other.FArray->Bounds.begin(),
                        [](const VarArrayBound& a, const VarArrayBound& b) {
                          return a.Low == b.Low && a.High == b.High;
                        }) &&
             FArray->Items == other.FArray->Items;
    default:
      return true;  // Empty, Null
  }
}

std::string VarToStr(const Variant& value) { return value.IsNull() ? "" : value.ToString(); }

bool TryStrToInt64(const std::string& text, int64_t& value) {
  // Leading blanks are skipped but trailing ones are not: " 5" is read, while "5 " fails at the
  // blank.
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  if (i == text.size()) return false;
  // This is 2^63, the magnitude of the lowest int64_t and one more than the highest, so it is
  // accepted only with a minus sign.
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    if (magnitude > kLimit) return false;
  }
  if (!negative && magnitude == kLimit) return false;
  // Written on success alone, so the caller's value survives a false result. The unsigned
  // subtraction turns 2^63 into the lowest int64_t without signed overflow.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool TryStrToInt(const std::string& text, int32_t& value) {
  int64_t wide = 0;
  if (!TryStrToInt64(text, wide) || wide < std::numeric_limits<int32_t>::min() ||
      wide > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(wide);
  return true;
}

int64_t StrToInt64(const std::string& text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value))
    throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

int32_t StrToInt(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

double StrToFloat(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  double value = 0;
  if (first != std::string::npos) {
    size_t start = first;
    // from_chars takes a minus but no plus, so one plus is stepped over. Before a minus it stays,
    // which makes "+-5" fail instead of reading as -5.
    if (text[start] == '+' && start < last && text[start + 1] != '-') ++start;
    const char* end = text.data() + last + 1;
    const auto result = std::from_chars(text.data() + start, end, value);
    // Reaching end rules out trailing text such as "5x", and isfinite rules out "inf" and "nan",
    // which from_chars accepts.
    if (result.ec == std::errc() && result.ptr == end && std::isfinite(value)) return value;
  }
  throw EConvertError("'" + text + "' is not a valid floating point value");
}

}  // namespace platform
