#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

namespace platform {

EOSError MakeOSError(const std::string& what, int errorCode) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in buffer.
  const char* text = strerror_r(errorCode, buffer, sizeof buffer);
  std::string message = what.empty() ? std::string(text) : what + ": " + text;
  return EOSError(message, errorCode);
}

void RaiseLastOSError(const std::string& what) { throw MakeOSError(what, errno); }

}  // namespace platform
