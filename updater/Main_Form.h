// TMainForm: the updater's settings window, in which the user chooses where
// updates come from (a shared folder, the application server, the first
// reachable folder of a list), sees which components are updated and starts
// an update by hand. This unit holds everything the window decides (which
// radio button is checked, which controls are enabled, when OK is enabled,
// what is stored, what OK does); the Qt window (Main_Form_Window) only shows
// it and passes the user's actions on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/WaitStep.h"
#include "update/Updater_Params.h"

class TMainForm;
class TNServer;

// The window that shows a TMainForm, as the program drives it.
class IMainFormWindow {
 public:
  virtual ~IMainFormWindow() = default;
  // Shows the window modelessly as the application's main window.
  virtual void Show() = 0;
  // Closes the window without asking; the message loop then ends.
  virtual void Close() = 0;
  // Restores a minimised window and brings it to the front.
  virtual void BringToFront() = 0;
};

// One line of the component list.
struct TComponentLine {
  std::string Caption;
  bool Checked = false;
  bool Enabled = true;  // a required component cannot be unchecked
};

// Opens the anonymous session of the program's session and loads the update
// parameters from the server; fails with the session's or the task's error.
using TServerConnectAction = std::function<void()>;

// Makes the window that shows a form; null when there is no screen to show it
// on. The program chooses it at its start.
using TNewMainFormWindow = std::function<std::shared_ptr<IMainFormWindow>(TMainForm&)>;

class TMainForm {
 public:
  // An empty form over the program's session (not owned; it outlives the
  // form) that OK connects with AConnect when the server is chosen and no
  // session is open; FormCreate fills it. Its update runs wait in steps of
  // AWait. An empty AConnect fails here (platform::Exception): the program
  // must wire it.
  TMainForm(TNServer& ASession, TServerConnectAction AConnect, TWaitPolicy AWait = {});

  // Loads the form from the updater's settings: the radio button of the
  // effective update kind (1 share, 2 server, 4 list, none otherwise), the
  // stored paths and one line per resource but "UPDATER" (required ones
  // checked and disabled). A resource list that does not parse is shown as
  // an error (ShowException) and leaves the list empty.
  void FormCreate();

  // The radio buttons; choosing one clears the others.
  // cmbCORBA is the application server's button, over either transport.
  bool cmbShare() const { return FKind == ukShare; }
  bool cmbCORBA() const { return FKind == ukServer; }
  bool cmbExPathes() const { return FKind == ukPathList; }
  // The kind of the checked radio button: 1, 2 or 4; 0 when none is checked.
  int CheckedKind() const { return FKind; }
  // Checks the radio button of kind 1, 2 or 4 (0 clears them all).
  void CheckKind(int kind) { FKind = kind; }

  // The edits' texts.
  std::string edtPath;
  std::string edtExPathes;
  // The component list and the number of its checked lines.
  std::vector<TComponentLine> lstList;
  int FCountChecked = 0;

  // The line at index was just toggled by the user: flips it (a disabled or
  // unknown line stays as it is) and counts it.
  void lstListClickCheck(int index);

  // edtPath and lblPath are enabled exactly when cmbShare is checked.
  bool PathEnabled() const { return cmbShare(); }
  // edtExPathes and lblExPathes exactly when cmbExPathes is checked.
  bool ExPathesEnabled() const { return cmbExPathes(); }
  // btnOK: a checked line and a complete choice (a share with a path, the
  // server, or a list with text), and no update running from the form.
  bool OkEnabled() const;

  // OK: stores the choice (kind after the radio button, 0 for none; Path;
  // ExPathes), connects to the server for cmbCORBA when no session is open
  // (a failure is shown and the form stays), runs the update interactively.
  // True when the window is to close; false when it stays (the run or the
  // connection failed; their errors have been shown).
  bool OkActionExecute();
  // True while OK runs: the window disables btnOK and shows the wait cursor.
  bool Running() const { return FRunning; }

 private:
  TNServer& FSession;
  TServerConnectAction FConnect;
  TWaitPolicy FWait;
  int FKind = 0;
  bool FRunning = false;
};
