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

int ParseStallTimeoutSeconds(const std::string& AValue) {
  const std::string text = Trim(AValue);
  if (text.empty()) return DefaultStallTimeoutSeconds;
  long long seconds = 0;
  bool digits = text.size() <= 5;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
    if (digits) seconds = seconds * 10 + (c - '0');
  }
  if (!digits || seconds < 1 || seconds > 86400)
    throw platform::Exception(std::string("Недопустимое значение настройки ") + StallTimeoutName +
                              ": \"" + AValue + "\" (ожидается целое число секунд от 1 до 86400)");
  return static_cast<int>(seconds);
}

void TClientParamList::Add(const std::string& ALine) {
  auto it = FLines.begin();
  for (; it != FLines.end(); ++it) {
    const int order = platform::CompareText(*it, ALine);
    if (order == 0) return;
    if (order > 0) break;
  }
  FLines.insert(it, ALine);
}

std::string TClientParamList::Value(const std::string& AName) const {
  for (const std::string& line : FLines) {
    if (line.find('=') == std::string::npos) continue;
    if (platform::SameText(LineName(line), Trim(AName)))
      return Trim(line.substr(line.find('=') + 1));
  }
  return {};
}

void TClientParamList::SetValue(const std::string& AName, const std::string& AValue) {
  for (auto it = FLines.begin(); it != FLines.end(); ++it) {
    if (it->find('=') != std::string::npos && platform::SameText(LineName(*it), AName)) {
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
    return list;
  }
  for (const char* section : {"COMMON", "SERVER", "ExternalApp"})
    for (const std::string& line : AIni.ReadSectionValues(section)) list.Add(line);
  std::string mode = UpperCaseAscii(list.Value("ServerMode"));
  if (mode.empty() && AIni.SectionExists("CORBA")) {
    mode = "CORBA";
    list.SetValue("ServerMode", mode);
  }
  if (!mode.empty())
    for (const std::string& line : AIni.ReadSectionValues(mode)) list.Add(line);
  return list;
}

namespace {

// The process-wide list; null until the first lookup.
std::unique_ptr<TClientParamList> ClientIniParams;

}  // namespace

std::string GetClientIniParam(const std::string& AName) {
  if (!ClientIniParams) {
    ClientIniParams = std::make_unique<TClientParamList>();
    *ClientIniParams =
        BuildClientParamList(platform::TMemIniFile::LoadFromFile(ClientIdentity.IniFileName));
  }
  return ClientIniParams->Value(AName);
}

void ResetClientIniParamsForTests() { ClientIniParams.reset(); }
