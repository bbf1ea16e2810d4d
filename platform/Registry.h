// The registry store: keys holding typed values, one SQLite database per hive
// in the user's configuration folder. Keys are paths of names separated by
// "\" (leading, trailing and doubled separators are ignored); key names and
// value names compare without regard to case and keep the spelling they were
// created with. Every write is its own transaction, so several processes may
// write at once without losing each other's values; writes made one after the
// other can be grouped into one transaction (TRegistry::TWriteTransaction), so
// that they reach the disk together in one commit. A write that changes
// nothing writes nothing, and a new store gets its tables with its first
// write: opening and reading never write to the disk.
//
// Where: $CLIENTUPDATER_REGISTRY_DIR when set (tests relocate the store so),
// else <UserConfigFolder>/ClientUpdater/registry. Files are created 0600 in a
// 0700 folder.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

struct sqlite3;

namespace platform {

// The two hives of the store.
enum class THive { CurrentUser, LocalMachine };

// The registry type a value keeps.
enum class TRegDataType { DWord = 4, String = 1, ExpandString = 2, Binary = 3 };

// A typed value: Text for the string types, Bytes for binary, Number for DWORD.
struct TRegValue {
  TRegDataType Type = TRegDataType::String;
  uint32_t Number = 0;
  std::string Text;   // UTF-8 text of String and ExpandString
  std::string Bytes;  // raw bytes of Binary
};

// What is wrong with the store's database file.
enum class TStoreFault {
  Damaged,       // not a database, or a corrupt one
  AccessDenied,  // the user may not read or write it (or its folder)
  Other,         // anything else (a full disk, a folder in its place...)
};

// A failure of the store itself: its folder or database file cannot be
// created, opened, read or written. The message (English) names the file and
// the reason; Path is that file (or folder) and Fault what is wrong with it.
class ERegistryStoreError : public Exception {
 public:
  ERegistryStoreError(std::string path, TStoreFault fault, const std::string& reason)
      : Exception("Registry store " + path + ": " + reason), Path(std::move(path)), Fault(fault) {}
  std::string Path;
  TStoreFault Fault;
};

// One open hive. Not shared between threads; each thread or process opens its own.
class TRegistry {
 public:
  // Groups the writes made through one registry while it is open into one
  // transaction: they reach the disk together when Commit is called, and a
  // transaction that ends without Commit (an error, a crash of the process or
  // of the machine) leaves every value as it was before it. The store is
  // locked against other writers from the first write to the end; a
  // transaction that writes nothing locks and flushes nothing. One opened
  // while another is open on the same registry joins it: the outermost one
  // commits. A write that fails inside is undone alone and fails as usual.
  class TWriteTransaction {
   public:
    // Opens the transaction on registry, which must outlive it.
    explicit TWriteTransaction(TRegistry& registry);
    // Undoes the writes unless Commit has run (never raises).
    ~TWriteTransaction();
    TWriteTransaction(const TWriteTransaction&) = delete;
    TWriteTransaction& operator=(const TWriteTransaction&) = delete;
    // Makes the writes lasting (the outermost transaction) or hands them to
    // the enclosing one; fails with ERegistryStoreError when the store cannot
    // be written, the writes then undone.
    void Commit();

   private:
    TRegistry& FRegistry;
    bool FDone = false;
  };

  // Opens (creating when missing) the hive's database. Fails with
  // ERegistryStoreError when the folder or the database cannot be created or
  // opened, or the file is no database of the store. Every operation below
  // fails with ERegistryStoreError when the database cannot be read or written.
  explicit TRegistry(THive hive);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // The database file of a hive (see the top of this file); creates no file.
  static std::string DatabasePath(THive hive);
  // "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
  static const char* HiveName(THive hive);

  // True when the key exists (the empty path, the hive's root, always does).
  bool KeyExists(const std::string& key);
  // Creates the key with its missing parents; fails with Exception.
  void CreateKey(const std::string& key);
  // Deletes the key with its values and all keys below it; false when there
  // was no such key. Fails with Exception for the empty path (the hive's
  // root, which is refused) and on a store error.
  bool DeleteKey(const std::string& key);
  // The names of the direct subkeys, in case-insensitive order.
  std::vector<std::string> SubKeys(const std::string& key);

  // True when the key holds a value of that name.
  bool ValueExists(const std::string& key, const std::string& name);
  // The value, or nothing when the key or the value is missing.
  std::optional<TRegValue> ReadValue(const std::string& key, const std::string& name);
  // Stores the value, creating the key when missing; fails with Exception.
  void WriteValue(const std::string& key, const std::string& name, const TRegValue& value);
  // Removes the value; false when there was none.
  bool DeleteValue(const std::string& key, const std::string& name);
  // The names of the key's values, in case-insensitive order.
  std::vector<std::string> ValueNames(const std::string& key);

  // Copies the key's values and all its subkeys below target (created when
  // missing), overwriting values of the same names; one transaction. False
  // when the source key does not exist.
  bool CopyKey(const std::string& source, const std::string& target);

  // The key path in its canonical form: names joined by single "\".
  static std::string CanonicalKey(const std::string& key);

 private:
  class TWriteScope;
  void Exec(const char* sql);
  bool HasTables();
  sqlite3* FDb = nullptr;
  bool FHasTables = false;          // the store's tables were seen (a new store has none)
  int FTransactionDepth = 0;        // open TWriteTransaction objects
  bool FTransactionBegun = false;   // their transaction has begun at a first write
  bool FTransactionBroken = false;  // an inner one was given up: the outer cannot commit
};

}  // namespace platform
