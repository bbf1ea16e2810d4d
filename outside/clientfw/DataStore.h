// Data from the application server's data providers: a store holds the rows
// one provider gave for its parameters (TNDataStore), a data set shows a
// store's rows sorted and filtered, with display labels and display texts
// (TNDataSet). Stores fetch through a data provider connection
// (INDataProvider); the client's session is the usual one, a local one holds
// rows of its own.
//
// Everything here runs on the client's main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "outside/clientfw/FwBase.h"

// The type of a field, with the values of the data providers' descriptions.
enum class TNFieldType { String = 0, DateTime = 1, Integer = 2, Currency = 3, BCD = 4, Binary = 5 };

// One value: null, or a text, a 64-bit integer, a number or a date-time.
class CLIENTFW_API TNValue {
 public:
  // Null.
  TNValue();
  static TNValue FromString(const std::string& AValue);
  static TNValue FromInt64(int64_t AValue);
  static TNValue FromFloat(double AValue);
  static TNValue FromDateTime(TDateTime AValue);
  // The value of the wire text for a field of that type: integers and
  // numbers as decimal text, date-times as "yyyy-mm-dd[Thh:nn:ss.zzz]"; ""
  // is null for every type but text. Fails with EClientConvertError for a
  // text that is not of the type.
  static TNValue FromWire(const std::string& AText, TNFieldType AType);

  // True for null.
  bool IsNull() const;
  // The text: "" for null, integers in decimal, numbers with "." and no
  // trailing zeros, date-times as "dd.mm.yyyy" with " hh:nn:ss" when the
  // time of day is not zero.
  std::string AsString() const;
  // The integer: 0 for null, a number truncated, a text read in decimal
  // (fails with EClientConvertError when it is not an integer).
  int64_t AsInt64() const;
  // The date-time: 0 for null, a number as days, a text as "dd.mm.yyyy"
  // (fails with EClientConvertError).
  TDateTime AsDateTime() const;
  // The wire text: "yyyy-mm-dd" for dates (with "T" and the time when it is
  // not midnight), decimal numbers, texts as they are; "" for null.
  std::string AsWire() const;
  // Same kind and value.
  bool operator==(const TNValue&) const = default;

 private:
  enum class TKind { Null, String, Int64, Float, DateTime };
  TKind FKind = TKind::Null;
  std::variant<std::monostate, std::string, int64_t, double> FValue;
};

// A field of a provider, as its description gives it.
struct TNFieldDef {
  std::string Name;
  TNFieldType DataType = TNFieldType::String;
  int32_t Size = 0;
};

// One named parameter of a provider.
class CLIENTFW_API TNParam {
 public:
  explicit TNParam(std::string AName) : FName(std::move(AName)) {}
  const std::string& Name() const { return FName; }
  // The value; null until set.
  const TNValue& Value() const { return FValue; }
  // Sets a date-time value; 0 (no date) makes the parameter null.
  void SetAsDateTime(TDateTime AValue);
  // The date-time value; 0 when null.
  TDateTime AsDateTime() const { return FValue.AsDateTime(); }
  void SetAsInt64(int64_t AValue) { FValue = TNValue::FromInt64(AValue); }
  void SetAsString(const std::string& AValue) { FValue = TNValue::FromString(AValue); }
  void Clear() { FValue = TNValue(); }

 private:
  std::string FName;
  TNValue FValue;
};

// A page request to a data provider.
struct TNFetchRequest {
  std::string ProviderName;
  std::vector<std::string> ParamNames;        // parameters with a value, in order
  std::vector<std::string> ParamValues;       // their wire texts
  std::vector<std::string> Fields;            // wanted fields, in order
  std::vector<std::string> IndexFieldNames;   // key fields where reading resumes
  std::vector<std::string> IndexFieldValues;  // their wire texts; empty: from the start
  int32_t MaxRows = -1;                       // most rows wanted; -1: all
};

// A page of rows as wire texts, cells in the order of the request's fields.
struct TNFetchResult {
  std::vector<std::vector<std::string>> Rows;
  bool Finished = true;  // no more rows after these
};

