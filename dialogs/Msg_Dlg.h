// TMsgDlg: the program's own modal message dialog. An icon, a read-only
// message that sizes the window, an optional details text folded away behind
// ">>", a row of buttons with Russian captions, and Ctrl+C copying.
//
// This unit holds what the dialog decides (texts, buttons, results, layout
// arithmetic, clipboard text); the Qt window that shows it lives in
// Msg_Dlg_Form (dialogs_ui). Every showing goes through the window factory in
// force (WindowFactory), so an unattended run takes the safe answer instead
// of blocking.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

// The kind of message; selects the icon and the sound.
enum TMsgDlgType {
  mtWarning = 0,
  mtError = 1,
  mtInformation = 2,
  mtConfirmation = 3,
  mtCustom = 4
};

// One button of the dialog; the values give the order from left to right.
enum TMsgDlgBtn {
  mbYes = 0,
  mbNo = 1,
  mbOK = 2,
  mbCancel = 3,
  mbAbort = 4,
  mbRetry = 5,
  mbIgnore = 6,
  mbAll = 7,
  mbNoToAll = 8,
  mbYesToAll = 9,
  mbHelp = 10,
  mbClose = 11,
};

// A set of buttons: bit n stands for the button of value n.
class TMsgDlgButtons {
 public:
  // The empty set.
  TMsgDlgButtons() = default;
  // The set of the listed buttons.
  TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons);
  // True when the button is in the set.
  bool Contains(TMsgDlgBtn button) const { return (FBits >> button) & 1u; }
  // True when no button is in the set.
  bool Empty() const { return FBits == 0; }
  // The buttons in order of their values.
  std::vector<TMsgDlgBtn> Items() const;
  // Set equality.
  bool operator==(const TMsgDlgButtons&) const = default;

 private:
  unsigned FBits = 0;
};

// Results of the dialog (the button table; closing in any other way gives 2).
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5 };
enum : int { mrYes = 6, mrClose = 8, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14 };

// What the dialog makes of a button: caption (empty for mbHelp), result (0 for
// mbHelp), and whether it is the default or the cancel button.
struct TMsgDlgButtonInfo {
  std::string Caption;
  int Result = mrNone;
  bool Default = false;
  bool Cancel = false;
};
// The table entry of a button.
const TMsgDlgButtonInfo& MsgDlgButtonInfo(TMsgDlgBtn button);

// A text's size in pixels, as the window's font measures it.
struct TTextSize {
  int Width = 0;
  int Height = 0;
};
// Measures a text: on one line when wrapWidth is 0, else wrapped at words to
// that width.
using TTextMeasure = std::function<TTextSize(const std::string& text, int wrapWidth)>;

// n scaled pixels at that many pixels per inch: n * ppi / 120 (integer).
int ScaledPx(int n, int ppi);

// The sizes of the window's parts that the message layout starts from.
struct TMsgLayoutInput {
  int ScreenWidth = 0;
  int WorkAreaHeight = 0;
  int FormClientWidth = 0;
  int FormClientHeight = 0;
  int FormHeight = 0;  // with the frame
  int MemoWidth = 0;
  int MemoClientWidth = 0;
  int MemoClientHeight = 0;
  int MemoMarginLeft = 0;
  int MemoMarginRight = 0;
  int MsgPanelClientHeight = 0;
  int ButtonRowHeight = 0;  // 0 when the row is hidden
  int TopPanelClientHeight = 0;
  int ScrollBarWidth = 0;
};

// Where the message layout leads.
struct TMsgLayout {
  bool OneLine = false;          // the text is centred on one line
  int FormClientWidth = 0;       // the new client width of the form
  int MemoTopMargin = 0;         // for a one-line text: centres it vertically
  bool ScrollBar = false;        // the memo needs a vertical scroll bar
  int TopPanelClientHeight = 0;  // the new client height of the top panel
};
// Lays the (already prepared) message out; see the .cpp for the rules.
TMsgLayout LayoutMessage(const std::string& text, const TMsgLayoutInput& in,
                         const TTextMeasure& measure);

