// The session as jobs, tasks and the standard handlers see it, for their
// tests: the requests go to the transport the test attaches; compression,
// the open state and the interactive lock are set by the test. Session
// set-up and login are not what these tests are about.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "jobs/NServerIntf.Jobs.h"
#include "platform/Exceptions.h"

namespace testing_support {

class TTestJobSession : public INServerJobSession {
 public:
  // Sends the requests to intf from now on (null: no transport).
  void Attach(std::shared_ptr<INServerConnection> intf) { FIntf = std::move(intf); }
  // Whether request bodies may be compressed (on by default).
  void SetClientCompression(bool value) { FClientCompression = value; }
  // Whether the server may compress its replies (on by default).
  void SetServerCompression(bool value) { FServerCompression = value; }
  // Whether a session counts as open.
  void SetActive(bool value) { FActive = value; }
  // The depth of the interactive lock.
  int InteractiveDepth() const { return FInteractiveLockCount; }

  void CheckInit() const override {
    if (!FIntf) throw platform::Exception("Server connection is not initialized");
  }
  bool ServerCompression() const override { return FServerCompression; }
  std::string ProcessJob(const std::string& ATask) override {
    return Connection()->ProcessJob(ATask, FClientCompression);
  }
  bool CancelJob(int32_t AJob_ID) override { return Connection()->CancelJob(AJob_ID); }
  TNServerJobStatus GetJobStatus(int32_t AJob_ID) override {
    return DecodeJobStatus(Connection()->GetJobStatus(AJob_ID));
  }
  std::string FetchJob(int32_t AJob_ID) override { return Connection()->FetchJob(AJob_ID); }
  bool Active() const override { return FActive; }
  bool AcquireInteractive() override {
    if (FInteractiveLockCount != 0) return false;
    FInteractiveLockCount = 1;
    return true;
  }
  void EnableInteractive() override { --FInteractiveLockCount; }
  // The poll's wait: PollWait when set (on the polling worker), else sleeping.
  void WaitBeforeNextStatus(int AMilliseconds) override {
    if (PollWait)
      PollWait(AMilliseconds);
    else
      INServerJobSession::WaitBeforeNextStatus(AMilliseconds);
  }
  // What the session's jobs wait between two status requests: set while no
  // job polls.
  std::function<void(int AMilliseconds)> PollWait;

 private:
  std::shared_ptr<INServerConnection> Connection() const {
    std::shared_ptr<INServerConnection> intf = FIntf;
    if (!intf) CheckInit();
    return intf;
  }

  std::shared_ptr<INServerConnection> FIntf;
  bool FClientCompression = true;
  bool FServerCompression = true;
  bool FActive = false;
  int FInteractiveLockCount = 0;
};

}  // namespace testing_support
