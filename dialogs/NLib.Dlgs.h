// TDlg: short class functions over the standard message box of the
// presenter in force, with the application's title as caption. Each has a
// second form that first fills "%s"/"%d" placeholders of the message.
#pragma once

#include <string>
#include <vector>

#include "dialogs/Msg_Dlg.h"

// The message with each "%s" or "%d" replaced by the next argument and "%%" by
// "%". Fails with platform::EConvertError when there are too few arguments or
// a placeholder is of another kind.
std::string FormatMessage(const std::string& format, const std::vector<std::string>& args);

// The message-box style (MB_*) for a type and a set of buttons; an empty set
// means Yes and No for mtConfirmation and OK for every other type.
unsigned MsgBoxFlags(TMsgDlgType type, TMsgDlgButtons buttons);

class TDlg {
 public:
  TDlg() = delete;

  // Shows the message box; returns the pressed button's identifier (IDYES...).
  static int MsgBox(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons);
  static int MsgBox(const std::string& msg, const std::vector<std::string>& args, TMsgDlgType type,
                    TMsgDlgButtons buttons);
  // A question with Yes, No and Cancel; the box's result.
  static int YesNoCancel(const std::string& msg);
  static int YesNoCancel(const std::string& msg, const std::vector<std::string>& args);
  // A question with Yes and No (and Cancel when asked): true for Yes or OK,
  // false otherwise; Cancel raises a silent abort (platform::EAbort).
  static bool Confirm(const std::string& msg, bool cancelButton = false);
  static bool Confirm(const std::string& msg, const std::vector<std::string>& args,
                      bool cancelButton = false);
  // An information with OK; then a silent abort when AbortMode is set.
  static void Info(const std::string& msg, bool AbortMode = false);
  static void Info(const std::string& msg, const std::vector<std::string>& args,
                   bool AbortMode = false);
  // A warning with OK; then a silent abort when AbortMode is set.
  static void Warn(const std::string& msg, bool AbortMode = false);
  static void Warn(const std::string& msg, const std::vector<std::string>& args,
                   bool AbortMode = false);
  // An error with OK; then a silent abort when AbortMode is set.
  static void Error(const std::string& msg, bool AbortMode = false);
  static void Error(const std::string& msg, const std::vector<std::string>& args,
                    bool AbortMode = false);
};
