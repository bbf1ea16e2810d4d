// TNDataSet and TNField (declared in DataStore.h).
#include <algorithm>

#include "outside/clientfw/DataStore.h"
#include "platform/TextFold.h"

// Holds a reference, a column index and a store row, not a copy of the value. Reads go to the
// store as it is at that moment, so a field must not outlive its data set, and after a refetch the
// same numbers may lead to other data.
TNField::TNField(const TNDataSet& ADataSet, int AField, size_t ARow)
    : FDataSet(ADataSet), FField(AField), FRow(ARow) {}

const std::string& TNField::FieldName() const { return FDataSet.FStore->Fields()[FField].Name; }

TNFieldType TNField::DataType() const { return FDataSet.FStore->Fields()[FField].DataType; }

const TNValue& TNField::Value() const { return FDataSet.FStore->Value(FRow, FField); }

// Starts from AsString and hands that text to the field's procedure to rewrite, so a procedure
// that leaves AText alone yields the plain text.
std::string TNField::DisplayText() const {
  std::string text = AsString();
  const auto* display = FDataSet.FindDisplay(FieldName());
  if (!display || !display->GetText) return text;
  // The procedure may read other fields of this record through FieldByName.
  const long saved = FDataSet.FScopedRow;
  // FieldByName now reads this row instead of the current record. The previous value is put back
  // afterwards, not -1, because this can run inside a filter or another text procedure with a
  // scoped row of its own.
  FDataSet.FScopedRow = static_cast<long>(FRow);
  try {
    display->GetText(*this, text, true);
  } catch (...) {
    FDataSet.FScopedRow = saved;
    throw;
  }
  FDataSet.FScopedRow = saved;
  return text;
}

TNDataSet::TNDataSet() { SetStore(std::make_shared<TNDataStore>()); }

// The store is shared and may live on, while its listener captures this object, so the listener
// has to go first.
TNDataSet::~TNDataSet() {
  if (FStore) FStore->RemoveProc(FStoreListener);
}

void TNDataSet::SetStore(std::shared_ptr<TNDataStore> AStore) {
  if (!AStore) throw EClientError("Data set needs a store");
  // The key belongs to the old store, so it must be used before FStore and FStoreListener are
  // replaced.
  if (FStore) FStore->RemoveProc(FStoreListener);
  FStore = std::move(AStore);
  FStoreListener = FStore->AddListener([this] { Resync(); });
  Resync();
}

TNDataStore& TNDataSet::Store() { return *FStore; }

// Leaves a text procedure set earlier in place, and does not notify the listeners.
void TNDataSet::SetFieldDisplay(const std::string& AField, const std::string& ALabel, int AWidth,
                                bool AVisible) {
  TDisplay& display = FDisplay[platform::FoldCase(AField)];
  display.Label = ALabel;
  display.Width = AWidth;
  display.Visible = AVisible;
}

const TNDataSet::TDisplay* TNDataSet::FindDisplay(const std::string& AField) const {
  auto found = FDisplay.find(platform::FoldCase(AField));
  return found == FDisplay.end() ? nullptr : &found->second;
}

std::string TNDataSet::DisplayLabel(const std::string& AField) const {
  const TDisplay* display = FindDisplay(AField);
  // SetOnGetText can create an entry without a label, so an empty label also falls back to the
  // name.
  return display && !display->Label.empty() ? display->Label : AField;
}

int TNDataSet::DisplayWidth(const std::string& AField) const {
  const TDisplay* display = FindDisplay(AField);
  return display ? display->Width : 0;
}

void TNDataSet::SetOnGetText(const std::string& AField, TGetTextEvent AProc) {
  FDisplay[platform::FoldCase(AField)].GetText = std::move(AProc);
  // The rows do not change here; this makes the listeners hear that displayed texts may have.
  Resync();
}

void TNDataSet::SetFiltered(bool AValue) {
  FFiltered = AValue;
  Resync();
}

void TNDataSet::SetOnFilterRecord(TFilterRecordEvent AProc) {
  FOnFilterRecord = std::move(AProc);
  Resync();
}

void TNDataSet::SetIndexFieldNames(const std::string& ANames) {
  FIndexFieldNames = ANames;
  Resync();
}

void TNDataSet::Open() {
  FStore->Open();
  // A fetch has already resynced through the store listener; this call covers a store that was
  // active before, whose Open does nothing.
  Resync();
}

