#include "wire/KsComObj.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/ComRegistry.h"
#include "platform/DynamicLibrary.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/TextFold.h"
#include "platform/TypeLib.h"

using namespace platform;

namespace {

struct TRegistry {
  std::mutex Lock;
  std::map<std::string, CLSID> ClassByName;  // folded class name -> identifier
  std::map<CLSID, std::string> LibraryByClass;
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

std::string Slashes(std::string APath) {
  std::replace(APath.begin(), APath.end(), '\\', '/');
  return APath;
}

[[noreturn]] void RefuseRegisteredLibrary(const std::string& AReason) {
  throw EOleException("The library registered for the class is not loaded: " + AReason,
                      REGDB_E_CLASSNOTREG);
}

// Fails, with EOleException REGDB_E_CLASSNOTREG naming the reason, unless
// the library that the registry store names for the class may be loaded as
// one registered in the process may: a regular file by its canonical full
// path with no link on the way, whose type library holds the class.
void CheckRegisteredLibrary(const std::string& APath, const CLSID& AClassID) {
  const std::string problem = LibraryFileProblem(APath);
  if (!problem.empty()) RefuseRegisteredLibrary(problem);
  std::optional<TTypeLibrary> library;
  try {
    library = ReadTypeLibrary(APath);
  } catch (const EConvertError& e) {
    RefuseRegisteredLibrary("its type library is malformed: " + e.Message);
  }
  if (!library) RefuseRegisteredLibrary("\"" + APath + "\" has no type library");
  for (const TTypeLibClass& item : library->Classes)
    if (item.ClassID == AClassID) return;
  RefuseRegisteredLibrary("its type library " + library->Name + " has no such class");
}

}  // namespace

void RegisterLibraryClasses(const std::string& ALibPath) {
  // Made absolute now, so that a later change of the current folder cannot lead the class to
  // another file.
  const std::string path = std::filesystem::absolute(Slashes(ALibPath)).lexically_normal().string();
  const std::optional<TTypeLibrary> library = ReadTypeLibrary(path);
  if (!library)
    throw EOleException("Error loading type library/DLL: \"" + path + "\"", TYPE_E_CANTLOADLIBRARY);
  TRegistry& registry = Registry();
  // Locked only after the type library has been read: slow file work holds up no lookup, and an
  // unreadable library leaves both tables as they were.
  std::lock_guard<std::mutex> guard(registry.Lock);
  for (const TTypeLibClass& item : library->Classes) {
    registry.ClassByName[FoldCase(library->Name + "." + item.Name)] = item.ClassID;
    registry.LibraryByClass[item.ClassID] = path;
  }
}

void RegisterLibraryFolder(const std::string& AFolder, const std::string& AFileMask) {
  const std::string folder = platform::WithoutTrailingSlashes(Slashes(AFolder));
  const std::filesystem::path full = folder.empty()
                                         ? std::filesystem::path(Slashes(AFileMask))
                                         : std::filesystem::path(folder) / Slashes(AFileMask);
  const std::string mask = full.filename().string();
  std::string where = full.parent_path().string();
  if (where.empty()) where = ".";
  if (mask.empty() || !DirectoryExists(where)) return;
  std::vector<std::string> files;
  for (const TDirEntry& entry : ListDirectory(where))
    if (entry.Status.IsRegular && MatchesMask(entry.Name, mask)) files.push_back(entry.Name);
  std::sort(files.begin(), files.end());  // one order on every run
  for (const std::string& name : files) RegisterLibraryClasses(where + "/" + name);
}

CLSID ClassIDByName(const std::string& AClassName) {
  {
    TRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    const auto found = registry.ClassByName.find(FoldCase(AClassName));
    if (found != registry.ClassByName.end()) return found->second;
  }
  if (const std::optional<CLSID> registered = RegisteredClassOfProgID(AClassName))
    return *registered;
  throw EOleException("Класс " + AClassName + " не зарегистрирован.", REGDB_E_CLASSNOTREG);
}

bool LibraryOfClass(const CLSID& AClassID, std::string& ALibPath) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.Lock);
  const auto found = registry.LibraryByClass.find(AClassID);
  if (found == registry.LibraryByClass.end()) return false;
  ALibPath = found->second;
  return true;
}

TComPtr<IUnknown> CreateClassObject(const CLSID& AClassID) {
  std::string path;
  const bool inProcess = LibraryOfClass(AClassID, path);
  if (!inProcess) {
    const std::optional<std::string> registered = RegisteredServerOfClass(AClassID);
    if (!registered)
      throw EOleException("Класс " + GUIDToString(AClassID) + " не зарегистрирован.",
                          REGDB_E_CLASSNOTREG);
    path = *registered;
  }
  try {
    if (!inProcess) CheckRegisteredLibrary(path, AClassID);
    void* library = LoadLibraryByPath(path);
    const auto getClassObject =
        reinterpret_cast<TDllGetClassObject>(LibrarySymbol(library, "DllGetClassObject"));
    if (!getClassObject)
      throw Exception("The library \"" + path + "\" does not export DllGetClassObject");
    TComPtr<IClassFactory> factory;
    const HRESULT found = getClassObject(AClassID, IClassFactory::kIID, factory.OutVoid());
    if (Failed(found) || !factory)
      throw EOleException(
          "Не найдена подходящая class factory. Возможно, класс неправильно зарегистрирован",
          Failed(found) ? found : E_NOINTERFACE);
    TComPtr<IUnknown> object;
    OleCheck(factory->CreateInstance(nullptr, IUnknown::kIID, object.OutVoid()), factory.Get());
    if (!object) throw EOleException(OleErrorText(E_POINTER), E_POINTER);
    return object;
  } catch (Exception& e) {
    e.Message += "\r\rОшибка при создании COM-объекта:\rБиблиотека: " + path +
                 "\rКласс: " + GUIDToString(AClassID);
    throw;
  }
}

TComPtr<IUnknown> CreateClassObjectByName(const std::string& AClassName) {
  return CreateClassObject(ClassIDByName(AClassName));
}

std::string OleErrorText(HRESULT ACode) {
  static const std::map<HRESULT, const char*> kTexts = {
      {E_NOTIMPL, "Not implemented"},
      {E_NOINTERFACE, "No such interface supported"},
      {E_POINTER, "Invalid pointer"},
      {E_FAIL, "Unspecified error"},
      {E_UNEXPECTED, "Catastrophic failure"},
      {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation"},
      {E_INVALIDARG, "The parameter is incorrect"},
      {MakeHResult(0x80004004u), "Operation aborted"},
      {CLASS_E_NOAGGREGATION, "Class does not support aggregation"},
      {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
      {REGDB_E_CLASSNOTREG, "Class not registered"},
      {TYPE_E_CANTLOADLIBRARY, "Error loading type library/DLL"},
  };
  const auto found = kTexts.find(ACode);
  if (found != kTexts.end()) return found->second;
  char text[32];
  // The cast to unsigned gives %08X the type it expects: 0x80070005 reads "OLE error 80070005".
  std::snprintf(text, sizeof text, "OLE error %08X", static_cast<unsigned>(ACode));
  return text;
}

void OleCheck(HRESULT ACode, IUnknown* AObject) {
  if (Succeeded(ACode)) return;
  std::string message = ComErrorDescription(AObject);
  if (message.empty()) message = OleErrorText(ACode);
  throw EOleException(message, ACode);
}
