/*
 * Works out what a message dialog says, what it answers and how large its parts are, without
 * touching a window itself. The Show functions lead to ShowDlg, which builds a TMsgDlg, lets Init
 * rewrite the message and hands the dialog to the window factory. The layout functions keep no
 * state: they take pixel sizes and a measuring callback and return numbers for the window to
 * apply. Init has to run before showing, because the window and CopyText use the message as it
 * then stands.
 */
#include "dialogs/Msg_Dlg.h"

#include <algorithm>

#include "common/NStringUtils.h"
#include "common/NXMLUtils.h"
#include "dialogs/WindowFactory.h"
#include "errors/NError.h"

namespace {

// Indexed by the value of TMsgDlgBtn, so the rows must keep the order of that enum. mbNo and
// mbCancel share caption and result, so a caller cannot tell them apart by the answer.
const TMsgDlgButtonInfo kButtons[] = {
    {"Да", mrYes, true, false},
    {"Нет", mrCancel, false, false},
    {"ОK", mrOk, true, false},  // a Cyrillic "О" and a Latin "K"
    {"Нет", mrCancel, false, false},
    {"Отмена", mrAbort, false, true},
    {"Повторить", mrRetry, false, false},
    {"Игнорировать", mrIgnore, false, false},
    {"Все", mrAll, false, false},
    {"Нет для всех", mrNoToAll, false, false},
    {"Да для всех", mrYesToAll, false, false},
    {"", mrNone, false, false},  // help: no caller asks for it
    {"Закрыть", mrClose, false, false},
};
constexpr int kButtonCount = sizeof(kButtons) / sizeof(kButtons[0]);

// The message as the dialog shows it: trimmed, "Ошибка" for an empty error,
// and a full stop unless it ends with one, "!" or "?".
std::string PrepareMessage(const std::string& msg, TMsgDlgType type) {
  std::string text = Trim(msg);
  // An empty text must return or be replaced here, since back() below needs at least one
  // character.
  if (text.empty()) {
    if (type != mtError) return text;
    text = "Ошибка";
  }
  char last = text.back();
  // A text that already ends in one of the marks is left alone, so preparing a message twice adds
  // nothing.
  if (last != '.' && last != '!' && last != '?') text += '.';
  return text;
}

}  // namespace

TMsgDlgButtons::TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
  for (TMsgDlgBtn button : buttons) FBits |= 1u << button;
}

std::vector<TMsgDlgBtn> TMsgDlgButtons::Items() const {
  std::vector<TMsgDlgBtn> items;
  // Rising values give the left-to-right order, however the set was listed.
  for (int value = 0; value < 16; ++value)
    if ((FBits >> value) & 1u) items.push_back(static_cast<TMsgDlgBtn>(value));
  return items;
}

const TMsgDlgButtonInfo& MsgDlgButtonInfo(TMsgDlgBtn button) {
  // Static, because a reference to it is returned for values outside the table.
  static const TMsgDlgButtonInfo none;
  return button >= 0 && button < kButtonCount ? kButtons[button] : none;
}

// Multiplies first, then drops the fraction: at 96 ppi, 8 gives 768 / 120 = 6 and 70 gives 56.
int ScaledPx(int n, int ppi) { return n * ppi / 120; }

