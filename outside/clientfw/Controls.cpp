/*
 * Holds the state and input rules of a window's controls and actions. The setters defined here
 * store the value and then notify the owning form. User input is checked or converted first, goes
 * through the same setters, and then runs the change procedure, so a text that fails conversion
 * throws with the old value still in place. Focus is not stored in the control: the form keeps the
 * one active control.
 */
#include "outside/clientfw/Controls.h"

#include <cmath>

#include "outside/clientfw/DataStore.h"
#include "outside/clientfw/StdForm.h"

namespace {

// The text cut to at most AMax characters (UTF-8); AMax 0: not cut.
std::string CutToChars(const std::string& AText, int AMax) {
  if (AMax <= 0) return AText;
  size_t pos = 0;
  for (int count = 0; pos < AText.size() && count < AMax; ++count) {
    // The lead byte tells the length of the sequence, so a cut never falls inside a character:
    // 0xD0 shifted right by 5 is 6, which means two bytes.
    const unsigned char lead = static_cast<unsigned char>(AText[pos]);
    pos += lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
  }
  // An incomplete sequence at the end of the text can carry pos past its size.
  return AText.substr(0, std::min(pos, AText.size()));
}

}  // namespace

TControl::TControl(TStdForm& AOwner, std::string AName) : FOwner(AOwner), FName(std::move(AName)) {}
TControl::~TControl() = default;

void TControl::SetParent(TControl* AParent) {
  FParent = AParent;
  Changed();
}

void TControl::SetVisible(bool AValue) {
  FVisible = AValue;
  Changed();
}

void TControl::SetEnabled(bool AValue) {
  FEnabled = AValue;
  Changed();
}

void TControl::SetFocus() { FOwner.SetActiveControl(this); }

bool TControl::Focused() const { return FOwner.ActiveControl() == this; }

void TControl::Changed() { FOwner.Changed(); }

TPanel::~TPanel() = default;
TEdit::~TEdit() = default;
TKsNumEdit::~TKsNumEdit() = default;
TNDateEdit::~TNDateEdit() = default;
TNDBGrid::~TNDBGrid() = default;

TLabel::TLabel(TStdForm& AOwner, std::string AName, std::string ACaption)
    : TControl(AOwner, std::move(AName)), FCaption(std::move(ACaption)) {}
TLabel::~TLabel() = default;

void TLabel::SetCaption(const std::string& AValue) {
  FCaption = AValue;
  Changed();
}

void TEdit::SetText(const std::string& AValue) {
  // The limit applies only when text is set; lowering MaxLength later does not shorten the text
  // already held.
  FText = CutToChars(AValue, FMaxLength);
  Changed();
}

void TEdit::SetReadOnly(bool AValue) {
  FReadOnly = AValue;
  Changed();
}

void TEdit::UserSetText(const std::string& AValue) {
  if (FReadOnly) return;
  SetText(AValue);
  // Runs even when the new text equals the old one, unlike the date field, which compares first.
  if (OnChange) OnChange();
}

void TKsNumEdit::SetAsInt64(int64_t AValue) {
  FValue = AValue;
  Changed();
}

void TKsNumEdit::SetReadOnly(bool AValue) {
  FReadOnly = AValue;
  Changed();
}

std::string TKsNumEdit::Text() const {
  if (FValue == 0 && !FShowZero) return "";
  return std::to_string(FValue);
}

char TKsNumEdit::TypedChar(char AChar, const std::string& ACurrent) const {
  if (FReadOnly) return 0;
  // Only digits count towards the limit, not the sign or the comma: with MaxDigits 2, "-1" still
  // takes a digit and "-12" does not.
  size_t digits = 0;
  for (char c : ACurrent)
    if (c >= '0' && c <= '9') ++digits;
  if (AChar >= '0' && AChar <= '9') return digits < static_cast<size_t>(FMaxDigits) ? AChar : 0;
  if (AChar == '-') return ACurrent.empty() ? AChar : 0;
  if (AChar == '.' || AChar == ',')
    return FDecimals > 0 && ACurrent.find(',') == std::string::npos ? ',' : 0;
  return 0;
}

void TKsNumEdit::UserSetText(const std::string& AValue) {
  if (FReadOnly) return;
  int64_t value = 0;
  if (!AValue.empty() && AValue != "-") {
    size_t digits = 0;
    for (char c : AValue)
      if (c >= '0' && c <= '9') ++digits;
    value = StrToInt64Def(AValue, 0);
    // A zero result is ambiguous, so the text is converted again with another default. "0" gives 0
    // both times and is accepted; "abc" gives 0 and then 1, which shows that the conversion
    // failed. Leading zeros count as digits.
    if ((value == 0 && StrToInt64Def(AValue, 1) == 1) || digits > static_cast<size_t>(FMaxDigits))
      throw EClientConvertError("'" + AValue + "' is not a valid integer value");
  }
  SetAsInt64(value);
  if (OnChange) OnChange();
}

void TNDateEdit::SetDate(TDateTime AValue) {
  // Drops the time of day, so 45000.75 is kept as 45000 and the comparison in UserSetText sees
  // whole days only.
  FDate = std::trunc(AValue);
  Changed();
}

std::string TNDateEdit::Text() const { return FDate == 0 ? "" : DateToStr(FDate); }

void TNDateEdit::UserSetText(const std::string& AValue) {
  // Text of nothing but blanks and dots, such as "  .  .    ", counts as an empty field.
  const bool blank = AValue.find_first_not_of(" .") == std::string::npos;
  const TDateTime date = blank ? 0 : StrToDate(AValue);
  // Must be compared before SetDate overwrites the old date.
  const bool changed = date != FDate;
  SetDate(date);
  if (changed && OnChange) OnChange();
}

TNDBGrid::TColumn& TNDBGrid::AddColumn(const std::string& AFieldName, int AWidth, bool ASorted) {
  TColumn column;
  column.FieldName = AFieldName;
  column.Width = AWidth;
  column.Sorted = ASorted;
  FColumns.push_back(column);
  Changed();
  // The reference points into the vector, so finish the column's settings before adding another:
  // the next AddColumn may move the elements.
  return FColumns.back();
}

std::string TNDBGrid::ColumnTitle(size_t AColumn) const {
  // An index past the last column throws std::out_of_range. The column's own title wins, then the
  // data set's label, then the bare field name.
  const TColumn& column = FColumns.at(AColumn);
  if (!column.Title.empty()) return column.Title;
  return FDataSet ? FDataSet->DisplayLabel(column.FieldName) : column.FieldName;
}

void TNDBGrid::SetMultiSelect(bool AValue) {
  FMultiSelect = AValue;
  Changed();
}

TAction::TAction(TStdForm& AOwner, std::string AName, std::string ACaption)
    : FOwner(AOwner), FName(std::move(AName)), FCaption(std::move(ACaption)) {}

void TAction::SetCaption(const std::string& AValue) {
  FCaption = AValue;
  FOwner.Changed();
}

void TAction::SetEnabled(bool AValue) {
  FEnabled = AValue;
  FOwner.Changed();
}

void TAction::SetVisible(bool AValue) {
  FVisible = AValue;
  FOwner.Changed();
}

bool TAction::Execute() {
  // Visibility is not tested, so a hidden but enabled action still runs, for instance when called
  // by the program.
  if (!FEnabled || !OnExecute) return false;
  try {
    OnExecute();
    return true;
  } catch (const std::exception& E) {
    ShowException(E);
    return false;
  }
}