// The connection stores fetch through.
class CLIENTFW_API INDataProvider {
 public:
  virtual ~INDataProvider();
  // The fields of the provider, in its order. Fails with EClientError.
  virtual std::vector<TNFieldDef> GetFields(const std::string& AProviderName) = 0;
  // One page of rows. Fails with EClientError.
  virtual TNFetchResult Fetch(const TNFetchRequest& ARequest) = 0;
};

// Rows of one provider. Listeners hear of every change of the rows.
class CLIENTFW_API TNDataStore {
 public:
  // A store of the provider, fetching through the framework's connection.
  explicit TNDataStore(std::string AProviderName = {});
  virtual ~TNDataStore();
  TNDataStore(const TNDataStore&) = delete;
  TNDataStore& operator=(const TNDataStore&) = delete;

  const std::string& ProviderName() const { return FProviderName; }
  void SetProviderName(const std::string& AName) { FProviderName = AName; }
  // Rows per request; -1 (the default) fetches all rows in one request.
  int32_t PacketSize() const { return FPacketSize; }
  void SetPacketSize(int32_t ASize) { FPacketSize = ASize; }
  // The key fields, separated by ";", that paging resumes after; also the
  // order data sets sort by unless they name their own.
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  void SetIndexFieldNames(const std::string& ANames) { FIndexFieldNames = ANames; }
  // Uses this connection instead of the framework's.
  void SetProvider(std::shared_ptr<INDataProvider> AProvider) { FProvider = std::move(AProvider); }

  // The parameter of that name, added (null) when missing. Null parameters
  // are not sent.
  TNParam& ParamByName(const std::string& AName);
  const std::vector<TNParam>& Params() const { return FParams; }

  // True once rows were fetched (or set).
  bool Active() const { return FActive; }
  // Fetches unless active.
  void Open();
  // Runs the before-fetch procedures, then fetches every row anew (pages of
  // PacketSize until the provider says it has no more) and tells the
  // listeners. On failure the rows are those of before and the error passes
  // on; a page that does not move past the one before fails with "Поставщик
  // данных "<name>" не может продолжить чтение строк".
  void Refetch();
  // Replaces fields and rows by these (a store of local rows); tells the listeners.
  void SetRows(std::vector<TNFieldDef> AFields, std::vector<std::vector<TNValue>> ARows);

  const std::vector<TNFieldDef>& Fields() const { return FFields; }
  // The index of the field (name without regard to case); -1 when none.
  int FieldIndex(const std::string& AName) const;
  size_t RowCount() const { return FRows.size(); }
  // The value of a cell; fails with EClientError outside the rows and fields.
  const TNValue& Value(size_t ARow, int AField) const;

  // Adds a procedure called after each change of the rows; returns its key.
  int AddListener(std::function<void()> AProc);
  // Adds a procedure called before each fetch (to set parameters); returns its key.
  int AddBeforeFetch(std::function<void()> AProc);
  // Removes a procedure added by either.
  void RemoveProc(int AKey);

 private:
  std::vector<std::vector<TNValue>> FetchAll(INDataProvider& AProvider);
  void Changed();

  std::string FProviderName;
  int32_t FPacketSize = -1;
  std::string FIndexFieldNames;
  std::shared_ptr<INDataProvider> FProvider;
  std::vector<TNParam> FParams;
  bool FActive = false;
  std::vector<TNFieldDef> FFields;
  std::vector<std::vector<TNValue>> FRows;
  std::map<int, std::function<void()>> FListeners, FBeforeFetch;
  int FNextKey = 1;
};

class TNDataSet;

// The field of a data set's current record (or of the record being filtered).
class CLIENTFW_API TNField {
 public:
  TNField(const TNDataSet& ADataSet, int AField, size_t ARow);
  const std::string& FieldName() const;
  TNFieldType DataType() const;
  const TNValue& Value() const;
  bool IsNull() const { return Value().IsNull(); }
  std::string AsString() const { return Value().AsString(); }
  int64_t AsInteger() const { return Value().AsInt64(); }
  int64_t AsLargeInt() const { return Value().AsInt64(); }
  TDateTime AsDateTime() const { return Value().AsDateTime(); }
  // The text the grid shows: the field's display-text procedure, or AsString.
  std::string DisplayText() const;
  // The data set the field belongs to.
  const TNDataSet& DataSet() const { return FDataSet; }

