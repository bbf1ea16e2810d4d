// Server errors in job results: INServerError and its class, the registry of
// error handlers, and the routines that read an error out of a result text and
// write a local failure into one.
//
// Error result texts start (case-sensitively) with "error:" or "exception:"
// followed by a server error document, or with "VSK-" followed by a
// four-digit code and a message. Any other result is no error.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/NError.h"
#include "jobs/NServerIntf.Jobs.h"
#include "platform/Exceptions.h"

// The silent abort of a server error that a handler has dealt with (shown
// it, or asked and been declined): the error's message (for the boot log;
// nobody shows a silent abort) and code, for callers that act on what ended
// them (a lost connection keeps what had arrived).
class ENServerErrorAbort : public platform::EAbort {
 public:
  ENServerErrorAbort(const std::string& AMessage, int32_t ACode)
      : EAbort(AMessage.empty() ? EAbort().Message : AMessage), Code(ACode) {}
  int32_t Code;
};

// One server error parsed from a job's result. The order of the operations is
// the order of the interface's slots. Runs on the thread that processes the
// job's result (the UI thread in the updater).
class INServerError {
 public:
  virtual ~INServerError();
  // "error:", "exception:" or "VSK-".
  virtual std::string GetSourceType() = 0;
  // The text after the source type (for "VSK-", the whole text).
  virtual std::string GetSourceData() = 0;
  // The message for the user.
  virtual std::string GetMessage() = 0;
  // The alternative message.
  virtual std::string GetExInfo() = 0;
  // The extra parameters.
  virtual std::string GetParams() = 0;
  // The error code (-1 when none is known).
  virtual int32_t GetCode() = 0;
  // True when the server allows the error to be ignored.
  virtual bool GetIgnorable() = 0;
  // True when there is at least one ignore parameter.
  virtual bool HasIgnoreParams() = 0;
  // The number of ignore parameters.
  virtual int32_t GetIgnoreParamCount() = 0;
  // Code of ignore parameter AIndex (0-based); an index outside fails with
  // platform::Exception.
  virtual std::string GetIgnoreParamCode(int32_t AIndex) = 0;
  // Parameter of ignore parameter AIndex (0-based); fails as GetIgnoreParamCode.
  virtual std::string GetIgnoreParamValue(int32_t AIndex) = 0;
  // The error document when the source type is exactly "error:", else "".
  virtual std::string GetErrorData() = 0;
  // True once a handler has dealt with the error (it is not shown again).
  virtual bool GetHandled() = 0;
  // Marks the error dealt with (or not).
  virtual void SetHandled(bool AValue) = 0;
  // Adds "ignore_exception" elements to the job's task root: one per ignore
  // parameter with a code (id, and param unless ACodeOnly), or one with the
  // error code as id when none has a code.
  virtual void AssignIgnoreParams(const std::shared_ptr<INServerJob>& AJob, bool ACodeOnly) = 0;
  // A new ENError of this error: Message the source data, Msg, Info, Code,
  // Params and the ignore parameters copied.
  virtual ENError CreateException() = 0;
  // Raises CreateException.
  [[noreturn]] virtual void RaiseException() = 0;
  // Raises a silent abort (ENServerErrorAbort with this error's message and
  // code) when handled, else RaiseException.
  [[noreturn]] virtual void RaiseOrAbort() = 0;
  // Nothing for an empty E; raises E itself when not handled; when handled,
  // empties E and raises a silent abort (as RaiseOrAbort).
  virtual void RaiseObjectOrAbort(std::exception_ptr& E) = 0;
  // Offers the error to the registered handlers (TNServerErrorHandlers::Handle);
  // then, with ARaise and no redo asked for, RaiseOrAbort.
  virtual void HandleError(const std::shared_ptr<INServerJob>& AJob, bool& Redo, bool ARaise) = 0;
};

// A handler of server errors: gets the job, the error and Redo (false on
// entry); sets Redo to run the job again, marks the error handled when it
// has dealt with it.
using TNServerResultHandlerProc =
    std::function<void(const std::shared_ptr<INServerJob>& AJob,
                       const std::shared_ptr<INServerError>& AError, bool& Redo)>;

