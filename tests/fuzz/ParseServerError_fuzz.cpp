// Feeds arbitrary bytes to the readers of server error texts: as a job result
// (ParseServerError), as the document after "error:" (so that the XML reader
// is reached without the fuzzer having to find the prefix first), as a
// response the transport turns into an ENError, and as the result of a job
// of sub-tasks. An input may stand for a deep document (FuzzNesting.h). The
// program's own exceptions are how these readers reject bad input; only
// crashes, hangs, sanitizer reports and broken invariants are findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzNesting.h"
#include "common/NXMLUtils.h"
#include "contract/AppServerContract.h"
#include "errors/NError.h"
#include "jobs/NServerResult.h"
#include "support/TestServerJob.h"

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

// The text as the result of a job of three sub-tasks: the walk side by side
// over the task and the result.
void ReadSubTaskResult(const std::string& text) {
  try {
    testing_support::TTestServerJob job("<TASK><A/><B/><C/></TASK>", text);
    std::shared_ptr<INServerError> error;
    if (CheckJobResult(job, error) && error) UseError(*error);
  } catch (const platform::Exception&) {
    // A result that is no document.
  }
}

void ReadAll(const std::string& text) {
  ReadResult(text);
  ReadResult(AppServerContract::kErrorPrefix + text);
  ReadResponse(text);
  ReadSubTaskResult(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadAll(text);
  std::string deep;
  if (fuzz_support::ExpandNesting(text, deep)) ReadAll(deep);
  return 0;
}