// One line when the text is narrower than half the screen allows and lower
// than the memo; otherwise wrapped at that width, at most a third of the work
// area high (then with a scroll bar), the top panel grown to hold it.
TMsgLayout LayoutMessage(const std::string& text, const TMsgLayoutInput& in,
                         const TTextMeasure& measure) {
  TMsgLayout out;
  out.FormClientWidth = in.FormClientWidth;
  out.TopPanelClientHeight = in.TopPanelClientHeight;
  // The memo width at which the form spans half the screen: screen 1920, memo 387 and form 429
  // give 960 + 387 - 429 = 918.
  int widest = in.ScreenWidth / 2 + in.MemoWidth - in.FormClientWidth;
  TTextSize line = measure(text, 0);
  if (line.Width < widest && line.Height < in.MemoClientHeight) {
    out.OneLine = true;
    out.FormClientWidth = line.Width + in.MemoMarginLeft + in.MemoMarginRight + in.FormClientWidth -
                          in.MemoClientWidth;
    out.MemoTopMargin = (in.MsgPanelClientHeight - line.Height) / 2;
    return out;
  }
  // At least 1, because a wrap width of 0 would ask for an unwrapped measure.
  TTextSize size = measure(text, std::max(widest, 1));
  // A work area of 1040, client height 188, button row 27 and form height 212 give 346 + 188 - 27
  // - 212 - 10 = 285.
  int highest =
      in.WorkAreaHeight / 3 + in.FormClientHeight - in.ButtonRowHeight - in.FormHeight - 10;
  if (size.Height > highest) {
    size.Height = highest;
    out.ScrollBar = true;
    // The bar takes its width from the memo, so the form grows by as much and the wrapped lines
    // still fit.
    size.Width += in.ScrollBarWidth;
  }
  out.FormClientWidth = size.Width + in.FormClientWidth - in.MemoWidth + 10;
  // The panel only grows: a text 100 high in a memo of 60 adds 40, a lower text changes nothing.
  if (in.MemoClientHeight < size.Height)
    out.TopPanelClientHeight += size.Height - in.MemoClientHeight;
  return out;
}

int DetailsPanelHeight(const std::string& info, int panelClientHeight, int panelHeight,
                       int memoHeight, int memoClientWidth, int scrollBarWidth, int workAreaHeight,
                       const TTextMeasure& measure) {
  TTextSize size = measure(info, std::max(memoClientWidth - scrollBarWidth, 1));
  // With panel 102, memo 90 and a text 40 high the first value is 102 + 40 - 90 + 10 = 62, so a
  // short text also shrinks the panel.
  return std::min(panelClientHeight + size.Height - memoHeight + 10,
                  workAreaHeight / 3 + panelClientHeight - panelHeight - 10);
}

std::vector<TButtonPlace> LayoutButtons(const TMsgDlgButtons& buttons, int rowClientWidth,
                                        int rowClientHeight, int ppi, const TTextMeasure& measure) {
  std::vector<TButtonPlace> row;
  // A row 27 high at 96 ppi gives buttons of 27 - 6 = 21, placed 3 from the top.
  int height = rowClientHeight - ScaledPx(8, ppi);
  int top = (rowClientHeight - height) / 2;
  int minWidth = ScaledPx(70, ppi), gap = ScaledPx(10, ppi);
  int total = 0;
  for (TMsgDlgBtn button : buttons.Items()) {
    const TMsgDlgButtonInfo& info = MsgDlgButtonInfo(button);
    if (info.Caption.empty()) continue;  // help has no caption and no result
    int width = std::max(minWidth, measure(info.Caption, 0).Width + ScaledPx(10, ppi));
    row.push_back({button, 0, top, width, height});
    total += width;
  }
  if (row.empty()) return row;
  total += gap * static_cast<int>(row.size() - 1);
  // Two buttons of 56 with a gap of 8 total 120; in a row of 429 they start at 154 and 218.
  // Buttons wider than the row get a negative start, which the caller cures by widening.
  int left = (rowClientWidth - total) / 2;
  for (TButtonPlace& place : row) {
    place.Left = left;
    left += place.Width + gap;
  }
  return row;
}

int ButtonRowWidth(const std::vector<TButtonPlace>& row, int ppi) {
  if (row.empty()) return 0;
  // Uses only the distance between the outer edges, so it holds wherever the row was placed, even
  // at a negative start.
  return row.back().Left + row.back().Width - row.front().Left + 2 * ScaledPx(10, ppi);
}

TIconPlace MsgDlgIconPlace(int panelWidth, int panelHeight, int ppi) {
  TIconPlace place;
  // A panel 42 wide at 96 ppi gives 5 + 4 = 9, so the icon ends at 41, just inside.
  place.Left = (panelWidth - place.Size) / 2 + ScaledPx(5, ppi);
  place.Top = (panelHeight - place.Size) / 2;
  return place;
}

