/*
 * Turns text into dates and integers and back for plug-ins, using the platform library for
 * calendar work and case folding. Parsers check the shape of the text themselves and report
 * failure as EClientConvertError, so platform exceptions they expect do not reach a plug-in, which
 * knows only the EClientError family. No state is kept between calls.
 */
#include "outside/clientfw/FwBase.h"

#include <cerrno>
#include <cstdlib>

#include "common/NSysUtils.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/TextFold.h"

EClientError::EClientError(const std::string& AMessage) : std::runtime_error(AMessage) {}
EClientError::~EClientError() = default;
EClientConvertError::EClientConvertError(const std::string& AMessage) : EClientError(AMessage) {}
EClientConvertError::~EClientConvertError() = default;
EClientAbort::EClientAbort() : EClientError("Operation aborted") {}
EClientAbort::~EClientAbort() = default;

namespace {

// Advances APos past the digits read and fails when there is none. The digit limit also keeps
// AValue from overflowing.
bool ReadNumber(const std::string& AText, size_t& APos, int& AValue, size_t AMaxDigits) {
  const size_t start = APos;
  AValue = 0;
  while (APos < AText.size() && APos - start < AMaxDigits && AText[APos] >= '0' &&
         AText[APos] <= '9')
    AValue = AValue * 10 + (AText[APos++] - '0');
  return APos > start;
}

std::string Trimmed(const std::string& AText) {
  const size_t first = AText.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return AText.substr(first, AText.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string DateToStr(TDateTime ADate) { return platform::FormatDateTime("dd.mm.yyyy", ADate); }

TDateTime StrToDate(const std::string& AText) {
  const std::string text = Trimmed(AText);
  size_t pos = 0;
  int day = 0, month = 0, year = 0;
  // For "5.3.2024" the position goes 1, 2, 3, 4, 8 and must end at the text's length. A short year
  // is taken literally: "1.2.24" is the year 24.
  const bool shaped = ReadNumber(text, pos, day, 2) && pos < text.size() && text[pos++] == '.' &&
                      ReadNumber(text, pos, month, 2) && pos < text.size() && text[pos++] == '.' &&
                      ReadNumber(text, pos, year, 4) && pos == text.size();
  if (shaped) {
    try {
      return platform::EncodeDate(year, month, day);
    } catch (const platform::EConvertError&) {
    }
  }
  // Reached both for a wrong shape and for a well-shaped date that does not exist, such as
  // 31.02.2024.
  throw EClientConvertError("'" + AText + "' is not a valid date");
}

std::string DateToISO(TDateTime ADate) { return platform::FormatDateTime("yyyy-mm-dd", ADate); }

TDateTime ISOToDateTime(const std::string& AText) {
  if (AText.size() >= 10) {
    try {
      return ISOTextToDateTime(AText);
    } catch (const platform::Exception&) {
    }
  }
  throw EClientConvertError("'" + AText + "' is not a valid date and time");
}

TDateTime EncodeDate(int AYear, int AMonth, int ADay) {
  try {
    return platform::EncodeDate(AYear, AMonth, ADay);
  } catch (const platform::Exception& E) {
    throw EClientConvertError(E.Message);
  }
}

int64_t StrToInt64Def(const std::string& AText, int64_t ADefault) {
  const std::string text = Trimmed(AText);
  if (text.empty()) return ADefault;
  const size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (digits == text.size()) return ADefault;
  // Checked before strtoll, which would read "12abc" as 12.
  for (size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return ADefault;
  // strtoll sets errno on overflow but never clears it, so an older ERANGE would spoil the test
  // below.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE) return ADefault;
  return value;
}

int64_t StrToInt64(const std::string& AText) {
  const int64_t value = StrToInt64Def(AText, 0);
  // Tells a real 0 from a failure by a second default: "0" gives 0 both times, "abc" gives 0 and
  // then 1.
  if (value == 0 && StrToInt64Def(AText, 1) == 1)
    throw EClientConvertError("'" + AText + "' is not a valid integer value");
  return value;
}

bool SameText(const std::string& A, const std::string& B) { return platform::SameText(A, B); }

std::string FirstChar(const std::string& AText) {
  if (AText.empty()) return "";
  const unsigned char lead = static_cast<unsigned char>(AText[0]);
  // The lead byte tells the length: 0xD0 (a Cyrillic letter) shifted right by 5 is 6, so 2 bytes.
  // If the text is cut short, substr returns what is there.
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
  return AText.substr(0, length);
}