// The height of the details panel for a details text: the smaller of what
// the text needs and a third of the work area. panelClientHeight and
// panelHeight are the panel's, memoHeight and memoClientWidth its memo's.
int DetailsPanelHeight(const std::string& info, int panelClientHeight, int panelHeight,
                       int memoHeight, int memoClientWidth, int scrollBarWidth, int workAreaHeight,
                       const TTextMeasure& measure);

// One created button and its place in the row.
struct TButtonPlace {
  TMsgDlgBtn Button = mbOK;
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};
// The row of buttons of the set, centred in a row of that client size.
std::vector<TButtonPlace> LayoutButtons(const TMsgDlgButtons& buttons, int rowClientWidth,
                                        int rowClientHeight, int ppi, const TTextMeasure& measure);

// The width a row of buttons needs, with a gap at either end.
int ButtonRowWidth(const std::vector<TButtonPlace>& row, int ppi);

// Where the 32 x 32 icon goes in its panel of that size: centred, then moved
// right by 5 scaled pixels. The panel is as high as the top panel, which a
// long message makes taller.
struct TIconPlace {
  int Left = 0;
  int Top = 0;
  int Size = 32;
};
TIconPlace MsgDlgIconPlace(int panelWidth, int panelHeight, int ppi);

// The form's client height: the shown button row, the top panel, the shown
// details panel and twice the border.
int MsgDlgClientHeight(int buttonRowHeight, int topHeight, int infoHeight, int borderWidth);

// Size limits of the window (0 for "no limit" in a maximum).
struct TSizeLimits {
  int MinWidth = 0, MaxWidth = 0, MinHeight = 0, MaxHeight = 0;
};
// The limits in compact mode for the current size: width no less than the
// first width and not limited upwards; height fixed, or with the details
// shown, not limited upwards and no less than the top panel plus the smaller
// of half the details panel and 100.
TSizeLimits CompactSizeLimits(int width, int height, int initWidth, bool infoShown, int topHeight,
                              int infoHeight);

// The dialog's content and decisions; the Qt window shows one of these.
class TMsgDlg {
 public:
  // A dialog of that type, message, details text and buttons.
  TMsgDlg(TMsgDlgType type, std::string msg, std::string info, TMsgDlgButtons buttons);

  // Prepares the content for showing (the message as shown); true when the
  // dialog is to be shown.
  bool Init();
  // The message as given, or after Init as shown.
  const std::string& DlgMessage() const { return FMsg; }
  // The dialog's type.
  TMsgDlgType DlgType() const { return FDlgType; }
  // The buttons of the row.
  const TMsgDlgButtons& DlgBtns() const { return FBtns; }
  // The details text.
  const std::string& Info() const { return FInfo; }
  // Compact: an error, or details without buttons. The button row is then
  // replaced by "OK" and ">>" at the right and the window can be resized.
  bool Compact() const;
  // True when the button row is shown.
  bool ButtonRowShown() const { return !FBtns.Empty() && !Compact(); }
  // What Ctrl+C puts on the clipboard: message, CR LF, details, trimmed.
  std::string CopyText() const;
  // The answer of an unattended run: OK for a box that only informs with
  // "ОK", otherwise 2 (what closing the window gives).
  int SafeAnswer() const;

  // Shows a dialog modally through the window factory; 0 when Init declines.
  static int ShowDlg(TMsgDlgType type, const void* Sender, const std::string& msg,
                     const std::string& info, TMsgDlgButtons buttons);
  // Shows an error dialog for the exception (see the .cpp for the texts).
  static void ShowException(const void* Sender, const std::exception& E);
  // A question with those buttons; the result.
  static int ShowConfirmation(const void* Sender, const std::string& msg, TMsgDlgButtons buttons);
  // An information with those buttons; the result.
  static int ShowInformation(const void* Sender, const std::string& msg, TMsgDlgButtons buttons);
  // An information without buttons and with a details text; the result.
  static int ShowInformation(const void* Sender, const std::string& msg, const std::string& info);
  // A warning with those buttons; the result.
  static int ShowWarning(const void* Sender, const std::string& msg, TMsgDlgButtons buttons);

 private:
  std::string FMsg;
  std::string FInfo;
  TMsgDlgType FDlgType;
  TMsgDlgButtons FBtns;
};

// The message and details that ShowException shows for an exception.
void ExceptionDlgTexts(const std::exception& E, std::string& msg, std::string& info);