int MsgDlgClientHeight(int buttonRowHeight, int topHeight, int infoHeight, int borderWidth) {
  return buttonRowHeight + topHeight + infoHeight + 2 * borderWidth;
}

TSizeLimits CompactSizeLimits(int width, int height, int initWidth, bool infoShown, int topHeight,
                              int infoHeight) {
  TSizeLimits limits{width, width, height, height};
  limits.MaxWidth = 0;
  // With the details folded, equal minimum and maximum heights remain, so only the width can
  // change.
  limits.MinWidth = initWidth;
  if (infoShown) {
    limits.MaxHeight = 0;
    // Top 60 and details 102 give 60 + 51 = 111; details of 300 give 60 + 100 = 160.
    limits.MinHeight = topHeight + std::min(infoHeight / 2, 100);
  }
  return limits;
}

TMsgDlg::TMsgDlg(TMsgDlgType type, std::string msg, std::string info, TMsgDlgButtons buttons)
    : FMsg(std::move(msg)), FInfo(std::move(info)), FDlgType(type), FBtns(buttons) {}

bool TMsgDlg::Init() {
  FMsg = PrepareMessage(FMsg, FDlgType);
  return true;
}

// An error is compact whatever buttons were passed, so its button row stays hidden.
bool TMsgDlg::Compact() const { return FDlgType == mtError || (!FInfo.empty() && FBtns.Empty()); }

// Without details the trim also removes the line break added here.
std::string TMsgDlg::CopyText() const { return Trim(FMsg + "\r\n" + FInfo); }

int TMsgDlg::SafeAnswer() const {
  // The set must be exactly mbOK; an error with mbOK is compact and answers mrCancel.
  return FBtns == TMsgDlgButtons{mbOK} && !Compact() ? mrOk : mrCancel;
}

int TMsgDlg::ShowDlg(TMsgDlgType type, const void*, const std::string& msg, const std::string& info,
                     TMsgDlgButtons buttons) {
  TMsgDlg dlg(type, msg, info, buttons);
  if (!dlg.Init()) return mrNone;
  return WindowFactory().ShowMsgDlg(dlg);
}

void ExceptionDlgTexts(const std::exception& E, std::string& msg, std::string& info) {
  msg = E.what();
  info.clear();
  if (dynamic_cast<const platform::EOleException*>(&E)) {
    try {
      TXMLNode root = LoadXMLRoot(msg);
      std::string message = GetTagCDATAText(root, "MESSAGE");
      info = GetTagCDATAText(root, "ALTERMSG");
      // Assigned only after both tags were read, so an exception on the way leaves msg as it came
      // and info empty.
      msg = message;
    } catch (const std::exception&) {
      // Not an error document: the message is shown as it came.
    }
  } else if (const auto* error = dynamic_cast<const ENError*>(&E)) {
    msg = error->Msg();
    info = error->Info();
  }
  msg = NormalizeLineBreaks(msg);
  info = NormalizeLineBreaks(info);
}

void TMsgDlg::ShowException(const void* Sender, const std::exception& E) {
  std::string msg, info;
  ExceptionDlgTexts(E, msg, info);
  // The empty set suits an error, whose compact form brings its own "OK" and ">>".
  ShowDlg(mtError, Sender, msg, info, {});
}

int TMsgDlg::ShowConfirmation(const void* Sender, const std::string& msg, TMsgDlgButtons buttons) {
  return ShowDlg(mtConfirmation, Sender, msg, "", buttons);
}

int TMsgDlg::ShowInformation(const void* Sender, const std::string& msg, TMsgDlgButtons buttons) {
  return ShowDlg(mtInformation, Sender, msg, "", buttons);
}

int TMsgDlg::ShowInformation(const void* Sender, const std::string& msg, const std::string& info) {
  return ShowDlg(mtInformation, Sender, msg, info, {});
}

int TMsgDlg::ShowWarning(const void* Sender, const std::string& msg, TMsgDlgButtons buttons) {
  return ShowDlg(mtWarning, Sender, msg, "", buttons);
}
