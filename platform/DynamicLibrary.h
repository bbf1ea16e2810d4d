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

}  // namespace platform
