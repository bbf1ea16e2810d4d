// TNErrorDlg: what the server error dialog decides. It lists one or more
// server errors as entries (an error document's "ERROR-LIST" gives one entry
// per item), asks whether to repeat the operation with the errors ignored
// ("Да", "Да для всех", "Нет"), keeps the alternative messages and the
// server's raw response for the folded details, and makes the Ctrl+C text.
// The Qt window that shows it is TNErrorDlgForm (NErrorDlg_Form, dialogs_ui).
// UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/XMLUtils.h"

class ENError;
class INServerError;

// One entry of the list: its text and flags (bit 0: ignorable, else an error).
struct TNodeData {
  std::string Msg;
  int Flags = 0;
  // Field-wise equality.
  bool operator==(const TNodeData&) const = default;
};

// The pages of the details part and the one to show first.
struct TErrorDlgPages {
  bool Details = false;   // "Подробно": only with an alternative message
  bool Response = false;  // "Ответ сервера": only in developer mode with a response
  bool DetailsActive = false;  // "Подробно" active, else "Ошибка"
};

// The window heights with the details folded (index 0) and unfolded (1);
// 0 leaves the height as it is.
class TDetailsHeights {
 public:
  // Remembers current as the unfolded height; the height to use folded.
  int Fold(int current);
  // Remembers current as the folded height; the height to use unfolded.
  int Unfold(int current);
  // Sets both heights.
  void Set(int folded, int unfolded) { FH[0] = folded, FH[1] = unfolded; }

 private:
  int FH[2] = {0, 0};
};

class TNErrorDlg {
 public:
  // Ignorable and not for all, no entries (Init without data).
  void Init();
  // Init, the two flags, then the entries of the response (see the .cpp);
  // AExInfo becomes the alternative message.
  void Init(const std::string& AResponseData, const std::string& AMsg, const std::string& AExInfo,
            bool ACanIgnore, bool ACanIgnoreAll);
  // Adds an error to a dialog that shows several.
  void ShowError(INServerError& AError);

  // The title line beside the icon.
  std::string Title() const;
  // True for the question icon, false for the error icon.
  bool QuestionIcon() const { return FCanIgnore; }
  // "Да" is shown.
  bool YesVisible() const { return FCanIgnore; }
  // "Да для всех" is shown.
  bool YesToAllVisible() const { return FCanIgnore && FCanIgnoreAll; }
  // The caption of the last button: "Нет", or "OK" (then the default) when
  // the errors cannot be ignored.
  std::string CancelCaption() const { return FCanIgnore ? "Нет" : "OK"; }
  // The pages shown with the details unfolded.
  TErrorDlgPages UnfoldedPages(bool developerMode) const;
  // What Ctrl+C copies: the entries joined by "\r\r", "\r\r", the alternative message.
  std::string CopyText() const;

  // The entries, in order.
  const std::vector<TNodeData>& Entries() const { return FEntries; }
  // The alternative message(s).
  const std::string& AltMsg() const { return FAltMsg; }
  // The server's response: the root's XML when it loaded, else as it came.
  const std::string& Response() const { return FResponse; }
  // True when the errors may be ignored.
  bool CanIgnore() const { return FCanIgnore; }
  // True when all errors of these codes may be ignored.
  bool CanIgnoreAll() const { return FCanIgnoreAll; }
  // The answer of an unattended run: 2, nothing is ignored.
  static int SafeAnswer() { return 2; }

  // Shows the dialog for the error through the window factory in force;
  // 6 ("Да"), 14 ("Да для всех") or 2.
  static int ShowDlg(INServerError& AError);
  // Shows the dialog for the program's error; ignorable as asked.
  static int ShowDlg(const ENError& E, bool ACanIgnore);
  // Shows the errors together; 0 for an empty list.
  static int ShowDlg(const std::vector<std::shared_ptr<INServerError>>& AErrors);

 private:
  void AddEntries(const TXMLNode& root, const std::string& msg, bool ignorable);
  static int Run(const TNErrorDlg& dlg);

  bool FCanIgnore = true;
  bool FCanIgnoreAll = false;
  std::vector<TNodeData> FEntries;
  std::string FAltMsg;
  std::string FResponse;
};

// The height of an entry: the image height (24) or the text's height + 6.
int ErrorEntryHeight(int textHeight);
// How much the window is to shrink so that the list fits its entries: the
// needed height is the larger of the entries' sum + 6 and three letter heights.
int ErrorListShrink(const std::vector<int>& entryHeights, int letterHeight, int treeClientHeight);