// The class of INServerError. Always held by std::shared_ptr (made only by
// Create and CreateFromXML).
class TNServerErrorIntf : public INServerError,
                          public std::enable_shared_from_this<TNServerErrorIntf> {
 public:
  // Sets the source type, source data, message and code; nothing else.
  static std::shared_ptr<TNServerErrorIntf> Create(const std::string& ASourceType,
                                                   const std::string& ASourceData,
                                                   const std::string& AMessage, int32_t ACode);
  // Reads "<type>:<error document>". Fails with LoadXMLRoot's errors for a
  // document that is not well-formed or has no root, with EConvertError for a
  // "code" that is no 32-bit integer or an ignore item without "CODE" or "PARAM".
  static std::shared_ptr<TNServerErrorIntf> CreateFromXML(const std::string& ASource);

  // The operations of INServerError, as documented there.
  std::string GetSourceType() override { return FSourceType; }
  std::string GetSourceData() override { return FSourceData; }
  std::string GetMessage() override { return FMessage; }
  std::string GetExInfo() override { return FExInfo; }
  std::string GetParams() override { return FParams; }
  int32_t GetCode() override { return FCode; }
  bool GetIgnorable() override { return FIgnorable; }
  bool HasIgnoreParams() override { return !FIgnoreParams.empty(); }
  int32_t GetIgnoreParamCount() override { return static_cast<int32_t>(FIgnoreParams.size()); }
  std::string GetIgnoreParamCode(int32_t AIndex) override;
  std::string GetIgnoreParamValue(int32_t AIndex) override;
  std::string GetErrorData() override;
  bool GetHandled() override { return FHandled; }
  void SetHandled(bool AValue) override { FHandled = AValue; }
  void AssignIgnoreParams(const std::shared_ptr<INServerJob>& AJob, bool ACodeOnly) override;
  ENError CreateException() override;
  [[noreturn]] void RaiseException() override;
  [[noreturn]] void RaiseOrAbort() override;
  void RaiseObjectOrAbort(std::exception_ptr& E) override;
  void HandleError(const std::shared_ptr<INServerJob>& AJob, bool& Redo, bool ARaise) override;

 private:
  TNServerErrorIntf() = default;

  std::string FSourceType;
  std::string FSourceData;
  std::string FMessage;
  std::string FExInfo;
  std::string FParams;
  bool FIgnorable = false;
  std::vector<TIgnoreParam> FIgnoreParams;
  int32_t FCode = kNoErrorCode;
  bool FHandled = false;
};

// The program-wide registry of error handlers: one per error code, plus one
// default handler. Filled at start on the main thread, only read afterwards.
class TNServerErrorHandlers {
 public:
  TNServerErrorHandlers() = delete;

  // Registers the handler of a code (a 32-bit code sign-widened, so E_ABORT is
  // -2147467260). A code registered twice fails with "Duplicates not allowed".
  static void RegisterHandler(int64_t ACode, TNServerResultHandlerProc AHandler);
  // Sets Redo to false, calls the handler of the error's code if there is
  // one, then the default handler if the error is still not handled. The
  // handlers' exceptions pass through.
  static void Handle(const std::shared_ptr<INServerJob>& AJob,
                     const std::shared_ptr<INServerError>& AError, bool& Redo);
  // The default handler, empty until one is set; lives until the program ends.
  static TNServerResultHandlerProc& DefaultErrorHandler();
};

// Reads an error result text. True, with the error in AError, for a text
// that starts with "error:" or "exception:" (CreateFromXML, whose failures
// pass through) or "VSK-"; false, with AError empty, for any other text.
bool ParseServerError(const std::string& AData, std::shared_ptr<INServerError>& AError);

// The error of a job's result, if any: an error result text (the job's result
// is then emptied), or for a "TASK" job the first failed sub-task (the result
// is then the XML of the result root). Completed sub-tasks are removed from
// the task document on the way. Fails as ParseServerError and, for a "TASK"
// job, as LoadXMLRoot of the result.
bool CheckJobResult(INServerJob& AJob, std::shared_ptr<INServerError>& AError);

// The error result text that stands for a local failure: the message itself
// when it starts with "VSK-", else "exception:" and an ERROR document with
// the message in MESSAGE and, for ENError and EOleException, the code.
std::string ExceptionToErrorText(const std::exception& E);
