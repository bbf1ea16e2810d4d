// The main client's type library, carried by the framework's library.
#include "outside/clientfw/DeskHost_TLB.h"
#include "platform/TypeLib.h"

COMPONENT_TYPELIB(DESKHOST_TYPELIB_TEXT);
