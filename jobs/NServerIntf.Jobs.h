// The interfaces of the jobs layer: the session as its jobs see it, one
// server job and the procedures the job machinery calls back. Interfaces are
// abstract classes held by std::shared_ptr; the order of their operations is
// the order of their slots and stays as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/XMLUtils.h"
#include "wire/NServerIntf.h"

class INServerError;

// The session as its jobs, the server tasks and the standard error handlers
// use it: the requests of one job and the interactive lock. Implemented by
// the session (TNServer); not owned by those who hold it. The requests may be
// called from job threads and the main thread at once; the lock is used on
// the main thread only.
class INServerJobSession {
 public:
  virtual ~INServerJobSession();
  // Fails with "Server connection is not initialized" when no transport is held.
  virtual void CheckInit() const = 0;
  // True when the server may compress its replies ("zip_result" of a job).
  virtual bool ServerCompression() const = 0;
  // Sends the task document (UTF-8 XML text) and returns the reply text.
  // Fails as CheckInit and with the transport's errors. Any thread.
  virtual std::string ProcessJob(const std::string& ATask) = 0;
  // Asks the server to cancel the job; true when it did. Any thread.
  virtual bool CancelJob(int32_t AJob_ID) = 0;
  // The job's progress (DecodeJobStatus of the transport's). Any thread.
  virtual TNServerJobStatus GetJobStatus(int32_t AJob_ID) = 0;
  // The final reply text of a finished job. Any thread.
  virtual std::string FetchJob(int32_t AJob_ID) = 0;
  // True while a session is open.
  virtual bool Active() const = 0;
  // Takes the interactive lock (one user prompt at a time): true when the
  // depth was 0 and is now 1; false, changing nothing, when it is held.
  // Main thread only.
  virtual bool AcquireInteractive() = 0;
  // Releases one level of the interactive lock. Main thread only.
  virtual void EnableInteractive() = 0;
  // How a worker polling a job of the session waits AMilliseconds between
  // two status requests: it sleeps (a session of a test may watch the
  // back-off instead). Any thread.
  virtual void WaitBeforeNextStatus(int AMilliseconds);
};

class INServerJob;

// Called with each progress report of a job (on the UI thread).
using TNServerJobStatusProc = std::function<void(const TNServerJobStatus& AStatus)>;

// Called when a job's result is there; Redo is false on entry, and setting it
// runs the job again with its (possibly changed) task document.
using TNServerJobResultProc =
    std::function<void(const std::shared_ptr<INServerJob>& AJob, bool& Redo)>;

// One server job: a task document sent through a session, polled while the
// server works on it, with its result text.
class INServerJob {
 public:
  virtual ~INServerJob();
  // The session the job runs on; not owned by the job, never null.
  virtual INServerJobSession* GetServer() = 0;
  // The root element of the task document (shared with the job).
  virtual TXMLNode GetTaskDoc() = 0;
  // Replaces the task document by the one of the given root element.
  virtual void SetTaskDoc(const TXMLNode& ANode) = 0;
  // True while a worker polls the job.
  virtual bool IsRunning() = 0;
  // The result text of the last run: the server's result or an error text.
  virtual std::string GetResultData() = 0;
  // The result text moved out, without a copy; the job holds "" after it.
  virtual std::string TakeResultData() = 0;
  // Replaces the result text (moved in).
  virtual void SetResultData(std::string AData) = 0;
  // The progress procedure; empty when none.
  virtual TNServerJobStatusProc GetStatusProc() = 0;
  // Sets (or, with an empty one, clears) the progress procedure.
  virtual void SetStatusProc(TNServerJobStatusProc AProc) = 0;
  // The job's own list of errors, which callers may fill; lives with the job.
  virtual std::vector<std::shared_ptr<INServerError>>& GetErrorList() = 0;
  // Sends the task; with AWait returns after the result procedure has run.
  virtual void Run(bool AWait, TNServerJobResultProc AResultProc) = 0;
  // Waits for a polling worker, if any.
  virtual void Wait() = 0;
  // Asks the server to cancel a polled job and marks the worker cancelled;
  // polling goes on until the server reports the job complete or a call fails.
  virtual void Cancel() = 0;
  // The server's job number while a worker polls it, -1 otherwise.
  virtual int32_t GetJobID() = 0;
};
