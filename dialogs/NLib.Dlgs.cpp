/*
 * Turns short calls for information, warnings, errors and questions into one message box. The
 * other class functions go through TDlg::MsgBox, which translates type and buttons into a style
 * and calls ShowAppMessage. The forms with args fill in the message first, so a bad placeholder
 * raises its exception before a box appears. Confirm and Tell may raise EAbort, but only after the
 * box has been answered.
 */
#include "dialogs/NLib.Dlgs.h"

#include "common/BootLog.h"
#include "platform/Exceptions.h"
#include "platform/Presenter.h"

using namespace platform;

// Arguments are used from left to right, and "%s" and "%d" both insert the string unchanged: "%s
// of %d" with "2" and "5" gives "2 of 5". Surplus arguments are ignored.
std::string FormatMessage(const std::string& format, const std::vector<std::string>& args) {
  std::string text;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      text += format[i];
      continue;
    }
    // A "%" at the very end yields '\0', which matches no placeholder and ends in the exception.
    char kind = i + 1 < format.size() ? format[i + 1] : '\0';
    ++i;
    if (kind == '%') {
      text += '%';
    } else if ((kind == 's' || kind == 'd') && next < args.size()) {
      text += args[next++];
    } else {
      throw EConvertError("Format '" + format + "' invalid or incompatible with argument");
    }
  }
  return text;
}

unsigned MsgBoxFlags(TMsgDlgType type, TMsgDlgButtons buttons) {
  if (buttons.Empty())
    buttons = type == mtConfirmation ? TMsgDlgButtons{mbYes, mbNo} : TMsgDlgButtons{mbOK};
  unsigned icon = 0;
  switch (type) {
    case mtWarning:
      icon = MB_ICONWARNING;
      break;
    case mtError:
      icon = MB_ICONERROR;
      break;
    case mtInformation:
      icon = MB_ICONINFORMATION;
      break;
    case mtConfirmation:
      icon = MB_ICONQUESTION;
      break;
    case mtCustom:
      break;
  }
  auto has = [&](TMsgDlgBtn b) { return buttons.Contains(b); };
  // Larger sets are tested before the smaller ones they contain: Yes, No and Cancel would also
  // match the Yes and No test and lose the Cancel button. A set that matches no test keeps MB_OK.
  unsigned style = MB_OK;
  if (has(mbAbort) && has(mbRetry) && has(mbIgnore))
    style = MB_ABORTRETRYIGNORE;
  else if (has(mbYes) && has(mbNo) && has(mbCancel))
    style = MB_YESNOCANCEL;
  else if (has(mbYes) && has(mbNo))
    style = MB_YESNO;
  else if (has(mbRetry) && has(mbCancel))
    style = MB_RETRYCANCEL;
  else if (has(mbOK) && has(mbCancel))
    style = MB_OKCANCEL;
  return style | icon;
}

int TDlg::MsgBox(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) {
  return ShowAppMessage(msg, MsgBoxFlags(type, buttons));
}

int TDlg::MsgBox(const std::string& msg, const std::vector<std::string>& args, TMsgDlgType type,
                 TMsgDlgButtons buttons) {
  return MsgBox(FormatMessage(msg, args), type, buttons);
}

int TDlg::YesNoCancel(const std::string& msg) {
  return MsgBox(msg, mtConfirmation, {mbYes, mbNo, mbCancel});
}

int TDlg::YesNoCancel(const std::string& msg, const std::vector<std::string>& args) {
  return YesNoCancel(FormatMessage(msg, args));
}

bool TDlg::Confirm(const std::string& msg, bool cancelButton) {
  TMsgDlgButtons buttons =
      cancelButton ? TMsgDlgButtons{mbYes, mbNo, mbCancel} : TMsgDlgButtons{mbYes, mbNo};
  int result = MsgBox(msg, mtConfirmation, buttons);
  // Without cancelButton an IDCANCEL result is an ordinary refusal and returns false.
  if (result == IDCANCEL && cancelButton) throw EAbort();
  return result == IDYES || result == IDOK;
}

bool TDlg::Confirm(const std::string& msg, const std::vector<std::string>& args,
                   bool cancelButton) {
  return Confirm(FormatMessage(msg, args), cancelButton);
}

namespace {
// The abort is raised after the box closes, so the user has read the message before the operation
// unwinds.
void Tell(const std::string& msg, TMsgDlgType type, bool AbortMode) {
  TDlg::MsgBox(msg, type, {mbOK});
  if (AbortMode) throw EAbort();
}
}  // namespace

void TDlg::Info(const std::string& msg, bool AbortMode) { Tell(msg, mtInformation, AbortMode); }
void TDlg::Info(const std::string& msg, const std::vector<std::string>& args, bool AbortMode) {
  Tell(FormatMessage(msg, args), mtInformation, AbortMode);
}
void TDlg::Warn(const std::string& msg, bool AbortMode) { Tell(msg, mtWarning, AbortMode); }
void TDlg::Warn(const std::string& msg, const std::vector<std::string>& args, bool AbortMode) {
  Tell(FormatMessage(msg, args), mtWarning, AbortMode);
}
void TDlg::Error(const std::string& msg, bool AbortMode) { Tell(msg, mtError, AbortMode); }
void TDlg::Error(const std::string& msg, const std::vector<std::string>& args, bool AbortMode) {
  Tell(FormatMessage(msg, args), mtError, AbortMode);
}
