#include "jobs/NServerJobs.h"

#include <openssl/evp.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "contract/AppServerContract.h"
#include "jobs/NServerResult.h"
#include "platform/Exceptions.h"
#include "platform/ThreadPool.h"
#include "platform/UIThread.h"
#include "platform/Variant.h"

const int JobPollDelays[8] = {100, 500, 1000, 2000, 4000, 8000, 16000, 30000};

namespace {

const char* const JobStartedPrefix = "job started:";

// The result text of a failure that is not one of the platform's exceptions:
// out of memory, a length error, anything thrown at all.
std::string ForeignFailureText(std::exception_ptr AError) {
  try {
    std::rethrow_exception(std::move(AError));
  } catch (const std::bad_alloc&) {
    return ExceptionToErrorText(platform::Exception("Out of memory"));
  } catch (const std::exception& e) {
    return ExceptionToErrorText(e);
  } catch (...) {
    return ExceptionToErrorText(platform::Exception("Unknown error"));
  }
}

class TNServerJob;

// The worker task of a job: sends the task (job number -1) or polls the job.
class TNServerJobThreadTask : public platform::TPoolTask {
 public:
  TNServerJobThreadTask(std::shared_ptr<TNServerJob> AJob, int32_t AJob_ID, bool AWait)
      : FJob(std::move(AJob)), FJob_ID(AJob_ID), FWait(AWait) {}
  int32_t JobID() const { return FJob_ID.load(); }
  void SetJobID(int32_t AJob_ID) { FJob_ID = AJob_ID; }

 protected:
  void Execute() override;
  void ProcessCompleteEvents() override;

 private:
  std::shared_ptr<TNServerJob> FJob;  // keeps the job alive until completion
  std::atomic<int32_t> FJob_ID;
  const bool FWait;
};

class TNServerJob : public INServerJob, public std::enable_shared_from_this<TNServerJob> {
 public:
  TNServerJob(INServerJobSession* AServer, const TXMLNode& ATaskDoc, int AFlags)
      : FServer(AServer), FTaskDoc(ATaskDoc), FFlags(AFlags) {}

  INServerJobSession* GetServer() override { return FServer; }
  TXMLNode GetTaskDoc() override { return FTaskDoc; }
  void SetTaskDoc(const TXMLNode& ANode) override { FTaskDoc = ANode; }
  bool IsRunning() override { return AttachedTask() != nullptr; }
  std::string GetResultData() override {
    std::lock_guard<std::mutex> guard(FLock);
    return FResultData;
  }
  std::string TakeResultData() override {
    std::lock_guard<std::mutex> guard(FLock);
    return std::exchange(FResultData, std::string());
  }
  void SetResultData(std::string AData) override {
    std::lock_guard<std::mutex> guard(FLock);
    FResultData = std::move(AData);
  }
  TNServerJobStatusProc GetStatusProc() override {
    std::lock_guard<std::mutex> guard(FLock);
    return FStatusProc;
  }
  void SetStatusProc(TNServerJobStatusProc AProc) override {
    std::lock_guard<std::mutex> guard(FLock);
    FStatusProc = std::move(AProc);
  }
  std::vector<std::shared_ptr<INServerError>>& GetErrorList() override { return FErrorList; }
  void Run(bool AWait, TNServerJobResultProc AResultProc) override;
  void Wait() override;
  void Cancel() override;
  int32_t GetJobID() override {
    auto task = AttachedTask();
    return task ? task->JobID() : -1;
  }

  // The loop of Run: start, and unless a worker was left to finish the job,
  // the result procedure.
  void RunLoop(bool AWait);
  // The worker's body.
  void DoRun(TNServerJobThreadTask& ATask, int32_t AJob_ID);
  // Runs the result procedure for a job whose worker nobody waited for.
  void CompleteWithoutWaiting();
  void Detach(const TNServerJobThreadTask* ATask);

 private:
  // Sends the task or starts a worker; true when a worker was left running
  // that nobody waits for (its completion runs the result procedure).
  bool DoStart(bool AWait);
  // Sends the task; returns the job number of a started long job, else -1.
  int32_t StartTask(const std::string& ATask, std::string& AResult);
  void Poll(int32_t AJob_ID);
  std::shared_ptr<TNServerJobThreadTask> AttachedTask() {
    std::lock_guard<std::mutex> guard(FLock);
    return FThreadTask;
  }

