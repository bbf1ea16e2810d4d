// Component classes registered in the registry store of the current user,
// in the layout of the system's component registry, below Software\Classes.
// A library's registration (its DllRegisterServer) writes, for its type
// library (LIBID, version "M.m", locale in hexadecimal):
//   TypeLib\{LIBID}\M.m                 (default) = the help string
//   TypeLib\{LIBID}\M.m\<locale>\win32  (default) = the library's path
//   TypeLib\{LIBID}\M.m\FLAGS           (default) = "0"
//   TypeLib\{LIBID}\M.m\HELPDIR         (default) = the library's folder
// and for each class it serves (its coclass name N, "<library>.N" the
// programmatic identifier):
//   CLSID\{CLSID}                       (default) = "N Object"
//   CLSID\{CLSID}\InprocServer32        (default) = the library's path
//   CLSID\{CLSID}\ProgID                (default) = "<library>.N"
//   CLSID\{CLSID}\TypeLib               (default) = "{LIBID}"
//   CLSID\{CLSID}\Version               (default) = "M.m"
//   <library>.N                         (default) = "N Object"
//   <library>.N\CLSID                   (default) = "{CLSID}"
// No threading model is written: the objects live on the caller's main
// thread. Activation by name reads the same keys back: programmatic
// identifier -> class identifier -> the library's path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ComObj.h"
#include "platform/TypeLib.h"

namespace platform {

// Registers the type library and the classes (coclasses of it) as served by
// the library file at ALibraryPath (a full path), in one transaction of the
// store: all of it is written or nothing. Fails with Exception for a class
// that is not in the type library, and with ERegistryStoreError.
void RegisterServerClasses(const TTypeLibrary& ALibrary, const std::vector<CLSID>& AClasses,
                           const std::string& ALibraryPath);

// Removes what RegisterServerClasses wrote for the library file, and only
// what still names it (another copy of the library may have registered the
// same classes since): a class's key when its InprocServer32 names this
// file, with its programmatic identifier's key when that still names the
// class; the type library's version key when it names this file, and the
// type library's key once nothing is left below it. The containers
// Software\Classes\CLSID and Software\Classes\TypeLib stay, as in any
// registry. One transaction. Fails with ERegistryStoreError.
void UnregisterServerClasses(const TTypeLibrary& ALibrary, const std::vector<CLSID>& AClasses,
                             const std::string& ALibraryPath);

// The class registered under the programmatic identifier (any letter case);
// nothing when there is none, when the identifier is empty or holds a "\"
// (it names one key), or when the store has no database yet (which the
// lookup does not create). Fails with ERegistryStoreError for a store that
// cannot be read.
std::optional<CLSID> RegisteredClassOfProgID(const std::string& AProgID);

// The library file registered as the in-process server of the class (its
// InprocServer32, as written); nothing when none is, or the store has no
// database yet. Fails with ERegistryStoreError for a store that cannot be read.
std::optional<std::string> RegisteredServerOfClass(const CLSID& AClassID);

}  // namespace platform
