// Feeds arbitrary bytes to the readers of server error texts: as a job result
// (ParseServerError), as the document after "error:" (so that the XML reader
// is reached without the fuzzer having to find the prefix first), and as a
// response the transport turns into an ENError. The program's own exceptions
// are how these readers reject bad input; only crashes, hangs, sanitizer
// reports and broken invariants are findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/NXMLUtils.h"
#include "jobs/errors/NError.h"
#include "jobs/NServerResult.h"
#include "server/contract/AppServerContract.h"

namespace {

// Uses every part of a parsed error the way the job layer and the dialogs do.
void UseError(INServerError& error) {
  error.GetSourceType();
  error.GetSourceData();
  error.GetMessage();
  error.GetExInfo();
  error.GetParams();
  error.GetErrorData();
  for (int32_t i = 0; i < error.GetIgnoreParamCount(); ++i) {
    error.GetIgnoreParamCode(i);
    error.GetIgnoreParamValue(i);
  }
  const ENError exception = error.CreateException();
  exception.AssignIgnoreParams(NewXMLRoot(AppServerContract::kTaskRoot), error.GetCode() % 2 == 0);
  exception.GetMsg();

  // A local failure written as an error text must always read back.
  const std::string text = ExceptionToErrorText(exception);
  std::shared_ptr<INServerError> again;
  try {
    if (!ParseServerError(text, again)) std::abort();
  } catch (const platform::Exception&) {
    std::abort();
  }
}

void ReadResult(const std::string& text) {
  try {
    std::shared_ptr<INServerError> error;
    if (ParseServerError(text, error)) UseError(*error);
  } catch (const platform::Exception&) {
    // A rejected text: the caller shows this error instead.
  }
}

void ReadResponse(const std::string& text) {
  try {
    const ENError error = ENError::CreateFromServerResult(text);
    error.GetMsg();
    error.AssignIgnoreParams(NewXMLRoot(AppServerContract::kTaskRoot), false);
  } catch (const platform::Exception&) {
    // Only an ignore item without CODE or PARAM gets here.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadResult(text);
  ReadResult(AppServerContract::kErrorPrefix + text);
  ReadResponse(text);
  return 0;
}