  INServerJobSession* FServer;
  TXMLNode FTaskDoc;
  std::string FResultData;
  TNServerJobStatusProc FStatusProc;
  TNServerJobResultProc FResultProc;
  std::shared_ptr<TNServerJobThreadTask> FThreadTask;
  int FFlags;
  std::vector<std::shared_ptr<INServerError>> FErrorList;
  std::mutex FLock;
};

void SetAttr(const TXMLNode& ANode, const char* AName, const std::string& AValue) {
  pugi::xml_attribute attr = ANode.Node.attribute(AName);
  if (!attr) attr = ANode.Node.append_attribute(AName);
  attr.set_value(AValue.c_str());
}

void TNServerJob::Run(bool AWait, TNServerJobResultProc AResultProc) {
  FResultProc = std::move(AResultProc);
  if (!AWait && !FTaskDoc.Node.attribute("timeout")) SetAttr(FTaskDoc, "timeout", "1000");
  SetAttr(FTaskDoc, "TRUST_CODE", TaskTrustCode(FTaskDoc));
  SetAttr(FTaskDoc, "zip_result", FServer->ServerCompression() ? "1" : "0");
  RunLoop(AWait);
}

void TNServerJob::RunLoop(bool AWait) {
  bool redo;
  do {
    redo = false;
    // Decided by what DoStart did, never by whether the worker is still
    // attached: a fast worker may have detached already, and its completion
    // runs the result procedure.
    if (!DoStart(AWait) && FResultProc) FResultProc(shared_from_this(), redo);
  } while (redo);
}

bool TNServerJob::DoStart(bool AWait) {
  FServer->CheckInit();
  std::shared_ptr<TNServerJobThreadTask> task;
  if (AWait || (FFlags & 1)) {
    SetResultData("");
    std::string result;
    int32_t jobId = -1;
    // Sent for the calling thread, which waits for the reply; the UI thread's
    // windows paint meanwhile, however long the server takes to answer.
    const std::string taskXML = NodeXML(FTaskDoc);
    platform::RunBesideUIThread([&] { jobId = StartTask(taskXML, result); });
    SetResultData(std::move(result));
    if (jobId < 0) return false;
    task = std::make_shared<TNServerJobThreadTask>(shared_from_this(), jobId, AWait);
  } else {
    task = std::make_shared<TNServerJobThreadTask>(shared_from_this(), -1, AWait);
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    FThreadTask = task;
  }
  task->Start();
  if (!AWait) return true;
  Wait();
  return false;
}

int32_t TNServerJob::StartTask(const std::string& ATask, std::string& AResult) {
  AResult.clear();
  try {
    AResult = FServer->ProcessJob(ATask);
    if (AResult.rfind(JobStartedPrefix, 0) == 0)
      return platform::StrToInt(AResult.substr(std::char_traits<char>::length(JobStartedPrefix)));
  } catch (const platform::Exception& e) {
    AResult = ExceptionToErrorText(e);
  }
  return -1;
}

void TNServerJob::DoRun(TNServerJobThreadTask& ATask, int32_t AJob_ID) {
  // In every case the worker lets go of the job at the end.
  struct TDetach {
    TNServerJob* Job;
    TNServerJobThreadTask* Task;
    ~TDetach() { Job->Detach(Task); }
  } detach{this, &ATask};
  // Every failure of the worker becomes the job's result, so that a waiting
  // caller never takes "job started:" for the answer.
  try {
    if (AJob_ID < 0) {
      // The worker sends the task itself; a long job it starts is polled here too.
      SetResultData("");
      std::string result;
      AJob_ID = StartTask(NodeXML(FTaskDoc), result);
      SetResultData(std::move(result));
      ATask.SetJobID(AJob_ID);
    }
    if (AJob_ID >= 0) Poll(AJob_ID);
  } catch (...) {
    SetResultData(ForeignFailureText(std::current_exception()));
  }
}

void TNServerJob::Poll(int32_t AJob_ID) {
  int i = 0;
  try {
    while (true) {
      TNServerJobStatus status = FServer->GetJobStatus(AJob_ID);
      if (TNServerJobStatusProc proc = GetStatusProc())
        platform::RunOnUIThreadAndWait([&] { proc(status); });
      if (status.globalCompletionStatus >= status.globalWorkAmount) {
        SetResultData(FServer->FetchJob(AJob_ID));
        return;
      }
      if (i < 7) ++i;
      FServer->WaitBeforeNextStatus(JobPollDelays[i]);
    }
  } catch (const platform::Exception& e) {
    SetResultData(ExceptionToErrorText(e));
  }
}

void TNServerJob::Detach(const TNServerJobThreadTask* ATask) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FThreadTask.get() == ATask) FThreadTask.reset();
}

void TNServerJob::Wait() {
  auto task = AttachedTask();
  if (!task) return;
  if (platform::IsUIThread()) {
    // Work the worker hands to the UI thread (status reports) runs meanwhile.
    while (!task->WaitFor(20)) platform::ProcessPendingMessages();
  } else {
    task->Wait();
  }
  Detach(task.get());
}

void TNServerJob::Cancel() {
  auto task = AttachedTask();
  if (!task) return;
  FServer->CancelJob(task->JobID());
  task->Cancel();
}

void TNServerJob::CompleteWithoutWaiting() {
  bool redo = false;
  if (FResultProc) FResultProc(shared_from_this(), redo);
  if (redo) RunLoop(false);
}

void TNServerJobThreadTask::Execute() { FJob->DoRun(*this, FJob_ID); }

void TNServerJobThreadTask::ProcessCompleteEvents() {
  if (std::exception_ptr error = FatalException()) {
    platform::PostToUIThread([error] { std::rethrow_exception(error); });
  } else if (!FWait) {
    platform::PostToUIThread([job = FJob] { job->CompleteWithoutWaiting(); });
  }
  FJob.reset();
}

}  // namespace

std::shared_ptr<INServerJob> NewServerJob(INServerJobSession* AServer, const TXMLNode& ATaskDoc,
                                          int AFlags) {
  return std::make_shared<TNServerJob>(AServer, ATaskDoc, AFlags);
}

std::shared_ptr<INServerJob> NewServerJob(INServerJobSession* AServer, const TXMLNode& ATaskDoc) {
  return NewServerJob(AServer, ATaskDoc, 1);
}

std::string TaskTrustCode(const TXMLNode& ARoot) {
  std::string text = ARoot.NodeName();
  for (const char* name :
       {"action", "ID", "VERSION", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "ref_name"})
    text += ARoot.Node.attribute(name).value();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string result;
  for (unsigned int i = 0; i < length; ++i) {
    result += hex[digest[i] >> 4];
    result += hex[digest[i] & 15];
  }
  return result;
}

std::shared_ptr<INServerJob> ExecServerJob(INServerJobSession& ASession, const TXMLNode& ADoc,
                                           bool AWait, TNServerJobResultProc AResultProc) {
  std::shared_ptr<INServerJob> job = NewServerJob(&ASession, ADoc);
  job->Run(AWait, std::move(AResultProc));
  return job;
}