 private:
  const TNDataSet& FDataSet;
  int FField;
  size_t FRow;
};

// The records of a store as a list shows them: filtered by the record filter
// procedure (when Filtered), sorted by the index fields, with a current
// record. Follows its store's changes.
class CLIENTFW_API TNDataSet {
 public:
  // Decides whether the record (readable through FieldByName) is shown;
  // Accept enters true unless the framework refused the record already.
  using TFilterRecordEvent = std::function<void(TNDataSet& ADataSet, bool& Accept)>;
  // The text of a field of the record (readable through AField).
  using TGetTextEvent =
      std::function<void(const TNField& AField, std::string& AText, bool ADisplayText)>;

  TNDataSet();
  ~TNDataSet();
  TNDataSet(const TNDataSet&) = delete;
  TNDataSet& operator=(const TNDataSet&) = delete;

  // Shows this store's rows (replacing the one before).
  void SetStore(std::shared_ptr<TNDataStore> AStore);
  // The store; a store of its own (no provider name) until one is set.
  TNDataStore& Store();
  std::shared_ptr<TNDataStore> StorePtr() const { return FStore; }

  // Describes a field for display: its label and width in characters.
  void SetFieldDisplay(const std::string& AField, const std::string& ALabel, int AWidth,
                       bool AVisible = true);
  // The field's label: the one described, else its name.
  std::string DisplayLabel(const std::string& AField) const;
  // The field's display width in characters (0 when not described).
  int DisplayWidth(const std::string& AField) const;
  // Sets the procedure that makes a field's text.
  void SetOnGetText(const std::string& AField, TGetTextEvent AProc);

  bool Filtered() const { return FFiltered; }
  void SetFiltered(bool AValue);
  void SetOnFilterRecord(TFilterRecordEvent AProc);
  // Sort fields separated by ";"; "" sorts by the store's index fields.
  void SetIndexFieldNames(const std::string& ANames);

  // Opens the store (fetching when it is not active) and shows its records.
  void Open();
  // Filters and sorts the store's rows anew, keeping the current record
  // where it can. Called on each change of the store.
  void Resync();

  // Records shown.
  size_t RecordCount() const { return FRecords.size(); }
  bool IsEmpty() const { return FRecords.empty(); }
  // The current record (0-based); -1 when there is none.
  int RecNo() const { return FRecNo; }
  // Moves to a record; fails with EClientError outside the records.
  void SetRecNo(int ARecNo);
  // The store's row of a record shown.
  size_t StoreRow(size_t ARecord) const { return FRecords.at(ARecord); }
  // The field of the current record (of the record being filtered or shown
  // while a filter or display-text procedure runs). Fails with EClientError "Field '<name>' not
  // found" or "No current record".
  TNField FieldByName(const std::string& AName) const;
  // The text the grid shows for a field of a record.
  std::string DisplayText(size_t ARecord, const std::string& AField) const;

  // Adds a procedure called after each change of the records; returns its key.
  int AddListener(std::function<void()> AProc);
  void RemoveListener(int AKey);

 private:
  friend class TNField;
  struct TDisplay {
    std::string Label;
    int Width = 0;
    bool Visible = true;
    TGetTextEvent GetText;
  };
  const TDisplay* FindDisplay(const std::string& AField) const;
  bool Accepts(size_t ARow);
  void Sort();

  std::shared_ptr<TNDataStore> FStore;
  int FStoreListener = 0;
  std::map<std::string, TDisplay> FDisplay;  // by folded field name
  bool FFiltered = false;
  TFilterRecordEvent FOnFilterRecord;
  std::string FIndexFieldNames;
  std::vector<size_t> FRecords;
  int FRecNo = -1;
  mutable long FScopedRow = -1;  // the row FieldByName reads while a filter or text procedure runs
  std::map<int, std::function<void()>> FListeners;
  int FNextKey = 1;
};
