#include "tasks/NServerExec.h"

#include "common/NStringUtils.h"
#include "common/NXMLUtils.h"
#include "dialogs/Status_Helper.h"
#include "dialogs/WindowFactory.h"
#include "jobs/NServerJobs.h"
#include "platform/Exceptions.h"

namespace {

// What one Exec call shares with its job: the caller's procedure and the
// status window while there is one.
struct TExecClosure {
  // An Exec form fills in only the procedure of its own kind, and the caller may have passed an
  // empty one, so both are tested before they are called.
  TNServerTaskResultProc Proc;
  TNServerJobResultProc JobProc;  // form with the plain job procedure
  std::shared_ptr<IStatusForm> Status;
};

// Shows the status window again for a redo, closes it otherwise; on the way
// out of a result procedure, also when it raises.
class TStatusAfterResult {
 public:
  // Keeps a reference to Redo, not its value, because the decision is made after construction: the
  // destructor must see what the caller's procedure or the error handlers finally left there.
  TStatusAfterResult(TExecClosure& closure, bool& redo) : FClosure(closure), FRedo(redo) {}
  ~TStatusAfterResult() {
    if (!FClosure.Status) return;
    FRedo ? FClosure.Status->Show() : FClosure.Status->Close();
  }

 private:
  TExecClosure& FClosure;
  bool& FRedo;
};

TNServerJobResultProc CheckedResultProc(const std::shared_ptr<TExecClosure>& closure) {
  return [closure](const std::shared_ptr<INServerJob>& AJob, bool& Redo) {
    if (closure->Status) closure->Status->Hide();
    TStatusAfterResult after(*closure, Redo);
    std::shared_ptr<INServerError> error;
    CheckJobResult(*AJob, error);
    if (closure->Proc) closure->Proc(AJob, error, Redo);
    if (!Redo && error && !error->GetHandled()) error->HandleError(AJob, Redo, true);
  };
}

TNServerJobResultProc PlainResultProc(const std::shared_ptr<TExecClosure>& closure) {
  return [closure](const std::shared_ptr<INServerJob>& AJob, bool& Redo) {
    if (closure->Status) closure->Status->Hide();
    TStatusAfterResult after(*closure, Redo);
    if (closure->JobProc) closure->JobProc(AJob, Redo);
  };
}

TNServerJobStatusProc StatusProc(const std::shared_ptr<TExecClosure>& closure) {
  return [closure](const TNServerJobStatus& AStatus) {
    IStatusForm* status = closure->Status.get();
    if (!status) return;
    status->SetInfo(AStatus.globalTaskName);
    bool measured = AStatus.globalWorkAmount > 1;
    status->SetProgressMode(measured);
    if (!measured) return;
    status->SetMax(AStatus.globalWorkAmount);
    status->SetPosition(AStatus.globalCompletionStatus);
  };
}

// Shows the status window of a job that still runs after it was sent, when
// the flags ask for one (modal, with Cancel asking the server to cancel; or
// modeless). The closure lets go of the window when this returns.
void WatchRunningJob(const std::shared_ptr<INServerJob>& job,
                     const std::shared_ptr<TExecClosure>& closure, uint8_t flags) {
  if (!job->IsRunning() || !(flags & kExecShowStatus)) return;
  job->SetStatusProc(StatusProc(closure));
  // The default flags, 0xF0, give a modal window with both buttons; 0x70 gives the same window
  // without the hide button.
  int formFlags = ((flags & kExecStatusCancel) ? kStatusCancelButton : 0) |
                  ((flags & kExecStatusHide) ? kStatusHideButton : 0);
  closure->Status = WindowFactory().NewStatusForm(formFlags);
  struct TRelease {
    TExecClosure& Closure;
    ~TRelease() { Closure.Status.reset(); }
  } release{*closure};
  if (flags & kExecStatusModal) {
    // While this call blocks, the job's procedures reach the window through the closure, so Status
    // must stay set until it returns.
    if (closure->Status->ShowModal() == kStatusCancelled) job->Cancel();
  } else {
    closure->Status->Show();
  }
}

class TNServerTask : public INServerTask {
 public:
  TNServerTask(INServerJobSession* AServer, TXMLNode ADoc)
      : FDoc(std::move(ADoc)), FServer(AServer) {}

