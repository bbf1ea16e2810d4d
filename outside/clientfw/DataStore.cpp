/*
 * Converts values between wire text, typed form and display text, and keeps the rows fetched from
 * a data provider. A fetch runs the before-fetch procedures, reads the field descriptions, then
 * collects pages, turning each cell into a TNValue by its field's type. New rows replace the old
 * ones after the last page has been read, and then the listeners are called. Paging resumes from
 * the key values of the last row read, so those values must survive the trip to wire text and
 * back.
 */
#include "outside/clientfw/DataStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "outside/clientfw/Services.h"
#include "platform/TextFold.h"

// ---------------------------------------------------------------------------
// TNValue

TNValue::TNValue() = default;

// An empty text still makes a String value, which is not null.
TNValue TNValue::FromString(const std::string& AValue) {
  TNValue value;
  value.FKind = TKind::String;
  value.FValue = AValue;
  return value;
}

TNValue TNValue::FromInt64(int64_t AValue) {
  TNValue value;
  value.FKind = TKind::Int64;
  value.FValue = AValue;
  return value;
}

TNValue TNValue::FromFloat(double AValue) {
  TNValue value;
  value.FKind = TKind::Float;
  value.FValue = AValue;
  return value;
}

// Date-times and floats share the double slot of FValue, so FKind alone tells them apart; kind and
// value must be set together.
TNValue TNValue::FromDateTime(TDateTime AValue) {
  TNValue value;
  value.FKind = TKind::DateTime;
  value.FValue = AValue;
  return value;
}

TNValue TNValue::FromWire(const std::string& AText, TNFieldType AType) {
  // Text and binary fields leave before the empty check, so an empty cell stays an empty text
  // there and becomes null for the other types.
  if (AType == TNFieldType::String || AType == TNFieldType::Binary) return FromString(AText);
  if (AText.empty()) return TNValue();
  switch (AType) {
    case TNFieldType::DateTime:
      return FromDateTime(ISOToDateTime(AText));
    case TNFieldType::Integer:
      return FromInt64(StrToInt64(AText));
    default: {
      char* end = nullptr;
      const double number = std::strtod(AText.c_str(), &end);
      // Refuses text with no number at its start, text with something left over such as "12x", and
      // results that are infinite or not a number, such as the overflowing "1e999".
      if (end == AText.c_str() || *end != 0 || !std::isfinite(number))
        throw EClientConvertError("'" + AText + "' is not a valid floating point value");
      return FromFloat(number);
    }
  }
}

bool TNValue::IsNull() const { return FKind == TKind::Null; }

namespace {

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0.3", and 2.50 gives
// "2.5".
std::string FloatText(double AValue) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", AValue);
  return text;
}

std::string DateTimeText(TDateTime AValue) {
  std::string text = DateToStr(AValue);
  const double time = AValue - std::floor(AValue);
  // The fraction of a day is rarely exact in binary, so less than half a millisecond counts as
  // midnight and shows the date alone.
  if (time * 86400000.0 >= 0.5) {
    // A fraction of 0.75 gives 64800 seconds, which prints as " 18:00:00".
    const long seconds = std::lround(time * 86400.0) % 86400;
    char clock[16];
    std::snprintf(clock, sizeof clock, " %02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    text += clock;
  }
  return text;
}

}  // namespace

std::string TNValue::AsString() const {
  switch (FKind) {
    case TKind::Null:
      return "";
    case TKind::String:
      return std::get<std::string>(FValue);
    case TKind::Int64:
      return std::to_string(std::get<int64_t>(FValue));
    case TKind::Float:
      return FloatText(std::get<double>(FValue));
    case TKind::DateTime:
      return DateTimeText(std::get<double>(FValue));
  }
  return "";
}

int64_t TNValue::AsInt64() const {
  switch (FKind) {
    case TKind::Null:
      return 0;
    case TKind::String:
      return StrToInt64(std::get<std::string>(FValue));
    case TKind::Int64:
      return std::get<int64_t>(FValue);
    case TKind::Float:
    case TKind::DateTime:
      // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2. A date-time loses its time of
      // day.
      return static_cast<int64_t>(std::get<double>(FValue));
  }
  return 0;
}

