// A transport of the tests that plays the application server: replies to
// tasks from a script, runs long jobs whose progress the test sets, fails on
// request, and records every call with its time and thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Variant.h"
#include "wire/NServerIntf.h"

namespace testing_support {

// The server side of the tests. Every operation may be called from a worker.
class TScriptedServer : public INServerConnection {
 public:
  // Replies of ProcessJob, one per call; the last one repeats.
  std::deque<std::string> Replies = {"<RESULT/>"};
  // Job progress: (done, total) per status request; the last one repeats.
  std::deque<std::pair<int, int>> Progress = {{0, 0}};
  // The task name the status reports carry.
  std::string TaskName = "Задача";
  // Status request (1-based) that fails, and how.
  int FailStatusAt = 0;
  std::function<void()> Failure;
  std::function<void()> ProcessFailure;

  struct TCall {
    std::string What;
    int32_t Job = -1;
    std::chrono::steady_clock::time_point At;
    std::thread::id Thread;
  };
  std::vector<TCall> Calls() {
    std::lock_guard<std::mutex> guard(FLock);
    return FCalls;
  }
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> guard(FLock);
    return FSent;
  }
  // From now on every status request reports the job complete; safe while a
  // worker polls.
  void Finish() {
    std::lock_guard<std::mutex> guard(FLock);
    Progress = {{5, 5}};
  }
  // How many times the client asked to cancel a job.
  int Cancels() {
    std::lock_guard<std::mutex> guard(FLock);
    int count = 0;
    for (const TCall& call : FCalls) count += call.What == "CancelJob";
    return count;
  }

  std::string GetConnectionMode() override { return "HTTP"; }
  void Connect(const std::string&, bool) override {}
  void Disconnect() override {}
  void SetSessionID(int64_t) override {}
  void PrepareLogout() override {}
  std::string ProcessJob(const std::string& ATask, bool) override {
    std::lock_guard<std::mutex> guard(FLock);
    Record("ProcessJob", -1);
    FSent.push_back(ATask);
    if (ProcessFailure) ProcessFailure();
    std::string reply = Replies.front();
    if (Replies.size() > 1) Replies.pop_front();
    return reply;
  }
  int32_t StartJob(const std::string&) override { return -1; }
  bool CancelJob(int32_t AJob_ID) override {
    std::lock_guard<std::mutex> guard(FLock);
    Record("CancelJob", AJob_ID);
    return true;
  }
  platform::Variant GetJobStatus(int32_t AJob_ID) override {
    std::lock_guard<std::mutex> guard(FLock);
    Record("GetJobStatus", AJob_ID);
    if (++FStatusCalls == FailStatusAt && Failure) Failure();
    auto [done, total] = Progress.front();
    if (Progress.size() > 1) Progress.pop_front();
    return platform::Variant::ArrayOf({total, done, TaskName, 0, 0, ""});
  }
  std::string FetchJob(int32_t AJob_ID) override {
    std::lock_guard<std::mutex> guard(FLock);
    Record("FetchJob", AJob_ID);
    return "<RESULT job=\"" + std::to_string(AJob_ID) + "\"/>";
  }
  platform::Variant GetMetadata(const std::string&) override { return platform::Variant(); }

 private:
  void Record(const std::string& what, int32_t job) {
    FCalls.push_back({what, job, std::chrono::steady_clock::now(), std::this_thread::get_id()});
  }
  std::mutex FLock;
  std::vector<TCall> FCalls;
  std::vector<std::string> FSent;
  int FStatusCalls = 0;
};

}  // namespace testing_support
