// The exception family of the program. Every failure is an exception derived
// from Exception; EAbort is the silent one the top-level handler never shows.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Base of all the program's exceptions; Message is the text shown to the user.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// Ends an operation the user has already been told about or declined; never shown.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  explicit EAbort(std::string message) : Exception(std::move(message)) {}
};

// A value could not be converted (text to number, text to date and the like).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An operating-system call failed; ErrorCode is the errno, Message the system's text.
class EOSError : public Exception {
 public:
  // The message first, then the code, as every exception of the program takes them.
  EOSError(std::string message, int errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  int ErrorCode;
};

// A COM-style failure carrying a result code (HRESULT).
class EOleException : public Exception {
 public:
  EOleException(std::string message, int errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  int ErrorCode;
};

// Builds an EOSError from errno (or the given code) with the system's message,
// prefixed by what was being done: "<what>: <strerror>".
EOSError MakeOSError(const std::string& what, int errorCode);
[[noreturn]] void RaiseLastOSError(const std::string& what);

}  // namespace platform
