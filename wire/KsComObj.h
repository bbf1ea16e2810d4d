// In-process class activation: two process-wide tables, class name -> class
// identifier and class identifier -> library file, filled from the type
// libraries of component libraries, and objects created straight from a
// library's exported DllGetClassObject. What the tables do not know is looked
// up in the registry store of the current user, where a library's own
// registration (DllRegisterServer) writes its classes (the layout of
// platform/ComRegistry.h): programmatic identifier -> class identifier ->
// library file. Libraries are loaded by their full path only, never through
// the loader's search path.
//
// A class name is the type library's name, a full stop and the class's name
// ("OrbLink.TransactEngine"); names compare without regard to case. A later
// registration of the same name or identifier replaces the earlier one. The
// tables live until the process ends; registration happens on the main
// thread, lookups may run on any thread.
#pragma once

#include <string>

#include "platform/ComObj.h"

// Makes every class of the library's type library creatable by name and by
// identifier. A relative path is taken from the current folder and kept as
// an absolute path. Fails with EOleException (TYPE_E_CANTLOADLIBRARY) when
// the file has no type library or cannot be read, and with EConvertError
// when its type library is malformed.
void RegisterLibraryClasses(const std::string& ALibPath);

// RegisterLibraryClasses for each regular file (hidden ones included) that
// matches AFolder + "/" + AFileMask, where the mask's last part may hold "*"
// and "?" (any case) and "\" counts as "/". An empty AFolder means the
// current folder. A folder that does not exist matches nothing. Fails as
// RegisterLibraryClasses and with EOSError when a folder cannot be listed.
void RegisterLibraryFolder(const std::string& AFolder, const std::string& AFileMask);

// The identifier registered under the class name (any case): in the tables,
// else as a programmatic identifier in the registry store. Fails with
// EOleException "Класс <name> не зарегистрирован." (REGDB_E_CLASSNOTREG), and
// with ERegistryStoreError for a store that cannot be read.
platform::CLSID ClassIDByName(const std::string& AClassName);

// True, with the library's absolute path in ALibPath, when a library is
// registered in the tables for the class identifier (the registry store is
// not asked).
bool LibraryOfClass(const platform::CLSID& AClassID, std::string& ALibPath);

// A new object of the class (its IUnknown), made by the class factory of the
// library registered for it, which is loaded once and stays loaded: the
// library of the tables, else the in-process server the registry store names
// for the class. A library from the store must be a regular file named by its
// canonical full path (no "." or "..", no symbolic link on the way, see
// LibraryFileProblem) whose type library holds the class; otherwise it is
// not loaded and the creation fails with EOleException REGDB_E_CLASSNOTREG
// naming the reason. Fails further with the loader's error, with an error for
// a library without DllGetClassObject, with EOleException "Не найдена
// подходящая class factory. Возможно, класс неправильно зарегистрирован" when
// the library refuses the class, and with the factory's error; each of these
// messages is followed by "\r\rОшибка при создании COM-объекта:\rБиблиотека:
// <path>\rКласс: {...}". A class registered nowhere fails with EOleException
// "Класс {...} не зарегистрирован." (REGDB_E_CLASSNOTREG); a store that cannot
// be read with ERegistryStoreError.
platform::TComPtr<platform::IUnknown> CreateClassObject(const platform::CLSID& AClassID);

// ClassIDByName, then CreateClassObject.
platform::TComPtr<platform::IUnknown> CreateClassObjectByName(const std::string& AClassName);

// The system's text of a result code ("Unspecified error", ...), or "OLE
// error XXXXXXXX" for a code it has none for.
std::string OleErrorText(platform::HRESULT ACode);

// Does nothing for a success code; otherwise fails with EOleException
// carrying the code and the description AObject left (IErrorSource), or
// OleErrorText when it left none.
void OleCheck(platform::HRESULT ACode, platform::IUnknown* AObject);
