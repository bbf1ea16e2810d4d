// The controls of the client's windows, as plain objects: what each holds
// and decides (values, read-only state, what typing does). A window's view
// (FormView.h) shows them and hands the user's input back through the
// User... operations, which run the controls' change procedures; values set
// by the program run none. A read-only control refuses the user's input
// (the User... operations change nothing, typing takes no character) and
// keeps what the program sets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outside/clientfw/FwBase.h"

class TStdForm;
class TNDataSet;

// A control of a window; the window owns it.
class CLIENTFW_API TControl {
 public:
  TControl(TStdForm& AOwner, std::string AName);
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const std::string& Name() const { return FName; }
  TStdForm& Owner() const { return FOwner; }
  // The panel the control sits on; null: the window's body.
  TControl* Parent() const { return FParent; }
  void SetParent(TControl* AParent);
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  // Makes the control the window's active control.
  void SetFocus();
  // True when the control is the window's active control.
  bool Focused() const;

 protected:
  // Tells the window's view that something changed.
  void Changed();

 private:
  TStdForm& FOwner;
  std::string FName;
  TControl* FParent = nullptr;
  bool FVisible = true;
  bool FEnabled = true;
};

// A panel holding other controls (their Parent).
class CLIENTFW_API TPanel : public TControl {
 public:
  using TControl::TControl;
  ~TPanel() override;
};

// A text label; FocusControl is the control its accelerator ("&") moves to.
class CLIENTFW_API TLabel : public TControl {
 public:
  TLabel(TStdForm& AOwner, std::string AName, std::string ACaption = {});
  ~TLabel() override;
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& AValue);
  TControl* FocusControl() const { return FFocusControl; }
  void SetFocusControl(TControl* AControl) { FFocusControl = AControl; }

 private:
  std::string FCaption;
  TControl* FFocusControl = nullptr;
};

// A line of text.
class CLIENTFW_API TEdit : public TControl {
 public:
  using TControl::TControl;
  ~TEdit() override;
  const std::string& Text() const { return FText; }
  // Sets the text (cut to MaxLength characters).
  void SetText(const std::string& AValue);
  // The most characters; 0: no limit.
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int AValue) { FMaxLength = AValue; }
  // Whether the user may change the text (the program always may).
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool AValue);
  // The user's text: as SetText, then the change procedure; nothing when
  // the edit is read-only.
  void UserSetText(const std::string& AValue);
  std::function<void()> OnChange;

 private:
  std::string FText;
  int FMaxLength = 0;
  bool FReadOnly = false;
};

// A field for a 64-bit integer.
class CLIENTFW_API TKsNumEdit : public TControl {
 public:
  using TControl::TControl;
  ~TKsNumEdit() override;
  int64_t AsInt64() const { return FValue; }
  void SetAsInt64(int64_t AValue);
  // Whether the user may change the value (the program always may).
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool AValue);
  // The most digits (default 20), the decimals (default 0), and whether zero
  // is shown as "0" (default) or as an empty field.
  int MaxDigits() const { return FMaxDigits; }
  void SetMaxDigits(int AValue) { FMaxDigits = AValue; }
  int Decimals() const { return FDecimals; }
  void SetDecimals(int AValue) { FDecimals = AValue; }
  bool ShowZero() const { return FShowZero; }
  void SetShowZero(bool AValue) { FShowZero = AValue; }
  // The text shown for the value.
  std::string Text() const;
  // What a character typed into ACurrent at its end becomes: digits while
  // fewer than MaxDigits are there, "-" at the start, "." turned into ","
  // and "," only with decimals (once); 0 refuses the character, and every
  // character of a read-only field.
  char TypedChar(char AChar, const std::string& ACurrent) const;
  // The user's text: "" and "-" are 0; fails with EClientConvertError for a
  // text that is not an integer of at most MaxDigits digits (the value
  // stays). Runs the change procedure. Nothing when the field is read-only.
  void UserSetText(const std::string& AValue);
  std::function<void()> OnChange;

 private:
  int64_t FValue = 0;
  bool FReadOnly = false;
  int FMaxDigits = 20;
  int FDecimals = 0;
  bool FShowZero = true;
};

// A date field; the date 0 is an empty field.
class CLIENTFW_API TNDateEdit : public TControl {
 public:
  using TControl::TControl;
  ~TNDateEdit() override;
  TDateTime Date() const { return FDate; }
  // Sets the date (its date part; 0 empties the field).
  void SetDate(TDateTime AValue);
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int AValue) { FMaxLength = AValue; }
  // "dd.mm.yyyy", or "" for an empty field.
  std::string Text() const;
  // The user's text: "" empties the field, "d.m.yyyy" sets the date; fails
  // with EClientConvertError otherwise (the date stays). Runs the change
  // procedure when the date changed.
  void UserSetText(const std::string& AValue);
  std::function<void()> OnChange;

 private:
  TDateTime FDate = 0;
  int FMaxLength = 10;
};

// A grid over a data set.
class CLIENTFW_API TNDBGrid : public TControl {
 public:
  struct TColumn {
    std::string FieldName;
    std::string Title;  // "" shows the field's display label
    int Width = 0;      // pixels; 0 from the field's display width
    bool Sorted = false;
  };
  using TControl::TControl;
  ~TNDBGrid() override;
  TNDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TNDataSet* ADataSet) { FDataSet = ADataSet; }
  // Adds a column; returns it for further settings.
  TColumn& AddColumn(const std::string& AFieldName, int AWidth = 0, bool ASorted = false);
  const std::vector<TColumn>& Columns() const { return FColumns; }
  // The title a column shows.
  std::string ColumnTitle(size_t AColumn) const;
  // True when several records may be selected.
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool AValue);
  // The selected records (indices of the data set); the view keeps them.
  const std::vector<size_t>& Selected() const { return FSelected; }
  void SetSelected(std::vector<size_t> ARecords) { FSelected = std::move(ARecords); }
  // Called when the user double-clicks a record.
  std::function<void()> OnDblClick;

 private:
  TNDataSet* FDataSet = nullptr;
  std::vector<TColumn> FColumns;
  bool FMultiSelect = false;
  std::vector<size_t> FSelected;
};

// A command of a window (a tool button, a menu item, a button).
class CLIENTFW_API TAction {
 public:
  TAction(TStdForm& AOwner, std::string AName, std::string ACaption);
  const std::string& Name() const { return FName; }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& AValue);
  // The key that runs it, as text ("Enter", "Ins", "Del", "F5"); "" for none.
  const std::string& ShortCut() const { return FShortCut; }
  void SetShortCut(const std::string& AValue) { FShortCut = AValue; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue);
  std::function<void()> OnExecute;
  // Runs OnExecute when enabled; an error is shown to the user (an
  // EClientAbort silently) and false returned. True when it ran and succeeded.
  bool Execute();

 private:
  TStdForm& FOwner;
  std::string FName, FCaption, FShortCut;
  bool FEnabled = true;
  bool FVisible = true;
};
