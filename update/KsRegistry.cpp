/*
 * Reads and writes typed values of one registry key through platform::TRegistry. Each typed read
 * or write goes through Open, which creates a missing key and records its path in FOpenKey; reads
 * leave that state set, whereas WriteRaw clears it again. The open state and the store connection
 * live apart: Close resets only FOpen and FOpenKey, while FReg survives until the hive changes.
 * The reads with a default are a ValueExists test followed by the strict read, and the typed
 * writes all end in WriteRaw.
 */
#include "update/KsRegistry.h"

#include <cstring>
#include <optional>

#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/TextFold.h"

using platform::TRegDataType;
using platform::TRegValue;

namespace {

[[noreturn]] void WrongType(const std::string& name) {
  throw platform::Exception("Invalid data type for '" + name + "'");
}

// Copies the 8 raw bytes of a double or a 64-bit integer in the machine's own byte order. The
// explicit length keeps zero bytes, at which a C string would end.
std::string Pack8(const void* value) { return std::string(static_cast<const char*>(value), 8); }

}  // namespace

TKsRegistry::TKsRegistry() = default;

TKsRegistry::~TKsRegistry() = default;

std::unique_ptr<TKsRegistry> TKsRegistry::CreateSection(const std::string& aSection) {
  auto reg = std::make_unique<TKsRegistry>();
  reg->SetSection(aSection);
  return reg;
}

void TKsRegistry::SetRootSection(const std::string& value) {
  FRootSection = value;
  // "\Software" becomes "\Software\" and a text that already ends so is kept. An empty root stays
  // empty, and KeyPath is then the section alone.
  if (!FRootSection.empty() && FRootSection.back() != '\\') FRootSection += '\\';
}

void TKsRegistry::SetTypeSection(TTypeSection value) {
  if (value == FTypeSection) return;
  Close();
  // A store is bound to the hive it was made for, so it is dropped here and Store() makes the next
  // one. References obtained from Store() earlier are invalid from this point.
  FReg.reset();
  FTypeSection = value;
}

uint32_t TKsRegistry::AccessMask() const {
  switch (FTypeAccess) {
    case tKEY_READ:
      return 0x20019;
    case tKEY_WRITE:
      return 0x20006;
    default:
      return 0xF003F;
  }
}

void TKsRegistry::SetSectionWithRules(const std::string& aSection) {
  if (aSection.empty()) return;
  FSection = platform::SameText(aSection, "Empty") ? std::string() : aSection;
}

// Nothing is put between the hive name and the path, so the root section has to bring its own
// leading backslash, as the default "\Software\" does.
std::string TKsRegistry::FullPath() const {
  return std::string(platform::TRegistry::HiveName(FTypeSection == tHKEY_LOCAL_MACHINE
                                                       ? platform::THive::LocalMachine
                                                       : platform::THive::CurrentUser)) +
         KeyPath();
}

platform::TRegistry& TKsRegistry::Store() {
  if (!FReg)
    FReg = std::make_unique<platform::TRegistry>(FTypeSection == tHKEY_LOCAL_MACHINE
                                                     ? platform::THive::LocalMachine
                                                     : platform::THive::CurrentUser);
  return *FReg;
}

void TKsRegistry::Open() {
  // Clearing first means that a failed CreateKey leaves no key open, instead of FOpenKey still
  // naming the previous one.
  Close();
  try {
    Store().CreateKey(KeyPath());
  } catch (const platform::Exception&) {
    throw platform::Exception("Impossible to open section in the registry, the path:  " +
                              FullPath());
  }
  // The path is copied, so a later SetSection or SetRootSection does not move the open key;
  // DeleteValue keeps working on this one until the next Open.
  FOpenKey = KeyPath();
  FOpen = true;
}

void TKsRegistry::Close() {
  // FReg is kept, which lets a write transaction on the store span several writes although each of
  // them ends with Close.
  FOpen = false;
  FOpenKey.clear();
}

namespace {

// The value, opened as every read does; fails when it is missing.
TRegValue Required(TKsRegistry& reg, platform::TRegistry& store, const std::string& key,
                   const std::string& name) {
  std::optional<TRegValue> value = store.ReadValue(key, name);
  if (!value)
    throw platform::Exception("Parameter " + name +
                              " not found in the registry, the path: " + reg.FullPath());
  return *value;
}

}  // namespace

int32_t TKsRegistry::ReadInteger(const std::string& name) {
  Open();
  const TRegValue v = Required(*this, Store(), FOpenKey, name);
  if (v.Type != TRegDataType::DWord) WrongType(name);
  // The bits are kept and read as signed: a stored 4294967295 is returned as -1, the reverse of
  // the cast in WriteInteger.
  return static_cast<int32_t>(v.Number);
}

// Any non-zero DWORD counts as true, not just the 1 that WriteBool stores.
bool TKsRegistry::ReadBool(const std::string& name) { return ReadInteger(name) != 0; }

std::string TKsRegistry::ReadString(const std::string& name) {
  Open();
  const TRegValue v = Required(*this, Store(), FOpenKey, name);
  // Both string types are accepted, and the text is returned as the store delivers it, with no
  // expansion of variables here.
  if (v.Type != TRegDataType::String && v.Type != TRegDataType::ExpandString) WrongType(name);
  return v.Text;
}

// Shared by ReadFloat and ReadCurrency. A missing value gives found == false and an empty string,
// so callers must test found before copying 8 bytes; a value of another type or length throws.
std::string TKsRegistry::Binary8(const std::string& name, bool& found) {
  Open();
  std::optional<TRegValue> v = Store().ReadValue(FOpenKey, name);
  found = v.has_value();
  if (!found) return {};
  if (v->Type != TRegDataType::Binary || v->Bytes.size() != 8) WrongType(name);
  return v->Bytes;
}

