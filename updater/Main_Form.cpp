#include "updater/Main_Form.h"

#include "common/BootLog.h"
#include "common/NXMLUtils.h"
#include "common/XMLUtils.h"
#include "platform/Exceptions.h"
#include "platform/Presenter.h"
#include "session/NServerMain.h"
#include "update/Updater_Params.h"
#include "updater/Main_Proc.Errors.h"
#include "updater/Main_Proc.Run.h"

namespace {

// The resource lines of the list: every "RESOURCE" inside the container
// "RESOURCE" of the root (names exact), but "UPDATER".
std::vector<TComponentLine> ComponentLines(const TXMLNode& root) {
  std::vector<TComponentLine> lines;
  const TXMLNode container = FindChildElement(root, "RESOURCE");
  for (TXMLNode resource = FindChildElement(container, "RESOURCE"); resource;
       resource = NextSameNameElement(resource)) {
    if (std::string(resource.Node.attribute("NAME").value()) == "UPDATER") continue;
    TComponentLine line;
    line.Caption = resource.Node.attribute("CAPTION").value();
    // Only the exact text "1" makes a component required; a missing attribute reads as an empty
    // string and leaves the line unchecked but changeable.
    if (std::string(resource.Node.attribute("REQUIRED").value()) == "1") {
      line.Checked = true;
      line.Enabled = false;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

TMainForm::TMainForm(TNServer& ASession, TServerConnectAction AConnect, TWaitPolicy AWait)
    : FSession(ASession), FConnect(std::move(AConnect)), FWait(AWait) {
  if (!FConnect) throw platform::Exception("The settings window needs the server's connect action");
}

void TMainForm::FormCreate() {
  FCountChecked = 0;
  const TUpdaterParams& params = TUpdaterParams::Instance();
  const int kind = params.UpdateKind();
  FKind = kind == ukShare || kind == ukServer || kind == ukPathList ? kind : ukNone;
  edtPath = params.Path();
  edtExPathes = params.ExPathes();
  lstList.clear();
  try {
    TXMLNode data;
    params.GetResData(data);
    lstList = ComponentLines(LoadXMLElement(NodeXML(data), true));
  } catch (...) {
    // The window opens anyway, with an empty list (and OK disabled).
    ShowException(std::current_exception());
  }
  for (const TComponentLine& line : lstList)
    if (line.Checked) ++FCountChecked;
}

void TMainForm::lstListClickCheck(int index) {
  if (index < 0 || index >= static_cast<int>(lstList.size())) return;
  TComponentLine& line = lstList[index];
  if (!line.Enabled) return;
  line.Checked = !line.Checked;
  // Keeps the count equal to the number of checked lines without a recount; refused clicks have
  // returned before this.
  FCountChecked += line.Checked ? 1 : -1;
}

bool TMainForm::OkEnabled() const {
  // A required component is enough here: it counts as checked and cannot be unchecked.
  if (FRunning || FCountChecked <= 0) return false;
  return (cmbShare() && !edtPath.empty()) || cmbCORBA() || (cmbExPathes() && !edtExPathes.empty());
}

bool TMainForm::OkActionExecute() {
  TUpdaterParams& params = TUpdaterParams::Instance();
  params.WriteTogether([&] {
    params.SetStoredUpdateKind(FKind);
    params.SetPath(edtPath);
    params.SetExPathes(edtExPathes);
  });
  // btnOK stays disabled until OK has run, on every way out.
  FRunning = true;
  struct TRunning {
    bool& Flag;
    ~TRunning() { Flag = false; }
  } running{FRunning};
  if (cmbCORBA() && !FSession.Active()) {
    try {
      FConnect();
    } catch (...) {
      const std::string head = params.ConnectionIni.empty()
                                   ? "Не удалось подключиться к серверу приложения. "
                                   : "Не удалось подключиться к серверу обновлений.";
      ShowAppMessage(head + "\r\r" + ErrorTextOf(std::current_exception()), platform::MB_ICONERROR);
      return false;
    }
  }
  try {
    RunUpdate(FSession, true, FWait);
  } catch (...) {
    // RunUpdate has shown its error box already.
    return false;
  }
  return true;
}
