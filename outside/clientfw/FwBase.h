// The client framework's basic vocabulary for plug-ins: the export marker of
// its library, its exceptions, dates and small text helpers. Plug-ins see
// only this framework and the component interface; the framework's own
// implementation (its server session, registry store, XML library) stays
// inside its library.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Marks what the framework library exports (plug-ins build with hidden
// visibility and reach the framework through these declarations only).
#define CLIENTFW_API __attribute__((visibility("default")))

// A failure the framework or a plug-in reports to the user: Message is the
// text shown.
class CLIENTFW_API EClientError : public std::runtime_error {
 public:
  explicit EClientError(const std::string& AMessage);
  ~EClientError() override;
};

// A text that is not a valid value of the type asked for.
class CLIENTFW_API EClientConvertError : public EClientError {
 public:
  explicit EClientConvertError(const std::string& AMessage);
  ~EClientConvertError() override;
};

// Ends an operation the user has already been told about or declined; shown
// to nobody.
class CLIENTFW_API EClientAbort : public EClientError {
 public:
  EClientAbort();
  ~EClientAbort() override;
};

// A point in local time: days since 1899-12-30, the fraction the time of day.
using TDateTime = double;

// "dd.mm.yyyy", the client's short date form, of the date part.
CLIENTFW_API std::string DateToStr(TDateTime ADate);
// Reads "d.m.yyyy" (blanks around ignored); fails with EClientConvertError
// "'<text>' is not a valid date" otherwise.
CLIENTFW_API TDateTime StrToDate(const std::string& AText);
// The date as "yyyy-mm-dd".
CLIENTFW_API std::string DateToISO(TDateTime ADate);
// Reads the wire form "yyyy-mm-dd", optionally followed by "T" and
// "hh:nn:ss[.zzz]"; fails with EClientConvertError.
CLIENTFW_API TDateTime ISOToDateTime(const std::string& AText);
// The date of year, month and day; fails with EClientConvertError for a date
// that does not exist.
CLIENTFW_API TDateTime EncodeDate(int AYear, int AMonth, int ADay);

// The decimal integer of the text (blanks around ignored), or ADefault when
// it is not one or does not fit 64 bits.
CLIENTFW_API int64_t StrToInt64Def(const std::string& AText, int64_t ADefault);
// The decimal integer of the text; fails with EClientConvertError
// "'<text>' is not a valid integer value".
CLIENTFW_API int64_t StrToInt64(const std::string& AText);
// Equality of two texts without regard to letter case (Latin and Cyrillic).
CLIENTFW_API bool SameText(const std::string& A, const std::string& B);
// The first character of UTF-8 text (all its bytes); "" for "".
CLIENTFW_API std::string FirstChar(const std::string& AText);
