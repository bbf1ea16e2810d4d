#include "platform/Registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Exceptions.h"
#include "platform/Folders.h"
#include "platform/TextFold.h"

namespace platform {

namespace {

constexpr int kBusyTimeoutMs = 15000;

TStoreFault FaultOfErrno(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? TStoreFault::AccessDenied
                                                             : TStoreFault::Other;
}

// The store's error for what SQLite says of the database.
[[noreturn]] void RaiseStoreError(sqlite3* db, const std::string& reason) {
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  TStoreFault fault = TStoreFault::Other;
  switch (db ? sqlite3_errcode(db) : SQLITE_NOMEM) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      fault = TStoreFault::Damaged;
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      fault = TStoreFault::AccessDenied;
      break;
    default:
      break;
  }
  throw ERegistryStoreError(file && *file ? file : TRegistry::DatabasePath(THive::CurrentUser),
                            fault, reason);
}

[[noreturn]] void RaiseStoreError(sqlite3* db) { RaiseStoreError(db, sqlite3_errmsg(db)); }

// The store's error for a failed system call on the path (errno).
[[noreturn]] void RaiseFileError(const std::string& path) {
  const int error = errno;
  throw ERegistryStoreError(path, FaultOfErrno(error), MakeOSError("", error).Message);
}

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys(fold TEXT PRIMARY KEY, name TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS vals(key TEXT NOT NULL, fold TEXT NOT NULL, name TEXT NOT NULL,"
    " type INTEGER NOT NULL, num INTEGER NOT NULL, data BLOB,"
    " PRIMARY KEY(key, fold));";

// A prepared statement that finalises itself.
class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) : FDb(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK) RaiseStoreError(db);
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement& Bind(int i, const std::string& text) {
    sqlite3_bind_text(FStmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& BindInt(int i, int64_t value) {
    sqlite3_bind_int64(FStmt, i, value);
    return *this;
  }
  TStatement& BindBlob(int i, const std::string& bytes) {
    sqlite3_bind_blob(FStmt, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while a row is there; fails with Exception on an error.
  bool Step() {
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    RaiseStoreError(FDb);
  }
  std::string Text(int col) {
    const auto* p = sqlite3_column_blob(FStmt, col);
    return p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(FStmt, col))
             : std::string();
  }
  int64_t Int(int col) { return sqlite3_column_int64(FStmt, col); }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

// Runs a statement of the store's transaction control; never raises (the
// undoing after a failure, where the failure is what the caller reports).
void ExecQuietly(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The store's error for a transaction that SQLite has undone by itself after a
// failed write (a full disk, an I/O error): the writes grouped in it are lost.
[[noreturn]] void RaiseTransactionLost(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  throw ERegistryStoreError(file && *file ? file : TRegistry::DatabasePath(THive::CurrentUser),
                            TStoreFault::Other,
                            "the transaction was undone after a failed write; nothing of it was "
                            "stored");
}

std::string Folded(const std::string& key) { return FoldCase(TRegistry::CanonicalKey(key)); }

// Inserts the key and its parents (keeping existing spellings).
void InsertKeyChain(sqlite3* db, const std::string& canonical) {
  size_t pos = 0;
  while (!canonical.empty()) {
    pos = canonical.find('\\', pos);
    const std::string part = canonical.substr(0, pos);
    TStatement one(db, "INSERT OR IGNORE INTO keys(fold, name) VALUES(?1, ?2)");
    one.Bind(1, FoldCase(part)).Bind(2, part).Step();
    if (pos == std::string::npos) break;
    ++pos;
  }
}

std::string StoreFolder() {
  const char* env = std::getenv("CLIENTUPDATER_REGISTRY_DIR");
  if (env && *env) return env;
  return UserConfigFolder() + "/ClientUpdater/registry";
}

}  // namespace

// One write operation: a transaction of its own (BEGIN IMMEDIATE: the lock at
// once, so that two writers never deadlock on an upgrade), or, inside an open
// TWriteTransaction, a savepoint of that transaction, which begins at its first
// write. The store's tables are created within when missing, so that a new
// store gets them in the commit of its first values. Undone unless Done runs.
class TRegistry::TWriteScope {
 public:
  explicit TWriteScope(TRegistry& registry)
      : FReg(registry), FNested(registry.FTransactionDepth > 0) {
    if (FNested) {
      if (FReg.FTransactionBroken || (FReg.FTransactionBegun && sqlite3_get_autocommit(FReg.FDb)))
        RaiseTransactionLost(FReg.FDb);
      if (!FReg.FTransactionBegun) {
        FReg.Exec("BEGIN IMMEDIATE");
        FReg.FTransactionBegun = true;
      }
      FReg.Exec("SAVEPOINT registry_write");
    } else {
      FReg.Exec("BEGIN IMMEDIATE");
    }
    try {
      FReg.Exec(kSchema);
    } catch (...) {
      Undo();
      throw;
    }
  }
  ~TWriteScope() {
    if (!FDone) Undo();
  }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;
  // Makes the operation's writes lasting, or part of the open transaction.
  void Done() {
    FReg.Exec(FNested ? "RELEASE registry_write" : "COMMIT");
    FDone = true;
  }

 private:
  void Undo() {
    if (FNested) {
      ExecQuietly(FReg.FDb, "ROLLBACK TO registry_write");
      ExecQuietly(FReg.FDb, "RELEASE registry_write");
    } else {
      ExecQuietly(FReg.FDb, "ROLLBACK");
    }
    FReg.FHasTables = false;  // the tables may have gone with what was undone
  }
  TRegistry& FReg;
  const bool FNested;
  bool FDone = false;
};

TRegistry::TWriteTransaction::TWriteTransaction(TRegistry& registry) : FRegistry(registry) {
  ++FRegistry.FTransactionDepth;
}

TRegistry::TWriteTransaction::~TWriteTransaction() {
  if (FDone) return;
  TRegistry& reg = FRegistry;
  --reg.FTransactionDepth;
  if (reg.FTransactionBegun) ExecQuietly(reg.FDb, "ROLLBACK");
  reg.FTransactionBegun = false;
  reg.FHasTables = false;
  // An inner transaction given up takes the enclosing one's writes with it.
  reg.FTransactionBroken = reg.FTransactionDepth > 0;
}

void TRegistry::TWriteTransaction::Commit() {
  if (FDone) return;
  TRegistry& reg = FRegistry;
  if (reg.FTransactionDepth == 1) {
    if (reg.FTransactionBroken || (reg.FTransactionBegun && sqlite3_get_autocommit(reg.FDb)))
      RaiseTransactionLost(reg.FDb);
    if (reg.FTransactionBegun) reg.Exec("COMMIT");
    reg.FTransactionBegun = false;
  }
  --reg.FTransactionDepth;
  FDone = true;
}

std::string TRegistry::CanonicalKey(const std::string& key) {
  std::string out, part;
  auto flush = [&] {
    if (part.empty()) return;
    if (!out.empty()) out += '\\';
    out += part;
    part.clear();
  };
  for (char c : key) {
    if (c == '\\')
      flush();
    else
      part += c;
  }
  flush();
  return out;
}

const char* TRegistry::HiveName(THive hive) {
  return hive == THive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string TRegistry::DatabasePath(THive hive) {
  return StoreFolder() + "/" + HiveName(hive) + ".db";
}

TRegistry::TRegistry(THive hive) {
  const std::string folder = StoreFolder();
  const std::string parent = folder.substr(0, folder.rfind('/'));
  if (!parent.empty() && !ForceDirectories(parent)) RaiseFileError(parent);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) RaiseFileError(folder);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) RaiseFileError(folder);
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    RaiseFileError(folder);
  }
  const std::string path = DatabasePath(hive);
  // Create the file ourselves so that it is private from the first byte.
  const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) RaiseFileError(path);
  close(fd);
  if (sqlite3_open_v2(path.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    const std::string reason = FDb ? sqlite3_errmsg(FDb) : "out of memory";
    const TStoreFault fault =
        FDb && sqlite3_errcode(FDb) == SQLITE_NOTADB ? TStoreFault::Damaged : TStoreFault::Other;
    sqlite3_close(FDb);
    FDb = nullptr;
    throw ERegistryStoreError(path, fault, reason);
  }
  sqlite3_busy_timeout(FDb, kBusyTimeoutMs);
  try {
    // A commit is on the disk when it returns: the journal and the database
    // are flushed (whatever the library was built to do by default).
    Exec("PRAGMA synchronous = FULL");
    HasTables();  // reads the file: one that is no database of the store fails here
  } catch (...) {
    sqlite3_close(FDb);
    FDb = nullptr;
    throw;
  }
}

TRegistry::~TRegistry() { sqlite3_close(FDb); }

void TRegistry::Exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(FDb, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error ? error : sqlite3_errmsg(FDb);
    sqlite3_free(error);
    RaiseStoreError(FDb, text);
  }
}

bool TRegistry::HasTables() {
  if (!FHasTables) {
    TStatement q(FDb,
                 "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND"
                 " name IN ('keys', 'vals')");
    FHasTables = q.Step() && q.Int(0) == 2;
  }
  return FHasTables;
}

bool TRegistry::KeyExists(const std::string& key) {
  const std::string fold = Folded(key);
  if (fold.empty()) return true;
  if (!HasTables()) return false;
  TStatement q(FDb, "SELECT 1 FROM keys WHERE fold = ?1");
  return q.Bind(1, fold).Step();
}

void TRegistry::CreateKey(const std::string& key) {
  if (KeyExists(key)) return;  // no lock and no write for a key that is there
  TWriteScope scope(*this);
  InsertKeyChain(FDb, CanonicalKey(key));
  scope.Done();
}

bool TRegistry::DeleteKey(const std::string& key) {
  const std::string fold = Folded(key);
  // The root of a hive is no key of its own: deleting it would take every
  // key of the user with it.
  if (fold.empty()) throw Exception("Cannot delete the root of the registry hive");
  if (!HasTables()) return false;
  TWriteScope scope(*this);
  const char* below = "{c} = ?1 OR substr({c}, 1, length(?1) + 1) = ?1 || '\\'";
  auto where = [&](const std::string& column) {
    std::string text = below;
    for (size_t p; (p = text.find("{c}")) != std::string::npos;) text.replace(p, 3, column);
    return text;
  };
  TStatement exists(FDb, "SELECT 1 FROM keys WHERE fold = ?1");
  const bool found = exists.Bind(1, fold).Step();
  TStatement(FDb, ("DELETE FROM vals WHERE " + where("key")).c_str()).Bind(1, fold).Step();
  TStatement(FDb, ("DELETE FROM keys WHERE " + where("fold")).c_str()).Bind(1, fold).Step();
  scope.Done();
  return found;
}

std::vector<std::string> TRegistry::SubKeys(const std::string& key) {
  const std::string fold = Folded(key);
  if (!HasTables()) return {};
  TStatement q(FDb,
               "SELECT name FROM keys WHERE (?1 = '' AND instr(fold, '\\') = 0) OR"
               " (?1 <> '' AND substr(fold, 1, length(?1) + 1) = ?1 || '\\' AND"
               "  instr(substr(fold, length(?1) + 2), '\\') = 0) ORDER BY fold");
  q.Bind(1, fold);
  std::vector<std::string> names;
  while (q.Step()) {
    const std::string full = q.Text(0);
    names.push_back(full.substr(full.rfind('\\') == std::string::npos ? 0 : full.rfind('\\') + 1));
  }
  return names;
}

bool TRegistry::ValueExists(const std::string& key, const std::string& name) {
  if (!HasTables()) return false;
  TStatement q(FDb, "SELECT 1 FROM vals WHERE key = ?1 AND fold = ?2");
  return q.Bind(1, Folded(key)).Bind(2, FoldCase(name)).Step();
}

std::optional<TRegValue> TRegistry::ReadValue(const std::string& key, const std::string& name) {
  if (!HasTables()) return std::nullopt;
  TStatement q(FDb, "SELECT type, num, data FROM vals WHERE key = ?1 AND fold = ?2");
  if (!q.Bind(1, Folded(key)).Bind(2, FoldCase(name)).Step()) return std::nullopt;
  TRegValue value;
  value.Type = static_cast<TRegDataType>(q.Int(0));
  value.Number = static_cast<uint32_t>(q.Int(1));
  if (value.Type == TRegDataType::Binary)
    value.Bytes = q.Text(2);
  else if (value.Type != TRegDataType::DWord)
    value.Text = q.Text(2);
  return value;
}

void TRegistry::WriteValue(const std::string& key, const std::string& name,
                           const TRegValue& value) {
  const std::string canonical = CanonicalKey(key);
  TWriteScope scope(*this);
  InsertKeyChain(FDb, canonical);
  // A value that is there as it is stays untouched: no page changes, so the
  // commit has nothing to write or flush.
  TStatement ins(FDb,
                 "INSERT INTO vals(key, fold, name, type, num, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
                 " ON CONFLICT(key, fold) DO UPDATE SET type = ?4, num = ?5, data = ?6"
                 " WHERE type IS NOT ?4 OR num IS NOT ?5 OR data IS NOT ?6");
  ins.Bind(1, FoldCase(canonical)).Bind(2, FoldCase(name)).Bind(3, name);
  ins.BindInt(4, static_cast<int>(value.Type)).BindInt(5, value.Number);
  ins.BindBlob(6, value.Type == TRegDataType::Binary ? value.Bytes : value.Text);
  ins.Step();
  scope.Done();
}

bool TRegistry::DeleteValue(const std::string& key, const std::string& name) {
  if (!ValueExists(key, name)) return false;  // no lock and no write for a missing value
  TWriteScope scope(*this);
  TStatement del(FDb, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  del.Bind(1, Folded(key)).Bind(2, FoldCase(name)).Step();
  const bool removed = sqlite3_changes(FDb) > 0;
  scope.Done();
  return removed;
}

std::vector<std::string> TRegistry::ValueNames(const std::string& key) {
  if (!HasTables()) return {};
  TStatement q(FDb, "SELECT name FROM vals WHERE key = ?1 ORDER BY fold");
  q.Bind(1, Folded(key));
  std::vector<std::string> names;
  while (q.Step()) names.push_back(q.Text(0));
  return names;
}

bool TRegistry::CopyKey(const std::string& source, const std::string& target) {
  const std::string src = CanonicalKey(source), dst = CanonicalKey(target);
  if (!KeyExists(src)) return false;
  TWriteScope scope(*this);
  InsertKeyChain(FDb, dst);
  // Every key at or below the source, renamed to sit below the target.
  TStatement keys(FDb,
                  "SELECT name FROM keys WHERE ?1 = '' OR fold = ?1 OR"
                  " substr(fold, 1, length(?1) + 1) = ?1 || '\\'");
  keys.Bind(1, FoldCase(src));
  std::vector<std::string> names;
  if (src.empty()) names.emplace_back();
  while (keys.Step()) names.push_back(keys.Text(0));
  for (const std::string& name : names) {
    std::string rest = name.substr(src.size());
    if (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
    const std::string newKey = CanonicalKey(dst + "\\" + rest);
    InsertKeyChain(FDb, newKey);
    TStatement copy(FDb,
                    "INSERT INTO vals(key, fold, name, type, num, data)"
                    " SELECT ?2, fold, name, type, num, data FROM vals WHERE key = ?1"
                    " ON CONFLICT(key, fold) DO UPDATE SET name = excluded.name,"
                    " type = excluded.type, num = excluded.num, data = excluded.data"
                    " WHERE name IS NOT excluded.name OR type IS NOT excluded.type OR"
                    " num IS NOT excluded.num OR data IS NOT excluded.data");
    copy.Bind(1, FoldCase(name)).Bind(2, FoldCase(newKey)).Step();
  }
  scope.Done();
  return true;
}

}  // namespace platform
