/*
 * Turns the connection settings file into one sorted list of name=value lines and answers lookups
 * by name from it. GetClientIniParam loads the file on first use, BuildClientParamList merges the
 * sections that matter, and TClientParamList keeps the order on which lookups depend. The Parse
 * functions are separate: they take a setting's text, as a lookup returns it, and give a checked
 * number or the default. The loaded list and its file name are shared by the whole process without
 * a lock.
 */
#include "wire/ClientIniParams.h"

#include <cctype>
#include <memory>

#include "common/NStringUtils.h"
#include "common/VarsInit.h"
#include "platform/Exceptions.h"
#include "platform/TextFold.h"

namespace {

// The name of a "name=value" line, trimmed; "" for a line without "=".
std::string LineName(const std::string& ALine) {
  const size_t eq = ALine.find('=');
  return eq == std::string::npos ? std::string() : Trim(ALine.substr(0, eq));
}

}  // namespace

namespace {

// A whole number from AMin to AMax (blanks around it allowed); ADefault for
// an empty text. Any other text fails naming the setting, the value and the
// range in AUnit.
int ParseBoundedSetting(const std::string& AValue, const char* AName, int ADefault, int AMin,
                        int AMax, const char* AUnit) {
  const std::string text = Trim(AValue);
  // Tested after trimming, so a value of blanks alone also gives the default.
  if (text.empty()) return ADefault;
  long long number = 0;
  // Nine digits at most, 999999999, fit an int, so the final cast loses nothing. The length counts
  // leading zeros: "0000000060" is refused although its value is 60.
  bool digits = text.size() <= 9;
  for (char c : text) {
    // A sign is not a digit, so "-5" and "+5" are refused here, before the range is looked at.
    if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
    // Adding up stops at the first bad character and never starts for a text that is too long, so
    // number cannot overflow.
    if (digits) number = number * 10 + (c - '0');
  }
  if (!digits || number < AMin || number > AMax)
    throw platform::Exception(std::string("Недопустимое значение настройки ") + AName + ": \"" +
                              AValue + "\" (ожидается целое число " + AUnit + "от " +
                              std::to_string(AMin) + " до " + std::to_string(AMax) + ")");
  return static_cast<int>(number);
}

}  // namespace

int ParseStallTimeoutSeconds(const std::string& AValue) {
  return ParseBoundedSetting(AValue, StallTimeoutName, DefaultStallTimeoutSeconds, 1, 86400,
                             "секунд ");
}

int ParseExchangeTimeoutSeconds(const std::string& AValue) {
  return ParseBoundedSetting(AValue, ExchangeTimeoutName, DefaultExchangeTimeoutSeconds, 1, 86400,
                             "секунд ");
}

int ParseFilesInFlight(const std::string& AValue) {
  return ParseBoundedSetting(AValue, FilesInFlightName, DefaultFilesInFlight, 1, MaxFilesInFlight,
                             "");
}

int ParsePartsInFlight(const std::string& AValue) {
  return ParseBoundedSetting(AValue, PartsInFlightName, DefaultPartsInFlight, 1, MaxPartsInFlight,
                             "");
}

// Only whole lines count as duplicates: "Port=9" and "Port=10" are both held, and Value then
// returns 10, because "Port=10" sorts first. Which line wins is thus decided by sorting, not by
// the order of adding.
void TClientParamList::Add(const std::string& ALine) {
  auto it = FLines.begin();
  for (; it != FLines.end(); ++it) {
    const int order = platform::CompareText(*it, ALine);
    if (order == 0) return;
    if (order > 0) break;
  }
  // The scan stopped at the first greater line, or at the end, so inserting here keeps the list
  // sorted.
  FLines.insert(it, ALine);
}

std::string TClientParamList::Value(const std::string& AName) const {
  for (const std::string& line : FLines) {
    // LineName gives "" for such a line, which would otherwise match an empty AName.
    if (line.find('=') == std::string::npos) continue;
    if (platform::SameText(LineName(line), Trim(AName)))
      return Trim(line.substr(line.find('=') + 1));
  }
  return {};
}

void TClientParamList::SetValue(const std::string& AName, const std::string& AValue) {
  for (auto it = FLines.begin(); it != FLines.end(); ++it) {
    if (it->find('=') != std::string::npos && platform::SameText(LineName(*it), AName)) {
      // Erased and added anew rather than overwritten, since the new value may sort elsewhere. The
      // loop must end here because erasing invalidates the iterator.
      FLines.erase(it);
      break;
    }
  }
  Add(AName + "=" + AValue);
}

TClientParamList BuildClientParamList(const platform::TMemIniFile& AIni) {
  TClientParamList list;
  if (AIni.Empty()) {
    // A flat file of name=value lines.
    for (const std::string& line : AIni.Lines()) list.Add(line);
    // Without sections there is no mode section to choose, so ServerMode is not examined.
    return list;
  }
  for (const char* section : {"COMMON", "SERVER", "ExternalApp"})
    for (const std::string& line : AIni.ReadSectionValues(section)) list.Add(line);
  // Read only after the three common sections are merged, as any of them may hold ServerMode.
  std::string mode = UpperCaseAscii(list.Value("ServerMode"));
  if (mode.empty() && AIni.SectionExists("CORBA")) {
    mode = "CORBA";
    // Stores the assumed mode so that later lookups see it. An empty "ServerMode=" line is
    // replaced, not left to sort ahead of the new one.
    list.SetValue("ServerMode", mode);
  }
  if (!mode.empty())
    for (const std::string& line : AIni.ReadSectionValues(mode)) list.Add(line);
  return list;
}

namespace {

// The process-wide list and the file it was read from; null until the first
// lookup.
std::unique_ptr<TClientParamList> ClientIniParams;
std::string ClientIniParamsFile;

}  // namespace

std::string GetClientIniParam(const std::string& AName) {
  if (!ClientIniParams || ClientIniParamsFile != ClientIdentity.IniFileName) {
    // Empty, and kept so, when the file cannot be read.
    ClientIniParams = std::make_unique<TClientParamList>();
    // Set before loading: if the load throws, the next call finds a list and an unchanged name,
    // and returns "" instead of trying the file again.
    ClientIniParamsFile = ClientIdentity.IniFileName;
    *ClientIniParams =
        BuildClientParamList(platform::TMemIniFile::LoadFromFile(ClientIniParamsFile));
  }
  return ClientIniParams->Value(AName);
}
