#include "update/Updater_Params.h"

#include "common/KsParamStr.h"
#include "common/NXMLUtils.h"
#include "common/VarsInit.h"
#include "install/ClientUpdateClasses.Engine.h"
#include "platform/Exceptions.h"
#include "platform/Folders.h"

namespace {
const char* const kResourceListTemplate =
    "<RESOURCELIST CAPTION=\"Список ресурсов\">  <RESOURCE>    "
    "<RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\">      "
    "<ITEM>        <ITEM PATH=\"*.INI\"/>      </ITEM>    </RESOURCE>    "
    "<RESOURCE NAME=\"UPDATER\" CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\">      "
    "<ITEM>        <ITEM PATH=\"UPDATER.EXE\"/>      </ITEM>    </RESOURCE>    "
    "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">      "
    "<ITEM>        <ITEM PATH=\"%MAIN%\"/>        <ITEM PATH=\"*.OCX\"/>        "
    "<ITEM PATH=\"KILLCACHE.BAT\"/>        <ITEM PATH=\"*.BPL\"/>      </ITEM>    "
    "</RESOURCE>  </RESOURCE></RESOURCELIST>";

std::unique_ptr<TUpdaterParams> GInstance;
}  // namespace

std::string DefaultResourceList() {
  std::string main = ClientIdentity.MainExeName;
  // Only ASCII letters change ('a', 97, becomes 'A', 65); bytes of multi-byte characters pass
  // through untouched.
  for (char& c : main)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  std::string text = kResourceListTemplate;
  text.replace(text.find("%MAIN%"), 6, main);
  return text;
}

TUpdaterParams::TUpdaterParams() : ResData(DefaultResourceList()) { SetCurrentSection("Updater"); }

void TUpdaterParams::Init() {
  // The old instance goes first and the new one is stored only after Load returns, so a failed
  // Load leaves none and Instance throws. References taken from Instance earlier dangle after
  // this.
  GInstance.reset();
  auto params = std::make_unique<TUpdaterParams>();
  params->Load();
  GInstance = std::move(params);
}

TUpdaterParams& TUpdaterParams::Instance() {
  if (!GInstance) throw platform::Exception("The updater parameters are not initialised");
  return *GInstance;
}

void TUpdaterParams::Free() { GInstance.reset(); }

void TUpdaterParams::SetDefaults() {
  SetValue("UpdateKind", static_cast<int>(ukServerDecides));
  SetValue("ServerUpdateKind", static_cast<int>(ukShare));
  SetValue("CheckUpdate", 1);
  SetValue("Path", std::string());
  SetValue("ExPathes", std::string());
}

int TUpdaterParams::UpdateKind() const {
  const int stored = _UpdateKind();
  return isTakedServer && stored == ukServerDecides ? ServerUpdateKind() : stored;
}

void TUpdaterParams::GetResData(TXMLNode& Data) const { Data = LoadXMLRoot(ResData); }

std::vector<std::string> TUpdaterParams::GetResNames(const TXMLNode& AData, bool ARequiredOnly) {
  return ResourceNames(AData, ARequiredOnly);
}

std::unique_ptr<platform::TMemIniFile> TUpdaterParams::CreateConnectionIniFile() const {
  auto ini = std::make_unique<platform::TMemIniFile>(ConnectionIniFileName());
  platform::TMemIniFile received;
  received.SetText(ConnectionIni);
  // Keys found only in the file keep their values.
  for (const std::string& section : received.Sections())
    for (const std::string& key : received.Keys(section))
      ini->WriteString(section, key, received.ReadString(section, key));
  return ini;
}

std::string ConnectionIniFileName() {
  std::string given = ParamValue("/INI", "");
  if (!given.empty()) return given;
  const std::string& name = ClientIdentity.IniFileName;
  if (!name.empty() && name[0] == '/') return name;
  return platform::ExeFolder() + "/" + name;
}
