// Shared libraries loaded by full path: component libraries (the CORBA bridge,
// plug-ins). A library is loaded once per path and stays loaded for the life
// of the process, as components expect.
#pragma once

#include <string>

namespace platform {

// The handle of the library at the absolute path, loading it on first use
// (symbols resolved at once, kept local to the library). Never searches the
// loader's path: a path that is not absolute fails. Fails with EOSError-like
// Exception carrying the loader's message when the file cannot be loaded.
void* LoadLibraryByPath(const std::string& path);

// The address of an exported symbol; null when the library has none.
void* LibrarySymbol(void* library, const char* name);

// The full path of the loaded library (or program) that holds the address,
// its links resolved; "" when the loader does not know it. Never raises.
std::string LibraryPathOf(const void* address);

// Why the file may not be loaded as a library that a record names which the
// program did not write itself (a class registration): "" when the path is
// absolute and in its one canonical form (no "." or ".." parts, no doubled
// or trailing separator), every folder on it is a real folder and the file a
// regular file, none of them a symbolic link; otherwise the reason, in
// English, naming the part at fault. Never raises.
std::string LibraryFileProblem(const std::string& path);

}  // namespace platform
