// TKsRegistry: access to one key of the registry store, addressed by a root
// section and a section below it, with typed reads and writes that open the
// key around each value. Integers and Booleans are DWORDs, strings string
// values, dates, times, floats and currency 8-byte binary values.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/DateTime.h"

namespace platform {
class TRegistry;
}

// The hive a TKsRegistry works in.
enum TTypeSection { tHKEY_LOCAL_MACHINE, tHKEY_CURRENT_USER };
// The access asked for when the key is opened.
enum TTypeAccess { tKEY_ALL_ACCESS, tKEY_READ, tKEY_WRITE };

// One key of the store. Main thread only; owns its connection to the store.
class TKsRegistry {
 public:
  // A registry on HKEY_CURRENT_USER below "\Software\" with no section.
  TKsRegistry();
  ~TKsRegistry();
  // A new registry (the caller owns it) whose Section is aSection.
  static std::unique_ptr<TKsRegistry> CreateSection(const std::string& aSection);

  // The key below the root section.
  const std::string& Section() const { return FSection; }
  void SetSection(const std::string& value) { FSection = value; }
  // The root section; the setter appends "\" to a text that does not end with one.
  const std::string& RootSection() const { return FRootSection; }
  void SetRootSection(const std::string& value);
  // The hive; changing it closes the open key.
  TTypeSection TypeSection() const { return FTypeSection; }
  void SetTypeSection(TTypeSection value);
  // The access mask asked for at later opens (0xF003F, 0x20019 or 0x20006).
  TTypeAccess TypeAccess() const { return FTypeAccess; }
  void SetTypeAccess(TTypeAccess value) { FTypeAccess = value; }
  uint32_t AccessMask() const;
  // "" keeps the section, "Empty" (any case) clears it, other text replaces it.
  void SetSectionWithRules(const std::string& aSection);
  // The hive name and the key path: "HKEY_CURRENT_USER\Software\...".
  std::string FullPath() const;

  // Opens RootSection+Section, creating it when missing; fails with
  // platform::Exception "Impossible to open section in the registry, the path:  ...".
  void Open();
  // Closes the open key (nothing when none is open).
  void Close();

  // Reads that fail with "Parameter %s not found in the registry, the path: %s"
  // when the value is missing and with "Invalid data type for '%s'" when it
  // has another registry type. Each opens the key and leaves it open.
  bool ReadBool(const std::string& name);
  int32_t ReadInteger(const std::string& name);
  std::string ReadString(const std::string& name);
  double ReadFloat(const std::string& name);
  int64_t ReadCurrency(const std::string& name);  // ten-thousandths
  platform::TDateTime ReadDateTime(const std::string& name);
  platform::TDateTime ReadDate(const std::string& name) { return ReadDateTime(name); }
  platform::TDateTime ReadTime(const std::string& name) { return ReadDateTime(name); }
  // Copies at most size bytes of a binary value; returns the bytes copied.
  size_t ReadBinaryData(const std::string& name, void* buffer, size_t size);

  // Reads that return def when the value is missing; a value of another
  // registry type fails as above.
  bool ReadBool(const std::string& name, bool def);
  int32_t ReadInteger(const std::string& name, int32_t def);
  std::string ReadString(const std::string& name, const std::string& def);
  double ReadFloat(const std::string& name, double def);
  int64_t ReadCurrency(const std::string& name, int64_t def);
  platform::TDateTime ReadDateTime(const std::string& name, platform::TDateTime def);

  // Writes that open the key, write and close it in every case; fail with
  // platform::Exception when the store cannot be written.
  void WriteBool(const std::string& name, bool value);
  void WriteInteger(const std::string& name, int32_t value);
  void WriteString(const std::string& name, const std::string& value);
  void WriteExpandString(const std::string& name, const std::string& value);
  void WriteFloat(const std::string& name, double value);
  void WriteCurrency(const std::string& name, int64_t value);
  void WriteDateTime(const std::string& name, platform::TDateTime value);
  void WriteDate(const std::string& name, platform::TDateTime value) { WriteDateTime(name, value); }
  void WriteTime(const std::string& name, platform::TDateTime value) { WriteDateTime(name, value); }
  void WriteBinaryData(const std::string& name, const void* buffer, size_t size);

  // Opens the key and tells whether it holds the value.
  bool ValueExists(const std::string& name);
  // Deletes RootSection+Section with everything below; true on success,
  // false when there was no such key, when the store fails, and for an empty
  // path (the hive's root is never deleted).
  bool DeleteKey();
  // Deletes the value from the key open now; false when no key is open or
  // there was no such value.
  bool DeleteValue(const std::string& name);

  // The hive's store, opened on first use and kept until TypeSection changes
  // (a write transaction on it groups the writes above into one commit);
  // fails with platform::ERegistryStoreError when it cannot be opened.
  platform::TRegistry& Store();

 private:
  std::string KeyPath() const { return FRootSection + FSection; }
  std::string Binary8(const std::string& name, bool& found);
  void WriteRaw(const std::string& name, int type, uint32_t number, const std::string& data);

  std::unique_ptr<platform::TRegistry> FReg;  // the hive's store, opened on first use
  bool FOpen = false;
  std::string FOpenKey;
  std::string FSection;
  TTypeSection FTypeSection = tHKEY_CURRENT_USER;
  TTypeAccess FTypeAccess = tKEY_ALL_ACCESS;
  std::string FRootSection = "\\Software\\";
};