  INServerJobSession* GetServer() override { return FServer; }
  TXMLNode GetDoc() override { return FDoc; }
  std::string GetXML() override { return NodeXML(FDoc); }
  platform::Variant GetAttribute(const std::string& AName) override {
    platform::Variant value;
    GetAttrValue(FDoc, AName, value);
    return value;
  }
  void SetAttribute(const std::string& AName, const platform::Variant& AValue) override {
    pugi::xml_attribute attribute = FDoc.Node.attribute(AName.c_str());
    // Appends only when the lookup found nothing: append_attribute does not look for an existing
    // name and would leave two attributes with the same one.
    if (!attribute) attribute = FDoc.Node.append_attribute(AName.c_str());
    attribute.set_value(platform::VarToStr(AValue).c_str());
  }
  platform::Variant GetChildData(const std::string& AName) override {
    return GetChildCDATA(FDoc, AName);
  }
  void SetChildData(const std::string& AName, const platform::Variant& AValue) override {
    SetChildCDATA(FDoc, AName, AValue);
  }

  std::shared_ptr<INServerJob> Exec(bool AWait, uint8_t AFlags,
                                    TNServerTaskResultProc AProc) override {
    auto closure = std::make_shared<TExecClosure>();
    closure->Proc = std::move(AProc);
    std::shared_ptr<INServerJob> job =
        ExecServerJob(*FServer, FDoc, AWait, CheckedResultProc(closure));
    WatchRunningJob(job, closure, AFlags);
    return job;
  }
  std::shared_ptr<INServerJob> Exec(bool AWait, uint8_t AFlags,
                                    TNServerResultDataProc AProc) override {
    // The three parameters of the lambda select the checking overload. Its Redo is not passed on,
    // so a data procedure cannot ask for a redo itself; it can still mark the error handled to
    // keep the handlers out.
    return Exec(AWait, AFlags,
                [AProc](const std::shared_ptr<INServerJob>& AJob,
                        const std::shared_ptr<INServerError>& AError, bool&) {
                  if (AProc) AProc(AJob->GetResultData(), AError);
                });
  }
  std::string Exec(bool AWait, uint8_t AFlags) override {
    // Held by shared pointer because the procedure may run after this method has returned when
    // AWait is false; a reference to a local would dangle then. In that case the returned text is
    // whatever had arrived by the return, possibly none. After a redo the later text replaces the
    // earlier one.
    auto text = std::make_shared<std::string>();
    Exec(AWait, AFlags, [text](const std::string& AData, const std::shared_ptr<INServerError>&) {
      *text = AData;
    });
    return *text;
  }
  void Exec(bool AWait, uint8_t AFlags, std::string& AResult) override {
    AResult = Exec(AWait, AFlags);
  }
  std::shared_ptr<INServerJob> Exec(bool AWait, TNServerTaskResultProc AProc) override {
    return Exec(AWait, kExecDefaultFlags, std::move(AProc));
  }
  std::shared_ptr<INServerJob> Exec(bool AWait, TNServerResultDataProc AProc) override {
    return Exec(AWait, kExecDefaultFlags, std::move(AProc));
  }
  void ExecAndDrop(bool AWait, TNServerResultDataProc AProc) override {
    Exec(AWait, std::move(AProc));
  }
  std::string Exec() override { return Exec(true, kExecDefaultFlags); }
  void Exec(std::string& AResult) override { AResult = Exec(); }
  TXMLNode ExecXML() override { return LoadXMLRoot(Exec()); }
  std::shared_ptr<INServerJob> Exec(bool AWait, uint8_t AFlags,
                                    TNServerJobResultProc AProc) override {
    auto closure = std::make_shared<TExecClosure>();
    closure->JobProc = std::move(AProc);
    std::shared_ptr<INServerJob> job =
        ExecServerJob(*FServer, FDoc, AWait, PlainResultProc(closure));
    WatchRunningJob(job, closure, AFlags);
    return job;
  }

 private:
  TXMLNode FDoc;
  INServerJobSession* FServer;
};

}  // namespace

std::shared_ptr<INServerTask> GetNServerTaskIntf(INServerJobSession* AServer, int AProcType,
                                                 const std::string& AName,
                                                 const std::string& AAction) {
  // ProcType 2 with the name "Clients" and the action "load" gives a REFERENCE root with
  // ref_name="Clients" and action="load"; ProcType 1 with "getData" gives a GETDATA root, the name
  // itself being the element.
  TXMLNode root;
  if (AProcType == 1) {
    root = NewXMLRoot(UpperCase(AName));
  } else if (AProcType == 2) {
    root = NewXMLRoot("REFERENCE");
    root.Node.append_attribute("ref_name").set_value(AName.c_str());
  } else {
    throw platform::Exception("GetNServerTaskIntf: Invalid ProcType!");
  }
  if (!AAction.empty()) root.Node.append_attribute("action").set_value(AAction.c_str());
  return std::make_shared<TNServerTask>(AServer, root);
}

std::shared_ptr<INServerTask> GetNServerTaskIntf(INServerJobSession* AServer,
                                                 const TXMLNode& ADoc) {
  return std::make_shared<TNServerTask>(AServer, ADoc);
}
