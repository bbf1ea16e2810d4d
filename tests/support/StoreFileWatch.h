// What the settings store does to its files, seen from below SQLite: a file
// system layer (VFS) that passes every call on to the one SQLite uses by
// default, counting the flushes (xSync) of the database and of its journal,
// and, when asked, calling a test's action before a write or a flush of the
// database file (to stop the process there, for example), or failing a
// write or a flush of any of the store's files with the error a file system
// gives (a full disk, an I/O error) before it reaches the disk. The layer is the
// default while a watch lives, for the connections opened meanwhile, which
// keep it (uncounted) when the watch has gone. One watch at a time.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <stdexcept>

namespace testing_support {

class TStoreFileWatch {
 public:
  // What a flush or write touched.
  enum TFileKind { Database, Journal, Other };
  // Called before a write (flush false) or a flush (flush true) of the database file.
  using TAction = std::function<void(bool flush)>;

  // Makes the layer the default; fails with logic_error while another watch lives.
  TStoreFileWatch() {
    if (Active) throw std::logic_error("one store file watch at a time");
    Layer();  // registered once for the process
    if (sqlite3_vfs_register(&Layer(), 1) != SQLITE_OK)
      throw std::runtime_error("the store file watch could not be made the default");
    Active = this;
  }
  // Gives the default back; connections opened meanwhile keep working through
  // the layer, uncounted.
  ~TStoreFileWatch() {
    sqlite3_vfs_register(Base(), 1);
    Active = nullptr;
  }
  TStoreFileWatch(const TStoreFileWatch&) = delete;
  TStoreFileWatch& operator=(const TStoreFileWatch&) = delete;

  // Flushes of the database file (one for each commit that changed it).
  int DatabaseFlushes() const { return FFlushes[Database]; }
  // Flushes of every file of the store (database and journal).
  int AllFlushes() const { return FFlushes[Database] + FFlushes[Journal] + FFlushes[Other]; }
  // Starts counting anew.
  void Reset() { FFlushes[0] = FFlushes[1] = FFlushes[2] = 0; }
  // The action before each write or flush of the database file; empty for none.
  void SetAction(TAction action) { FAction = std::move(action); }
  // Decides for each write (flush false) or flush (flush true) of a file of
  // the store: SQLITE_OK lets it through, any other code (SQLITE_FULL,
  // SQLITE_IOERR_WRITE...) fails it with that code, nothing written; empty
  // for none.
  using TFault = std::function<int(TFileKind kind, bool flush)>;
  void SetFault(TFault fault) { FFault = std::move(fault); }

 private:
  // The file SQLite holds: ours, followed by the default layer's.
  struct TFile {
    sqlite3_file Base;
    TFileKind Kind;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static TFile* Of(sqlite3_file* f) { return reinterpret_cast<TFile*>(f); }
  static sqlite3_file* Real(sqlite3_file* f) { return Of(f)->Real(); }

  // The layer's wrapped default: the file system layer SQLite had at first use.
  static sqlite3_vfs* Base() {
    static sqlite3_vfs* const base = sqlite3_vfs_find(nullptr);
    return base;
  }
  // The layer, built and registered (not as the default) at first use.
  static sqlite3_vfs& Layer() {
    static sqlite3_vfs vfs = [] {
      sqlite3_vfs v = *Base();
      v.iVersion = 1;  // the calls of version 1; SQLite does without the rest
      v.szOsFile = static_cast<int>(sizeof(TFile)) + Base()->szOsFile;
      v.zName = "store-file-watch";
      v.pNext = nullptr;
      v.xOpen = Open;
      v.xDelete = [](sqlite3_vfs*, const char* n, int s) { return Base()->xDelete(Base(), n, s); };
      v.xAccess = [](sqlite3_vfs*, const char* n, int f, int* r) {
        return Base()->xAccess(Base(), n, f, r);
      };
      v.xFullPathname = [](sqlite3_vfs*, const char* n, int size, char* out) {
        return Base()->xFullPathname(Base(), n, size, out);
      };
      v.xDlOpen = [](sqlite3_vfs*, const char* n) { return Base()->xDlOpen(Base(), n); };
      v.xDlError = [](sqlite3_vfs*, int n, char* m) { Base()->xDlError(Base(), n, m); };
      v.xDlSym = [](sqlite3_vfs*, void* h, const char* s) { return Base()->xDlSym(Base(), h, s); };
      v.xDlClose = [](sqlite3_vfs*, void* h) { Base()->xDlClose(Base(), h); };
      v.xRandomness = [](sqlite3_vfs*, int n, char* out) {
        return Base()->xRandomness(Base(), n, out);
      };
      v.xSleep = [](sqlite3_vfs*, int us) { return Base()->xSleep(Base(), us); };
      v.xCurrentTime = [](sqlite3_vfs*, double* t) { return Base()->xCurrentTime(Base(), t); };
      v.xGetLastError = [](sqlite3_vfs*, int n, char* m) {
        return Base()->xGetLastError(Base(), n, m);
      };
      return v;
    }();
    return vfs;
  }

  static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    TFile* ours = Of(file);
    ours->Kind = flags & SQLITE_OPEN_MAIN_DB        ? Database
                 : flags & SQLITE_OPEN_MAIN_JOURNAL ? Journal
                                                    : Other;
    const int rc = Base()->xOpen(Base(), name, ours->Real(), flags, outFlags);
    file->pMethods = ours->Real()->pMethods ? &kMethods : nullptr;
    return rc;
  }

  // The code the fault decides for the call, SQLITE_OK without one.
  static int Fault(sqlite3_file* f, bool flush) {
    return Active && Active->FFault ? Active->FFault(Of(f)->Kind, flush) : SQLITE_OK;
  }

  static int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    if (Of(f)->Kind == Database && Active && Active->FAction) Active->FAction(false);
    if (const int rc = Fault(f, false); rc != SQLITE_OK) return rc;
    return Real(f)->pMethods->xWrite(Real(f), data, amount, offset);
  }

  static int Sync(sqlite3_file* f, int flags) {
    if (Active) {
      if (Of(f)->Kind == Database && Active->FAction) Active->FAction(true);
      if (const int rc = Fault(f, true); rc != SQLITE_OK) return rc;
      ++Active->FFlushes[Of(f)->Kind];
    }
    return Real(f)->pMethods->xSync(Real(f), flags);
  }

  static inline const sqlite3_io_methods kMethods = {
      1,  // no shared memory and no memory mapping: the store uses neither
      [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); },
      [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
        return Real(f)->pMethods->xRead(Real(f), out, n, at);
      },
      Write,
      [](sqlite3_file* f, sqlite3_int64 size) {
        return Real(f)->pMethods->xTruncate(Real(f), size);
      },
      Sync,
      [](sqlite3_file* f, sqlite3_int64* size) {
        return Real(f)->pMethods->xFileSize(Real(f), size);
      },
      [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); },
      [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); },
      [](sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); },
      [](sqlite3_file* f, int op, void* arg) {
        return Real(f)->pMethods->xFileControl(Real(f), op, arg);
      },
      [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); },
      [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); },
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};

  static inline TStoreFileWatch* Active = nullptr;  // the watch that counts
  int FFlushes[3] = {0, 0, 0};
  TAction FAction;
  TFault FFault;
};

}  // namespace testing_support
