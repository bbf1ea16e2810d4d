// The reference application server's answers to the operations of the HTTP
// wire protocol: one request in, one reply text out. Tasks are XML documents
// whose root carries the operation in "action"; the server knows a few
// actions of its own (echo, sleep, text, long) that tests drive, serves file
// parts from a folder (get_file), and runs long jobs whose length a task sets.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <pugixml.hpp>

// One request as the HTTP layer decoded it.
struct TAppRequest {
  std::string Method;        // the operation ("job_process", ...)
  int64_t SessionID = 0;     // the "sessionid" value
  std::string Task;          // the task document (unpacked)
  std::string JobID;         // the "job_id" field, as sent
  std::string ProviderName;  // the "provider_name" field
};

// The operations and the job table. Thread-safe: the HTTP server calls it
// from its worker threads at once.
class TAppServerTasks {
 public:
  // AFilesDir: the folder whose files get_file serves; empty: none.
  explicit TAppServerTasks(std::string AFilesDir = {}) : FFilesDir(std::move(AFilesDir)) {}

  // The reply text for a request (packed with the "gzipv2" framing when the
  // task asks with zip_result="1"). Never fails: a bad request gets an
  // "error:" reply.
  std::string Handle(const TAppRequest& ARequest);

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
  std::string ProcessTask(const std::string& ATask, bool& AZip);
  std::string FilePart(const pugi::xml_node& ARoot);
  int32_t AddJob(TJob AJob);
  std::string JobStatus(const std::string& AJobID);
  std::string FetchJob(const std::string& AJobID, bool& AZip);
  std::string CancelJob(const std::string& AJobID);
  TJob* FindJob(const std::string& AJobID);
  int32_t Progress(const TJob& AJob) const;

  const std::string FFilesDir;
  std::mutex FLock;  // guards the job table
  std::map<int32_t, TJob> FJobs;
  int32_t FNextJobID = 1;
};

// An "error:" reply with a server error document carrying the message.
std::string ServerErrorReply(const std::string& AMessage);

// The path of the file ARelative names under AFolder ("\\" or "/" separated,
// leading separators ignored); empty when it would leave the folder.
std::string ServedFilePath(const std::string& AFolder, const std::string& ARelative);
