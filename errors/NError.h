// ENError, the program's own exception, with the ignore parameters a server
// error may carry, and the boot-log line for it.
//
// A message text may carry an alternative (technical) text and extra
// information behind markers: "<ALTERMSG>" starts the alternative message,
// "<EXINFO>" the extra information.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/XMLUtils.h"
#include "platform/Exceptions.h"

// The code of a lost server connection (0x80004004 as a signed 32-bit value).
inline constexpr int32_t E_ABORT = static_cast<int32_t>(0x80004004u);

// No particular error code.
inline constexpr int32_t kNoErrorCode = -1;

// One error the user may choose to ignore: its code and parameter.
struct TIgnoreParam {
  std::string Code;
  std::string Param;

  // Field-wise equality.
  bool operator==(const TIgnoreParam&) const = default;
};

// An ordered list of ignore parameters; the same pair may occur twice.
class TIgnoreParams {
 public:
  // The pairs in order.
  std::vector<TIgnoreParam> Items;

  // Appends the items of the container "IGNORE_PARAMS" under the root of a
  // server error document (names compared exactly). False, changing nothing,
  // when there is no container; true otherwise, also for an empty one. An
  // item without "CODE" or "PARAM" fails with EConvertError (the pairs read
  // before it stay appended).
  bool Load(const TXMLNode& ARoot);
  // Appends an element "ignore_exception" with "id" = ACode as the last child
  // of the task element and returns it.
  static TXMLNode AssignParam(const TXMLNode& ATask, const std::string& ACode);
  // As above, with "param" = AParam as well.
  static TXMLNode AssignParam(const TXMLNode& ATask, const std::string& ACode,
                              const std::string& AParam);
};

// The program's own failure: a code (-1 when there is none, E_ABORT for a
// lost server connection), the message for the user, an alternative message,
// extra information, the ignore parameters of a server error and the server
// response it was built from. Message (of the base) is the raw text.
class ENError : public platform::Exception {
 public:
  // Message = ASource, Msg = AMsg, Info = AInfo, Code = ACode.
  ENError(std::string ASource, std::string AMsg, std::string AInfo, int32_t ACode);
  // As above with ASource = AMsg and code -1.
  ENError(std::string AMsg, std::string AInfo);
  // Message = AMsg; Msg, Info and Params split from it at the markers.
  ENError(std::string AMsg, int32_t ACode);
  // The error for a server response: from its error document when the text
  // is well-formed XML with a root, else "Произошла серверная ошибка \r" +
  // AMsg split at the markers with the code of the four characters after
  // "VSK-". Fails only with EConvertError for an ignore item without "CODE"
  // or "PARAM".
  static ENError CreateFromServerResult(const std::string& AMsg);

  // The message for the user: Msg, or Message when Msg is empty.
  std::string GetMsg() const { return FMsg.empty() ? Message : FMsg; }
  // Same as GetMsg.
  std::string Msg() const { return GetMsg(); }
  // The alternative message.
  const std::string& Info() const { return FInfo; }
  // Same as Info.
  const std::string& AlterMsg() const { return FInfo; }
  // The extra information.
  const std::string& Params() const { return FParams; }
  // Replaces the extra information.
  void SetParams(std::string AParams) { FParams = std::move(AParams); }
  // The error code.
  int32_t Code() const { return FCode; }
  // True when the server's document carried an ignore container.
  bool Ignorable() const { return FIgnorable; }
  // The ignore parameters; null when none were ever added.
  const TIgnoreParams* IgnoreParams() const { return FIgnoreParams ? &*FIgnoreParams : nullptr; }
  // The whole server response the error was built from; "" for other errors.
  const std::string& ResponseData() const { return FResponseData; }
  // True when the code is E_ABORT (the server cannot be reached).
  bool IsServerConnectionInvalid() const { return FCode == E_ABORT; }

  // Appends "ignore_exception" elements to the task element: one per ignore
  // parameter with a code (id only when ACodeOnly), or one with the error
  // code as id when none has a code. Nothing when there is no list.
  void AssignIgnoreParams(const TXMLNode& ATask, bool ACodeOnly) const;
  // Appends a pair, creating the list when there is none.
  void AddIgnoreParam(const std::string& ACode, const std::string& AParam);

 private:
  ENError() : platform::Exception(std::string()) {}

  int32_t FCode = kNoErrorCode;
  std::string FMsg;
  std::string FInfo;
  std::string FParams;
  std::optional<TIgnoreParams> FIgnoreParams;  // absent until first needed
  bool FIgnorable = false;
  std::string FResponseData;
};

// Writes "ENError: " and the error's raw Message to the boot log. Never fails.
void BootLogError(const ENError& E);

// Raises ENError with the message and no code, written to the boot log first
// (BootLogError).
[[noreturn]] void RaiseLoggedError(const std::string& AMessage);
