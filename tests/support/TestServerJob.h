// A server job of the tests: holds a task document and a result text, and
// nothing else; running it is not needed to read its result.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/NXMLUtils.h"
#include "jobs/NServerIntf.Jobs.h"
#include "jobs/NServerResult.h"

namespace testing_support {

class TTestServerJob : public INServerJob {
 public:
  // A job whose task document is the given XML text and whose result is result.
  TTestServerJob(const std::string& taskXML, std::string result)
      : FTask(LoadXMLRoot(taskXML)), FResult(std::move(result)) {}

  INServerJobSession* GetServer() override { return nullptr; }
  TXMLNode GetTaskDoc() override { return FTask; }
  void SetTaskDoc(const TXMLNode& ANode) override { FTask = ANode; }
  bool IsRunning() override { return false; }
  std::string GetResultData() override { return FResult; }
  std::string TakeResultData() override { return std::exchange(FResult, std::string()); }
  void SetResultData(std::string AData) override { FResult = std::move(AData); }
  TNServerJobStatusProc GetStatusProc() override { return FStatusProc; }
  void SetStatusProc(TNServerJobStatusProc AProc) override { FStatusProc = std::move(AProc); }
  std::vector<std::shared_ptr<INServerError>>& GetErrorList() override { return FErrors; }
  void Run(bool, TNServerJobResultProc) override {}
  void Wait() override {}
  void Cancel() override {}
  int32_t GetJobID() override { return -1; }

  // The task document as sent on the wire.
  std::string TaskXML() const { return NodeXML(FTask); }

 private:
  TXMLNode FTask;
  std::string FResult;
  TNServerJobStatusProc FStatusProc;
  std::vector<std::shared_ptr<INServerError>> FErrors;
};

}  // namespace testing_support
