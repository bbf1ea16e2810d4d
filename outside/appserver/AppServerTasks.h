// The reference application server's answers to the operations of the wire
// protocol: one request in, one reply out, whatever front end carries them.
// Tasks are XML documents whose root carries the operation in "action": the
// session provider, the update service (CLIENTUPDATE), the data providers
// (DATASETFETCH), and a few actions of its own (echo, sleep, text, vsk, long)
// that tests drive; long jobs run as long as a task says.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <utility>

#include "outside/appserver/AppServerConfig.h"
#include "outside/appserver/AppServerReply.h"
#include "outside/appserver/AppServerSessions.h"
#include "outside/appserver/AppServerUpdate.h"

// One request as the HTTP layer decoded it.
struct TAppRequest {
  std::string Method;         // the operation ("job_process", ...)
  int64_t SessionID = 0;      // the "sessionid" value
  bool SessionLow32 = false;  // SessionID holds only the identifier's low 32 bits (CORBA)
  std::string Task;           // the task document (unpacked)
  std::string JobID;          // the "job_id" field, as sent
  std::string ProviderName;   // the "provider_name" field
};

// The operations and the job table. Thread-safe: the HTTP server calls it
// from its worker threads at once.
class TAppServerTasks {
 public:
  // ARoot: the server's folder with its settings file (may be ""); AFilesDir:
  // the reference folder, overriding the settings' (may be "").
  TAppServerTasks(std::string ARoot, std::string AFilesDir) : FConfig(ARoot, AFilesDir) {}

  // The reply for a request (packed with the "gzipv2" framing when the task
  // asks with zip_result="1" and the reply is long). Never fails: a bad
  // request gets an "error:" reply.
  TAppReply Handle(const TAppRequest& ARequest);
  // The settings in force. Thread-safe.
  std::shared_ptr<const TAppConfig> Config() { return FConfig.Get(); }

 private:
  struct TJob {
    std::chrono::steady_clock::time_point Start;
    int32_t Steps = 1;
    int32_t StepMs = 0;
    bool Cancelled = false;
    bool ZipResult = false;
    std::string Result;
    int32_t FailStatusAt = 0;  // this status request (1-based) answers an error
    int32_t StatusCalls = 0;
  };
  // The job of a task root's attributes steps, step_ms, result, fail_status_at.
  static TJob JobOf(const pugi::xml_node& ARoot);
  TAppReply ProcessTask(const TAppRequest& ARequest, bool& AZip);
  std::string TestAction(const pugi::xml_node& ARoot, const std::string& ATask, bool& AZip);
  int32_t AddJob(TJob AJob);
  std::string JobStatus(const std::string& AJobID);
  std::string FetchJob(const std::string& AJobID, bool& AZip);
  std::string CancelJob(const std::string& AJobID);
  TJob* FindJob(const std::string& AJobID);
  int32_t Progress(const TJob& AJob) const;

  TAppConfigSource FConfig;
  TAppSessions FSessions;
  TAppUpdate FUpdate;
  std::mutex FLock;  // guards the job table
  std::map<int32_t, TJob> FJobs;
  int32_t FNextJobID = 1;
};