bool TNDataSet::Accepts(size_t ARow) {
  if (!FFiltered || !FOnFilterRecord) return true;
  bool accept = true;
  // FRecords is being rebuilt while filtering, so the procedure's FieldByName calls must go to
  // this row rather than through FRecNo.
  FScopedRow = static_cast<long>(ARow);
  try {
    FOnFilterRecord(*this, accept);
  } catch (...) {
    FScopedRow = -1;
    throw;
  }
  FScopedRow = -1;
  return accept;
}

void TNDataSet::Sort() {
  std::vector<int> keys;
  const std::string& names =
      FIndexFieldNames.empty() ? FStore->IndexFieldNames() : FIndexFieldNames;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    const int index = FStore->FieldIndex(names.substr(start, end - start));
    // Unknown names are passed over here, whereas FetchAll fails on them.
    if (index >= 0) keys.push_back(index);
    start = end + 1;
  }
  // Without keys the records stay in store order.
  if (keys.empty()) return;
  auto less = [&](size_t a, size_t b) {
    for (int key : keys) {
      const TNValue& x = FStore->Value(a, key);
      const TNValue& y = FStore->Value(b, key);
      // Nulls come before values; two nulls count as equal and the next key decides.
      if (x.IsNull() != y.IsNull()) return x.IsNull();
      if (x.IsNull()) continue;
      const TNFieldType type = FStore->Fields()[key].DataType;
      if (type == TNFieldType::String) {
        const int order = platform::CompareText(x.AsString(), y.AsString());
        if (order != 0) return order < 0;
      } else if (type == TNFieldType::DateTime) {
        if (x.AsDateTime() != y.AsDateTime()) return x.AsDateTime() < y.AsDateTime();
      } else if (x.AsInt64() != y.AsInt64()) {
        return x.AsInt64() < y.AsInt64();
      }
    }
    return false;
  };
  // Stability keeps records with equal keys in store order.
  std::stable_sort(FRecords.begin(), FRecords.end(), less);
}

void TNDataSet::Resync() {
  // The current record is remembered by store row, since its position may change. With FRecords 4,
  // 2, 7 and FRecNo 1 that is row 2; if sorting then gives 2, 4, 7, FRecNo becomes 0. It must be
  // read before the list is cleared.
  const long currentRow = FRecNo >= 0 ? static_cast<long>(FRecords[FRecNo]) : -1;
  FRecords.clear();
  for (size_t row = 0; row < FStore->RowCount(); ++row)
    if (Accepts(row)) FRecords.push_back(row);
  Sort();
  // The first record is the fallback when the remembered row is no longer shown.
  FRecNo = FRecords.empty() ? -1 : 0;
  for (size_t i = 0; i < FRecords.size(); ++i)
    if (static_cast<long>(FRecords[i]) == currentRow) FRecNo = static_cast<int>(i);
  // Iterates over a copy so that listeners may add or remove entries; the count check skips one
  // removed earlier in the same round.
  for (const auto& [key, proc] : std::map(FListeners))
    if (FListeners.count(key)) proc();
}

void TNDataSet::SetRecNo(int ARecNo) {
  if (ARecNo < 0 || static_cast<size_t>(ARecNo) >= FRecords.size())
    throw EClientError("Record " + std::to_string(ARecNo) + " out of range");
  FRecNo = ARecNo;
}

TNField TNDataSet::FieldByName(const std::string& AName) const {
  const int field = FStore->FieldIndex(AName);
  if (field < 0) throw EClientError("Field '" + AName + "' not found");
  // The scoped row goes before the current record, so a filter can read fields even while FRecNo
  // is -1.
  if (FScopedRow >= 0) return TNField(*this, field, static_cast<size_t>(FScopedRow));
  if (FRecNo < 0) throw EClientError("No current record");
  return TNField(*this, field, FRecords[FRecNo]);
}

std::string TNDataSet::DisplayText(size_t ARecord, const std::string& AField) const {
  const int field = FStore->FieldIndex(AField);
  if (field < 0) throw EClientError("Field '" + AField + "' not found");
  // ARecord is a position among the shown records, not a store row; outside them, at throws
  // std::out_of_range rather than EClientError.
  return TNField(*this, field, FRecords.at(ARecord)).DisplayText();
}

int TNDataSet::AddListener(std::function<void()> AProc) {
  FListeners[FNextKey] = std::move(AProc);
  return FNextKey++;
}

void TNDataSet::RemoveListener(int AKey) { FListeners.erase(AKey); }