TDateTime TNValue::AsDateTime() const {
  switch (FKind) {
    case TKind::Null:
      return 0;
    case TKind::String:
      return StrToDate(std::get<std::string>(FValue));
    case TKind::Int64:
      return static_cast<double>(std::get<int64_t>(FValue));
    case TKind::Float:
    case TKind::DateTime:
      return std::get<double>(FValue);
  }
  return 0;
}

// Only date-times differ from AsString. They keep milliseconds here, where the display text stops
// at seconds, because FetchAll also sends these texts as the key values to resume from.
std::string TNValue::AsWire() const {
  if (FKind != TKind::DateTime) return AsString();
  const TDateTime value = std::get<double>(FValue);
  std::string text = DateToISO(value);
  const double time = value - std::floor(value);
  if (time * 86400000.0 >= 0.5) {
    // A fraction of 0.25 gives 21600000 ms, written as "T06:00:00.000".
    const long ms = std::lround(time * 86400000.0) % 86400000;
    char clock[24];
    std::snprintf(clock, sizeof clock, "T%02ld:%02ld:%02ld.%03ld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    text += clock;
  }
  return text;
}

void TNParam::SetAsDateTime(TDateTime AValue) {
  // Null rather than a zero date makes FetchAll leave the parameter out of the request.
  FValue = AValue == 0 ? TNValue() : TNValue::FromDateTime(AValue);
}

INDataProvider::~INDataProvider() = default;

// ---------------------------------------------------------------------------
// TNDataStore

namespace {

// Drops empty pieces, so "A;;B;" gives A and B, and an empty text gives no names.
std::vector<std::string> SplitNames(const std::string& ANames) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= ANames.size()) {
    size_t end = ANames.find(';', start);
    if (end == std::string::npos) end = ANames.size();
    if (end > start) names.push_back(ANames.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace

TNDataStore::TNDataStore(std::string AProviderName) : FProviderName(std::move(AProviderName)) {}
TNDataStore::~TNDataStore() = default;

// Looking up a missing name adds it. The returned reference points into a vector, so adding
// another parameter later can invalidate it.
TNParam& TNDataStore::ParamByName(const std::string& AName) {
  for (TNParam& param : FParams)
    if (SameText(param.Name(), AName)) return param;
  FParams.emplace_back(AName);
  return FParams.back();
}

void TNDataStore::Open() {
  if (!FActive) Refetch();
}

void TNDataStore::Refetch() {
  // These run before anything is read from the store's settings, so parameters they set reach this
  // very request.
  for (const auto& [key, proc] : std::map(FBeforeFetch)) proc();
  // The store's own connection wins over the framework's. The local pointer also keeps it alive
  // until the fetch ends.
  std::shared_ptr<INDataProvider> provider = FProvider ? FProvider : FrameworkDataProvider();
  if (!provider) throw EClientError("Нет соединения с сервером приложений");
  if (FProviderName.empty()) throw EClientError("Data store has no provider name");
  std::vector<TNFieldDef> fields = provider->GetFields(FProviderName);
  if (fields.empty())
    throw EClientError("Поставщик данных \"" + FProviderName + "\" не описал своих полей");
  // FetchAll takes names, cell count and types from FFields, so the new description must be in
  // place before it runs. The swap leaves the old one in fields for the way back.
  std::swap(fields, FFields);
  try {
    std::vector<std::vector<TNValue>> rows = FetchAll(*provider);
    // Assigned after every page has arrived, so a failure halfway leaves the old rows untouched.
    FRows = std::move(rows);
  } catch (...) {
    std::swap(fields, FFields);
    throw;
  }
  // Set after success, so a store whose first fetch failed tries again on the next Open. Changed
  // is called outside the try block: an error from a listener does not bring the old fields back.
  FActive = true;
  Changed();
}

std::vector<std::vector<TNValue>> TNDataStore::FetchAll(INDataProvider& AProvider) {
  TNFetchRequest request;
  request.ProviderName = FProviderName;
  for (const TNParam& param : FParams) {
    if (param.Value().IsNull()) continue;
    request.ParamNames.push_back(param.Name());
    request.ParamValues.push_back(param.Value().AsWire());
  }
  // Cells come back in this order, which is why cell i can be converted with the type of
  // FFields[i].
  for (const TNFieldDef& field : FFields) request.Fields.push_back(field.Name);
  // A packet size of zero or less asks for everything at once.
  request.MaxRows = FPacketSize > 0 ? FPacketSize : -1;
  std::vector<int> keys;
  for (const std::string& name : SplitNames(FIndexFieldNames)) {
    const int index = FieldIndex(name);
    // Checked before the first request, even when no second page will be needed.
    if (index < 0) throw EClientError("Field '" + name + "' not found");
    keys.push_back(index);
  }
  std::vector<std::vector<TNValue>> rows;
  for (;;) {
    TNFetchResult page = AProvider.Fetch(request);
    for (const auto& cells : page.Rows) {
      // A row of another length would be matched to the wrong fields or read past them; Value also
      // relies on rows being as wide as FFields.
      if (cells.size() != FFields.size())
        throw EClientError("Поставщик данных \"" + FProviderName + "\" вернул строку из " +
                           std::to_string(cells.size()) + " полей вместо " +
                           std::to_string(FFields.size()));
      std::vector<TNValue> row;
      for (size_t i = 0; i < cells.size(); ++i)
        row.push_back(TNValue::FromWire(cells[i], FFields[i].DataType));
      rows.push_back(std::move(row));
    }
    // When all rows were asked for, one answer ends the loop, whatever Finished says.
    if (page.Finished || request.MaxRows < 0) break;
    std::vector<std::string> after;
    // With the key ID and a last row holding 200, after becomes "200", and the next request
    // carries ID and "200". The guard covers a first page without rows, where back would be
    // invalid.
    for (int key : keys) after.push_back(rows.empty() ? std::string() : rows.back()[key].AsWire());
    // A page that ends where the one before ended did not move on (a server
    // that does not know the key values sent starts again): asking again
    // would read the same rows for ever.
    if (page.Rows.empty() || keys.empty() || after == request.IndexFieldValues)
      throw EClientError("Поставщик данных \"" + FProviderName +
                         "\" не может продолжить чтение строк");
    request.IndexFieldNames.clear();
    for (int key : keys) request.IndexFieldNames.push_back(FFields[key].Name);
    request.IndexFieldValues = std::move(after);
  }
  return rows;
}

// Checks every row before moving anything, so a mismatch leaves the store as it was. The store
// then counts as active, and Open will not fetch over these rows.
void TNDataStore::SetRows(std::vector<TNFieldDef> AFields,
                          std::vector<std::vector<TNValue>> ARows) {
  for (const auto& row : ARows)
    if (row.size() != AFields.size()) throw EClientError("A row does not match the fields");
  FFields = std::move(AFields);
  FRows = std::move(ARows);
  FActive = true;
  Changed();
}

// The first match wins if names differ only by case.
int TNDataStore::FieldIndex(const std::string& AName) const {
  for (size_t i = 0; i < FFields.size(); ++i)
    if (SameText(FFields[i].Name, AName)) return static_cast<int>(i);
  return -1;
}

const TNValue& TNDataStore::Value(size_t ARow, int AField) const {
  if (ARow >= FRows.size() || AField < 0 || static_cast<size_t>(AField) >= FFields.size())
    throw EClientError("Data store index out of range");
  return FRows[ARow][AField];
}

int TNDataStore::AddListener(std::function<void()> AProc) {
  // The key counter is shared with AddBeforeFetch, so a key is never in both maps and RemoveProc
  // can erase it from each without asking which it was.
  FListeners[FNextKey] = std::move(AProc);
  return FNextKey++;
}

int TNDataStore::AddBeforeFetch(std::function<void()> AProc) {
  FBeforeFetch[FNextKey] = std::move(AProc);
  return FNextKey++;
}

void TNDataStore::RemoveProc(int AKey) {
  FListeners.erase(AKey);
  FBeforeFetch.erase(AKey);
}

// A listener removed during the round is skipped, and one added during it waits for the next
// change.
void TNDataStore::Changed() {
  // A listener may remove itself or others: call a copy.
  for (const auto& [key, proc] : std::map(FListeners))
    if (FListeners.count(key)) proc();
}