double TKsRegistry::ReadFloat(const std::string& name) {
  bool found = false;
  const std::string bytes = Binary8(name, found);
  // Looks the value up again to raise the usual "not found" error, before the empty bytes could be
  // copied from.
  if (!found) Required(*this, Store(), FOpenKey, name);
  double value;
  std::memcpy(&value, bytes.data(), 8);
  return value;
}

int64_t TKsRegistry::ReadCurrency(const std::string& name) {
  bool found = false;
  const std::string bytes = Binary8(name, found);
  if (!found) Required(*this, Store(), FOpenKey, name);
  int64_t value;
  // The string's buffer has no guaranteed alignment for an int64_t, and reading it through a cast
  // pointer would break the aliasing rules; memcpy avoids both.
  std::memcpy(&value, bytes.data(), 8);
  return value;
}

platform::TDateTime TKsRegistry::ReadDateTime(const std::string& name) { return ReadFloat(name); }

size_t TKsRegistry::ReadBinaryData(const std::string& name, void* buffer, size_t size) {
  Open();
  const TRegValue v = Required(*this, Store(), FOpenKey, name);
  if (v.Type != TRegDataType::Binary) WrongType(name);
  // With size 4 and a stored value of 10 bytes, 4 bytes are copied and 4 is returned, so the
  // result alone does not reveal a cut value. Bytes of buffer beyond n stay untouched.
  const size_t n = std::min(size, v.Bytes.size());
  std::memcpy(buffer, v.Bytes.data(), n);
  return n;
}

bool TKsRegistry::ReadBool(const std::string& name, bool def) {
  // ValueExists calls Open, so even a read that ends in def creates a missing key. The default
  // covers only a missing value; a failing Open still throws. The same holds for the overloads
  // below.
  return ValueExists(name) ? ReadBool(name) : def;
}

int32_t TKsRegistry::ReadInteger(const std::string& name, int32_t def) {
  return ValueExists(name) ? ReadInteger(name) : def;
}

std::string TKsRegistry::ReadString(const std::string& name, const std::string& def) {
  return ValueExists(name) ? ReadString(name) : def;
}

double TKsRegistry::ReadFloat(const std::string& name, double def) {
  return ValueExists(name) ? ReadFloat(name) : def;
}

int64_t TKsRegistry::ReadCurrency(const std::string& name, int64_t def) {
  return ValueExists(name) ? ReadCurrency(name) : def;
}

platform::TDateTime TKsRegistry::ReadDateTime(const std::string& name, platform::TDateTime def) {
  return ValueExists(name) ? ReadDateTime(name) : def;
}

// Common end of all typed writes. type carries a TRegDataType as an int; number matters for DWORDs
// and data for the other types, going to Bytes for binary values and to Text otherwise.
void TKsRegistry::WriteRaw(const std::string& name, int type, uint32_t number,
                           const std::string& data) {
  Open();
  TRegValue v;
  v.Type = static_cast<TRegDataType>(type);
  v.Number = number;
  (v.Type == TRegDataType::Binary ? v.Bytes : v.Text) = data;
  try {
    Store().WriteValue(FOpenKey, name, v);
  } catch (...) {
    // A failed write must not leave the key marked open. Open itself needs no such handling, since
    // it leaves nothing open when it fails.
    Close();
    throw;
  }
  Close();
}

void TKsRegistry::WriteInteger(const std::string& name, int32_t value) {
  WriteRaw(name, static_cast<int>(TRegDataType::DWord), static_cast<uint32_t>(value), {});
}

void TKsRegistry::WriteBool(const std::string& name, bool value) {
  WriteInteger(name, value ? 1 : 0);
}

void TKsRegistry::WriteString(const std::string& name, const std::string& value) {
  WriteRaw(name, static_cast<int>(TRegDataType::String), 0, value);
}

void TKsRegistry::WriteExpandString(const std::string& name, const std::string& value) {
  WriteRaw(name, static_cast<int>(TRegDataType::ExpandString), 0, value);
}

void TKsRegistry::WriteFloat(const std::string& name, double value) {
  WriteRaw(name, static_cast<int>(TRegDataType::Binary), 0, Pack8(&value));
}

void TKsRegistry::WriteCurrency(const std::string& name, int64_t value) {
  WriteRaw(name, static_cast<int>(TRegDataType::Binary), 0, Pack8(&value));
}

void TKsRegistry::WriteDateTime(const std::string& name, platform::TDateTime value) {
  WriteFloat(name, value);
}

void TKsRegistry::WriteBinaryData(const std::string& name, const void* buffer, size_t size) {
  WriteRaw(name, static_cast<int>(TRegDataType::Binary), 0,
           std::string(static_cast<const char*>(buffer), size));
}

bool TKsRegistry::ValueExists(const std::string& name) {
  Open();
  return Store().ValueExists(FOpenKey, name);
}

bool TKsRegistry::DeleteKey() {
  // The open key may be the one deleted, so FOpenKey must not go on naming it.
  Close();
  try {
    return Store().DeleteKey(KeyPath());
  } catch (const platform::Exception&) {
    return false;  // the component reports a failed delete by its result
  }
}

bool TKsRegistry::DeleteValue(const std::string& name) {
  // There is no Open here: the call works on the key left open by Open, a read or ValueExists.
  // Directly after a write the key is closed and the result is false.
  if (!FOpen) return false;
  return Store().DeleteValue(FOpenKey, name);
}
