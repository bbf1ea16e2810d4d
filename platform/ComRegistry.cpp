#include "platform/ComRegistry.h"

#include <cstdio>
#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/Registry.h"
#include "platform/TextFold.h"

namespace platform {
namespace {

const char kClasses[] = "Software\\Classes\\";

TRegValue Text(const std::string& AText) { return {TRegDataType::String, 0, AText, {}}; }

std::string VersionText(const TTypeLibrary& ALibrary) {
  return std::to_string(ALibrary.MajorVersion) + "." + std::to_string(ALibrary.MinorVersion);
}

std::string LocaleText(const TTypeLibrary& ALibrary) {
  char locale[16];
  std::snprintf(locale, sizeof locale, "%x", ALibrary.Locale);
  return locale;
}

std::string ClassKey(const CLSID& AClassID) {
  return kClasses + std::string("CLSID\\") + GUIDToString(AClassID);
}

std::string TypeLibKey(const TTypeLibrary& ALibrary) {
  return kClasses + std::string("TypeLib\\") + GUIDToString(ALibrary.LibID);
}

// The coclass name of the class in the library; fails when it has none.
const std::string& ClassName(const TTypeLibrary& ALibrary, const CLSID& AClassID) {
  for (const TTypeLibClass& item : ALibrary.Classes)
    if (item.ClassID == AClassID) return item.Name;
  throw Exception("Class " + GUIDToString(AClassID) + " is not in the type library " +
                  ALibrary.Name);
}

// The text of the key's (default) value; "" when missing or of another type.
std::string DefaultText(TRegistry& ARegistry, const std::string& AKey) {
  const std::optional<TRegValue> value = ARegistry.ReadValue(AKey, "");
  if (!value || (value->Type != TRegDataType::String && value->Type != TRegDataType::ExpandString))
    return "";
  return value->Text;
}

// True when the path registered names the library's file (the same path, or
// another path of the same file).
bool IsThisFile(const std::string& ARegistered, const std::string& ALibraryPath) {
  if (ARegistered.empty() || ALibraryPath.empty()) return false;
  if (ARegistered == ALibraryPath) return true;
  std::error_code error;
  return std::filesystem::equivalent(ARegistered, ALibraryPath, error) && !error;
}

// The store for a lookup: nothing when it has no database yet, so that a
// lookup never makes one.
std::optional<TRegistry> StoreToRead() {
  if (!FileExists(TRegistry::DatabasePath(THive::CurrentUser))) return std::nullopt;
  return std::optional<TRegistry>(std::in_place, THive::CurrentUser);
}

}  // namespace

void RegisterServerClasses(const TTypeLibrary& ALibrary, const std::vector<CLSID>& AClasses,
                           const std::string& ALibraryPath) {
  if (ALibraryPath.empty() || ALibraryPath[0] != '/')
    throw Exception("The library \"" + ALibraryPath + "\" is not given by its full path");
  const std::string libID = GUIDToString(ALibrary.LibID);
  const std::string version = VersionText(ALibrary);
  TRegistry registry(THive::CurrentUser);
  TRegistry::TWriteTransaction transaction(registry);
  const std::string versionKey = TypeLibKey(ALibrary) + "\\" + version;
  registry.WriteValue(versionKey, "", Text(ALibrary.HelpString));
  registry.WriteValue(versionKey + "\\" + LocaleText(ALibrary) + "\\win32", "", Text(ALibraryPath));
  registry.WriteValue(versionKey + "\\FLAGS", "", Text("0"));
  registry.WriteValue(versionKey + "\\HELPDIR", "",
                      Text(std::filesystem::path(ALibraryPath).parent_path().string()));
  for (const CLSID& clsid : AClasses) {
    const std::string& name = ClassName(ALibrary, clsid);
    const std::string description = name + " Object";
    const std::string progID = ALibrary.Name + "." + name;
    const std::string classKey = ClassKey(clsid);
    registry.WriteValue(classKey, "", Text(description));
    registry.WriteValue(classKey + "\\InprocServer32", "", Text(ALibraryPath));
    registry.WriteValue(classKey + "\\ProgID", "", Text(progID));
    registry.WriteValue(classKey + "\\TypeLib", "", Text(libID));
    registry.WriteValue(classKey + "\\Version", "", Text(version));
    registry.WriteValue(kClasses + progID, "", Text(description));
    registry.WriteValue(kClasses + progID + "\\CLSID", "", Text(GUIDToString(clsid)));
  }
  transaction.Commit();
}

void UnregisterServerClasses(const TTypeLibrary& ALibrary, const std::vector<CLSID>& AClasses,
                             const std::string& ALibraryPath) {
  TRegistry registry(THive::CurrentUser);
  TRegistry::TWriteTransaction transaction(registry);
  for (const CLSID& clsid : AClasses) {
    const std::string classKey = ClassKey(clsid);
    if (!IsThisFile(DefaultText(registry, classKey + "\\InprocServer32"), ALibraryPath)) continue;
    registry.DeleteKey(classKey);
    for (const TTypeLibClass& item : ALibrary.Classes) {
      if (!(item.ClassID == clsid)) continue;
      const std::string progKey = kClasses + ALibrary.Name + "." + item.Name;
      if (SameText(DefaultText(registry, progKey + "\\CLSID"), GUIDToString(clsid)))
        registry.DeleteKey(progKey);
    }
  }
  const std::string libKey = TypeLibKey(ALibrary);
  const std::string versionKey = libKey + "\\" + VersionText(ALibrary);
  if (IsThisFile(DefaultText(registry, versionKey + "\\" + LocaleText(ALibrary) + "\\win32"),
                 ALibraryPath))
    registry.DeleteKey(versionKey);
  if (registry.KeyExists(libKey) && registry.SubKeys(libKey).empty() &&
      registry.ValueNames(libKey).empty())
    registry.DeleteKey(libKey);
  transaction.Commit();
}

std::optional<CLSID> RegisteredClassOfProgID(const std::string& AProgID) {
  // A programmatic identifier is one key name: no separator may lead elsewhere.
  if (AProgID.empty() || AProgID.find('\\') != std::string::npos) return std::nullopt;
  std::optional<TRegistry> registry = StoreToRead();
  if (!registry) return std::nullopt;
  CLSID clsid;
  if (!StringToGUID(DefaultText(*registry, kClasses + AProgID + "\\CLSID"), clsid))
    return std::nullopt;
  return clsid;
}

std::optional<std::string> RegisteredServerOfClass(const CLSID& AClassID) {
  std::optional<TRegistry> registry = StoreToRead();
  if (!registry) return std::nullopt;
  const std::string path = DefaultText(*registry, ClassKey(AClassID) + "\\InprocServer32");
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace platform
