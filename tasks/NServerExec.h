// Server tasks: a task document together with the session that executes it.
// A caller fills the document's attributes and child values and executes it
// as a server job, with a result procedure, a data procedure, or for the
// result text. While a started job runs, a status window can show its
// progress. Errors in the result are offered to the caller's procedure, then
// to the registered handlers, and finally raised as ENError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/XMLUtils.h"
#include "jobs/NServerIntf.Jobs.h"
#include "jobs/NServerResult.h"
#include "platform/Variant.h"

// Called with the job, its server error (empty on success) and Redo (in/out).
using TNServerTaskResultProc =
    std::function<void(const std::shared_ptr<INServerJob>& AJob,
                       const std::shared_ptr<INServerError>& AError, bool& Redo)>;
// Called with the job's result text and its server error (empty on success).
using TNServerResultDataProc =
    std::function<void(const std::string& AData, const std::shared_ptr<INServerError>& AError)>;

// Execution flags of a task.
enum : uint8_t {
  kExecShowStatus = 0x10,    // a status window while a started job runs
  kExecStatusModal = 0x20,   // shown modally, waiting until it closes
  kExecStatusCancel = 0x40,  // with its "Отмена" button
  kExecStatusHide = 0x80,    // with its "Скрыть" button
  kExecDefaultFlags = 0xF0,  // the forms without flags
};

// One task document and its session. Exec runs on the caller's thread; the
// result and status procedures run on the UI thread when the caller does
// not wait, and on the caller's thread before Exec returns when it waits.
class INServerTask {
 public:
  virtual ~INServerTask() = default;
  // The session (not owned).
  virtual INServerJobSession* GetServer() = 0;
  // The root element of the task document.
  virtual TXMLNode GetDoc() = 0;
  // The root's XML text.
  virtual std::string GetXML() = 0;
  // The root's attribute; Null when absent.
  virtual platform::Variant GetAttribute(const std::string& AName) = 0;
  // Sets the root's attribute (Null gives "").
  virtual void SetAttribute(const std::string& AName, const platform::Variant& AValue) = 0;
  // GetChildCDATA of the root.
  virtual platform::Variant GetChildData(const std::string& AName) = 0;
  // SetChildCDATA of the root.
  virtual void SetChildData(const std::string& AName, const platform::Variant& AValue) = 0;
  // Runs the task as a job; errors go to AProc, then to the handlers, then
  // are raised (see the .cpp). Returns the job.
  virtual std::shared_ptr<INServerJob> Exec(bool AWait, uint8_t AFlags,
                                            TNServerTaskResultProc AProc) = 0;
  // As above; AProc gets the result text (empty after an error) and the error.
  virtual std::shared_ptr<INServerJob> Exec(bool AWait, uint8_t AFlags,
                                            TNServerResultDataProc AProc) = 0;
  // As above; returns the result text.
  virtual std::string Exec(bool AWait, uint8_t AFlags) = 0;
  // As above; the result text through AResult.
  virtual void Exec(bool AWait, uint8_t AFlags, std::string& AResult) = 0;
  // Exec with the default flags.
  virtual std::shared_ptr<INServerJob> Exec(bool AWait, TNServerTaskResultProc AProc) = 0;
  // Exec with the default flags and a data procedure.
  virtual std::shared_ptr<INServerJob> Exec(bool AWait, TNServerResultDataProc AProc) = 0;
  // As the one above; the job is dropped.
  virtual void ExecAndDrop(bool AWait, TNServerResultDataProc AProc) = 0;
  // Waits with the default flags; returns the result text.
  virtual std::string Exec() = 0;
  // As above; the result text through AResult.
  virtual void Exec(std::string& AResult) = 0;
  // Waits; the result as an XML root (fails as LoadXMLRoot).
  virtual TXMLNode ExecXML() = 0;
  // Runs the job with a plain job result procedure: no error is looked for
  // and none is raised.
  virtual std::shared_ptr<INServerJob> Exec(bool AWait, uint8_t AFlags,
                                            TNServerJobResultProc AProc) = 0;
};

// A new task on the session: ProcType 1 roots the document at the name in
// upper case, ProcType 2 at "REFERENCE" with "ref_name" = the name; the
// action, when not empty, goes into "action". Another ProcType fails with
// "GetNServerTaskIntf: Invalid ProcType!".
std::shared_ptr<INServerTask> GetNServerTaskIntf(INServerJobSession* AServer, int AProcType,
                                                 const std::string& AName,
                                                 const std::string& AAction);
// A task over an existing document on the session.
std::shared_ptr<INServerTask> GetNServerTaskIntf(INServerJobSession* AServer, const TXMLNode& ADoc);
