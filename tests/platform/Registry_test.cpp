/*
 * Drives the registry store through its public calls and checks the results from outside: through
 * a second connection, a forked process, the bytes and modes of the files on disk, and plain
 * SQLite. A store is an SQLite file per hive whose folder comes from the environment, so the
 * sandbox has to be in place before a TRegistry is opened. Early tests cover key paths, names and
 * subtrees. Later ones cover transactions, using a watch on the store's files that counts flushes,
 * injects errors or stops a process in the middle of a commit. The tests share no data, because
 * the fixture gives each its own sandbox.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/Exceptions.h"
#include "support/Sandbox.h"
#include "support/StoreFileWatch.h"

namespace {

using platform::TRegDataType;
using platform::TRegistry;
using platform::TRegValue;

// GoogleTest builds a new fixture object for each test, so every test starts with its own sandbox
// and no store left by another.
class RegistryTest : public ::testing::Test {
 protected:
  testing_support::TSandbox Sandbox;
};

// The fields are filled by position: type, number, text, bytes. A value uses the one that matches
// its type, and the rest stay zero or empty.
TRegValue Dword(uint32_t n) { return {TRegDataType::DWord, n, {}, {}}; }
TRegValue Text(std::string s) { return {TRegDataType::String, 0, std::move(s), {}}; }

TEST_F(RegistryTest, StoresPrivatelyInTheConfigFolderOrTheRelocatedOne) {
  {
    TRegistry reg(platform::THive::CurrentUser);
    // The slashes at both ends are not part of the key: the path means the same as Software\NRV,
    // as the next test shows by mixing such spellings.
    reg.CreateKey("\\Software\\NRV\\");
  }
  const std::string path = TRegistry::DatabasePath(platform::THive::CurrentUser);
  EXPECT_EQ(path, (Sandbox.Root / "config/ClientUpdater/registry/HKEY_CURRENT_USER.db").string());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file holds user settings, so group and others get no access; the folder is checked for the
  // same below.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((Sandbox.Root / "config/ClientUpdater/registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Sandbox.Set("CLIENTUPDATER_REGISTRY_DIR", (Sandbox.Root / "elsewhere").string());
  TRegistry moved(platform::THive::LocalMachine);
  EXPECT_FALSE(moved.KeyExists("Software\\NRV"));
  // The lookup above stored nothing, yet the file is there: opening a hive is enough to create it
  // in the relocated folder.
  EXPECT_TRUE(std::filesystem::exists(Sandbox.Root / "elsewhere/HKEY_LOCAL_MACHINE.db"));
}

TEST_F(RegistryTest, KeysAndValuesIgnoreCaseAndKeepTheirTypes) {
  TRegistry reg(platform::THive::CurrentUser);
  reg.WriteValue("\\Software\\NRV\\Updater", "UpdateKind", Dword(3));
  reg.WriteValue("Software\\NRV\\Updater\\", "Путь", Text("/mnt/share"));
  // The length is given because the bytes begin with a zero: built from the bare literal, the
  // string would end there and be empty.
  reg.WriteValue("software\\nrv\\updater", "Blob",
                 {TRegDataType::Binary, 0, {}, std::string("\0\1\2", 3)});
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\NRV"));
  // A doubled separator counts as one, so this path leads to the same key as Software\NRV\Updater.
  auto kind = reg.ReadValue("software\\\\nrv\\UPDATER", "updatekind");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->Type, TRegDataType::DWord);
  EXPECT_EQ(kind->Number, 3u);
  // Ignoring case has to cover letters beyond ASCII too. SQLite's built-in NOCASE folds ASCII
  // letters only, so a lookup resting on it alone would miss this name.
  EXPECT_EQ(reg.ReadValue("Software\\NRV\\Updater", "ПУТЬ")->Text, "/mnt/share");
  EXPECT_EQ(reg.ReadValue("Software\\NRV\\Updater", "blob")->Bytes, std::string("\0\1\2", 3));
  // Names come back sorted and in the spelling they were written with, not in the order of
  // writing, which was UpdateKind, Путь, Blob.
  EXPECT_EQ(reg.ValueNames("Software\\NRV\\Updater"),
            (std::vector<std::string>{"Blob", "UpdateKind", "Путь"}));
  EXPECT_EQ(reg.SubKeys("Software"), std::vector<std::string>{"NRV"});
  EXPECT_FALSE(reg.ReadValue("Software\\NRV\\Updater", "Missing"));
  // The result tells whether something was removed: true the first time, false once the value is
  // gone.
  EXPECT_TRUE(reg.DeleteValue("Software\\NRV\\Updater", "BLOB"));
  EXPECT_FALSE(reg.DeleteValue("Software\\NRV\\Updater", "BLOB"));
}

TEST_F(RegistryTest, DeletesAndCopiesWholeSubtrees) {
  TRegistry reg(platform::THive::CurrentUser);
  reg.WriteValue("Software\\Old\\Updater", "Path", Text("p"));
  reg.WriteValue("Software\\Old\\Updater\\Deep", "N", Dword(7));
  reg.WriteValue("Software\\Older", "Keep", Dword(1));  // shares a prefix, not a parent
  // The source's own name is replaced by the target path and what lies below is kept:
  // Software\Old\Updater\Deep becomes Software\New\3.2\Updater\Deep. The missing parent
  // Software\New needs no separate creation.
  ASSERT_TRUE(reg.CopyKey("Software\\Old", "Software\\New\\3.2"));
  EXPECT_EQ(reg.ReadValue("Software\\New\\3.2\\Updater", "path")->Text, "p");
  EXPECT_EQ(reg.ReadValue("Software\\New\\3.2\\Updater\\Deep", "N")->Number, 7u);
  EXPECT_FALSE(reg.CopyKey("Software\\Nothing", "Software\\X"));

  // Subkeys and their values go with the key. Matching must stop at a separator: a plain prefix
  // comparison with Software\Old would take Software\Older as well.
  EXPECT_TRUE(reg.DeleteKey("software\\old"));
  EXPECT_FALSE(reg.KeyExists("Software\\Old\\Updater\\Deep"));
  EXPECT_FALSE(reg.ValueExists("Software\\Old\\Updater", "Path"));
  EXPECT_TRUE(reg.ValueExists("Software\\Older", "Keep"));
  EXPECT_TRUE(reg.KeyExists("Software\\New\\3.2\\Updater\\Deep"));
  EXPECT_FALSE(reg.DeleteKey("Software\\Old"));

  // The hive's root, however written, is refused and everything stays.
  for (const char* root : {"", "\\", "\\\\"}) {
    // All three spellings come down to an empty path, whose subtree would be the entire hive. The
    // refusal is an exception, unlike the plain false for a missing key.
    EXPECT_THROW(reg.DeleteKey(root), platform::Exception) << root;
    EXPECT_TRUE(reg.ValueExists("Software\\Older", "Keep")) << root;
  }
}

// The store is created and closed before the fork. Both children then find an existing database,
// and no open SQLite connection is carried into a child, which SQLite does not allow.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  { TRegistry reg(platform::THive::CurrentUser); }
  constexpr int kWrites = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      int code = 0;
      try {
        // Each child opens its own connection, so the two compete through the database's file
        // locks. A write that gave up on a busy database would throw and end in exit code 1.
        TRegistry reg(platform::THive::CurrentUser);
        for (int i = 0; i < kWrites; ++i)
          reg.WriteValue("Software\\Shared", "v" + std::to_string(c) + "_" + std::to_string(i),
                         Dword(i));
      } catch (...) {
        // A failure recorded inside the child would be lost with it, so the exit code carries the
        // outcome to the parent.
        code = 1;
      }
      // Leaves without running destructors or exit handlers; otherwise the child's copy of the
      // sandbox and of the test runner would be torn down while the parent still uses them.
      _exit(code);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TRegistry reg(platform::THive::CurrentUser);
  // The names run from v0_0 to v1_149, all different, so a single lost write makes the count fall
  // below 300.
  EXPECT_EQ(reg.ValueNames("Software\\Shared").size(), 2u * kWrites);
}

// Writes made one after the other in a transaction reach the disk together:
// nothing before the commit, one commit of the database after it, another
// connection seeing all of them or none.
TEST_F(RegistryTest, WritesOfOneTransactionReachTheDiskInOneCommit) {
  // Created before the connections, so that flushes made while opening the new store would count
  // as well.
  testing_support::TStoreFileWatch watch;
  TRegistry reg(platform::THive::CurrentUser);  // a new store
  // A separate connection sees committed data only, while reg also sees its own pending writes.
  TRegistry other(platform::THive::CurrentUser);
  const char* key = "Software\\NRV\\ClientUpdater\\3.2\\Updater";
  {
    TRegistry::TWriteTransaction tx(reg);
    reg.CreateKey(key);
    reg.WriteValue(key, "ServerUpdateKind", Dword(2));
    {
      TRegistry::TWriteTransaction inner(reg);  // joins the outer one
      reg.WriteValue(key, "Path", Text("/mnt/share"));
      inner.Commit();
    }
    reg.WriteValue(key, "ExPathes", Text("/a;/b"));
    EXPECT_EQ(reg.ReadValue(key, "Path")->Text, "/mnt/share");  // seen inside
    // The inner Commit has already run, yet nothing is visible here: only the outermost
    // transaction publishes the writes.
    EXPECT_FALSE(other.KeyExists(key));
    EXPECT_EQ(watch.AllFlushes(), 0);
    tx.Commit();
  }
  // One key and three values cost a single flush of the database file. Flushes of other store
  // files, such as the journal, are left out of this count.
  EXPECT_EQ(watch.DatabaseFlushes(), 1);
  EXPECT_EQ(other.ValueNames(key),
            (std::vector<std::string>{"ExPathes", "Path", "ServerUpdateKind"}));

  // Given up (no Commit): nothing of it stays, nothing is flushed.
  watch.Reset();
  {
    // Leaving the scope without Commit rolls back, so an exception thrown between the writes would
    // undo them in the same way.
    TRegistry::TWriteTransaction tx(reg);
    reg.WriteValue(key, "Path", Text("/elsewhere"));
    reg.DeleteValue(key, "ExPathes");
    reg.CreateKey("Software\\Gone");
  }
  EXPECT_EQ(watch.AllFlushes(), 0);
  EXPECT_EQ(other.ReadValue(key, "Path")->Text, "/mnt/share");
  EXPECT_TRUE(other.ValueExists(key, "ExPathes"));
  EXPECT_FALSE(other.KeyExists("Software\\Gone"));
  // The connection that made the abandoned writes must read the old value too, not something it
  // remembers from the transaction.
  EXPECT_EQ(reg.ReadValue(key, "Path")->Text, "/mnt/share");
}

// A write of a group that fails so that SQLite undoes the group's whole
// transaction by itself (an I/O error, a full disk, met as the first change
// of a page is journaled) loses the group: every later write of the group
// fails as well, instead of being committed one by one, and so does the
// commit; another connection never sees any part of it, and the store takes
// writes again once the group has ended.
TEST_F(RegistryTest, AGroupThatSQLiteUndoesByItselfLeavesNothingOfIt) {
  using testing_support::TStoreFileWatch;
  const char* key = "Software\\NRV\\ClientUpdater\\3.2\\Updater";
  struct Case {
    const char* What;
    int Error;
  } cases[] = {
      {"an I/O error", SQLITE_IOERR_WRITE},
      {"a full disk", SQLITE_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    {
      TRegistry reg(platform::THive::CurrentUser);
      // The second round meets the store the first one left, with Path at /mnt/after. Clearing it
      // gives both rounds the same old values.
      reg.DeleteKey("Software");
      reg.WriteValue(key, "Path", Text("/mnt/old"));
      reg.WriteValue(key, "UpdateKind", Dword(3));
    }
    TStoreFileWatch watch;
    TRegistry reg(platform::THive::CurrentUser);
    TRegistry other(platform::THive::CurrentUser);
    {
      TRegistry::TWriteTransaction tx(reg);
      reg.CreateKey("Software\\NRV\\New");  // the keys' page journaled
      // Only writes to the journal fail; its flushes and the database file still succeed. SQLite
      // must journal a page before changing it, so the failure hits the first change of a page not
      // yet journaled.
      watch.SetFault([&](TStoreFileWatch::TFileKind kind, bool flush) {
        return kind == TStoreFileWatch::Journal && !flush ? c.Error : SQLITE_OK;
      });
      // The values' page is the next to be journaled: the journal is full.
      EXPECT_THROW(reg.WriteValue(key, "UpdateKind", Dword(2)), platform::ERegistryStoreError);
      // From here the disk works again, so the refusals below come from the group being lost and
      // not from the injected error.
      watch.SetFault(nullptr);
      try {
        reg.WriteValue(key, "Path", Text("/mnt/new"));
        ADD_FAILURE() << "a later write of the group was stored";
      } catch (const platform::ERegistryStoreError& e) {
        EXPECT_NE(e.Message.find("the transaction was undone after a failed write"),
                  std::string::npos)
            << e.Message;
      }
      EXPECT_THROW(reg.WriteValue(key, "ExPathes", Text("/a;/b")), platform::ERegistryStoreError);
      // Read while the group is still open: a later write that had slipped through on its own
      // would already show here.
      EXPECT_EQ(other.ReadValue(key, "Path")->Text, "/mnt/old");
      EXPECT_FALSE(other.ValueExists(key, "ExPathes"));
      EXPECT_THROW(tx.Commit(), platform::ERegistryStoreError);
    }
    EXPECT_EQ(other.ReadValue(key, "Path")->Text, "/mnt/old");
    EXPECT_EQ(other.ReadValue(key, "UpdateKind")->Number, 3u);
    EXPECT_FALSE(other.ValueExists(key, "ExPathes"));
    EXPECT_FALSE(other.KeyExists("Software\\NRV\\New"));
    // The transaction object has gone out of scope, and the same connection must be usable again
    // without being reopened.
    reg.WriteValue(key, "Path", Text("/mnt/after"));
    EXPECT_EQ(other.ReadValue(key, "Path")->Text, "/mnt/after");
  }
}

// An operation that changes nothing neither writes to the store's files nor
// flushes them; a new store is not written before its first value.
TEST_F(RegistryTest, WhatChangesNothingWritesNothing) {
  namespace fs = std::filesystem;
  const char* key = "Software\\NRV\\Updater";
  // Used both to fill a store and to repeat the same writes on it. On the second run CopyKey meets
  // a target that is already identical, and that must not cause a write either.
  const auto fill = [&](TRegistry& reg) {
    reg.WriteValue(key, "UpdateKind", Dword(3));
    reg.WriteValue(key, "Path", Text("/mnt/share"));
    reg.WriteValue(key, "Blob", {TRegDataType::Binary, 0, {}, std::string("\0\1", 2)});
    reg.CopyKey("Software\\NRV", "Software\\Copy");
  };
  struct Case {
    const char* What;
    bool Filled;
    std::function<void(TRegistry&)> Act;
  } cases[] = {
      {"open and read a new store", false,
       [&](TRegistry& reg) {
         EXPECT_FALSE(reg.KeyExists(key));
         EXPECT_FALSE(reg.ReadValue(key, "Path"));
         EXPECT_TRUE(reg.SubKeys("").empty());
         EXPECT_FALSE(reg.DeleteValue(key, "Path"));
         EXPECT_FALSE(reg.DeleteKey(key));
         EXPECT_FALSE(reg.CopyKey(key, "Software\\Copy"));
       }},
      {"a new store's transaction that only reads", false,
       [&](TRegistry& reg) {
         // Asking for a write transaction and committing it must not be what writes to a new
         // store; a real change has to do that.
         TRegistry::TWriteTransaction tx(reg);
         EXPECT_FALSE(reg.ValueExists(key, "Path"));
         tx.Commit();
       }},
      {"the values written again as they are", true, fill},
      {"the values written again in a transaction", true,
       [&](TRegistry& reg) {
         TRegistry::TWriteTransaction tx(reg);
         fill(reg);
         tx.Commit();
       }},
      {"an existing key created", true, [&](TRegistry& reg) { reg.CreateKey(key); }},
      {"a missing value deleted", true,
       [&](TRegistry& reg) { EXPECT_FALSE(reg.DeleteValue(key, "None")); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A folder per case, store1, store2 and so on, keeps what one case stored from making
    // another's store look filled.
    const fs::path folder = Sandbox.Root / ("store" + std::to_string(++n));
    Sandbox.Set("CLIENTUPDATER_REGISTRY_DIR", folder.string());
    if (c.Filled) {
      TRegistry reg(platform::THive::CurrentUser);
      fill(reg);
    }
    const fs::path file = TRegistry::DatabasePath(platform::THive::CurrentUser);
    const std::string before = testing_support::ReadFile(file);
    // Started after the filling, whose flushes would otherwise be counted.
    testing_support::TStoreFileWatch watch;
    {
      // The inner scope closes the connection before the checks, so a write made on closing would
      // be noticed as well.
      TRegistry reg(platform::THive::CurrentUser);
      c.Act(reg);
    }
    EXPECT_EQ(watch.AllFlushes(), 0);
    // Compared inside EXPECT_TRUE, so a failure prints the message and not the binary content of
    // two database files.
    EXPECT_TRUE(testing_support::ReadFile(file) == before) << "the database file was written";
  }
}

// A process killed while it writes the store, at any point of its
// transaction, leaves a store that opens and holds either all the old values
// or all the new ones (the commit's journal undoes a half-written database).
TEST_F(RegistryTest, AProcessKilledWhileWritingLeavesTheOldValuesOrTheNew) {
  const char* key = "Software\\NRV\\Updater";
  // Until the journal is retired the commit is not complete, so both stops inside it expect the
  // old values, even the one where the new pages have already been written.
  enum TStop { BeforeCommit, AtFirstDatabaseWrite, AtDatabaseFlush, AfterCommit };
  struct Case {
    const char* What;
    TStop Stop;
    bool NewValues;
  } cases[] = {
      {"between the writes and the commit", BeforeCommit, false},
      {"in the commit, at the first write to the database", AtFirstDatabaseWrite, false},
      {"in the commit, written but not flushed", AtDatabaseFlush, false},
      {"after the commit", AfterCommit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    {
      TRegistry reg(platform::THive::CurrentUser);
      reg.DeleteKey("Software");
      for (const char* name : {"UpdateKind", "ServerUpdateKind"})
        reg.WriteValue(key, name, Dword(1));
      reg.WriteValue(key, "Path", Text("old"));
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Tells the test where it is, then waits for its end.
      const auto stopHere = [&] {
        (void)!write(ready[1], "s", 1);
        // Pausing in a loop keeps the child in place even if some signal is handled and pause
        // returns; only the kill ends it.
        for (;;) pause();
      };
      testing_support::TStoreFileWatch watch;
      TRegistry reg(platform::THive::CurrentUser);
      TRegistry::TWriteTransaction tx(reg);
      for (const char* name : {"UpdateKind", "ServerUpdateKind"})
        reg.WriteValue(key, name, Dword(2));
      reg.WriteValue(key, "Path", Text(std::string(20000, 'n')));  // spans several pages
      reg.CreateKey("Software\\NRV\\New");
      if (c.Stop == BeforeCommit) stopHere();
      // Set after the writes, so it acts on the commit. With AfterCommit neither branch matches,
      // the commit runs to its end and the child stops at the last stopHere.
      watch.SetAction([&](bool flush) {
        if (c.Stop == (flush ? AtDatabaseFlush : AtFirstDatabaseWrite)) stopHere();
      });
      tx.Commit();
      watch.SetAction(nullptr);
      stopHere();
    }
    // With the parent's copy of the write end closed, a child that dies early closes the pipe:
    // poll wakes at once, read returns 0 and stopped is false, with no ten-second wait.
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    const bool stopped = poll(&p, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    // SIGKILL cannot be handled, so no destructor gets to roll back. Killing and reaping come
    // before the assertion, so a failed one leaves no child behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(stopped) << "the child did not reach its stop";

    sqlite3* db = nullptr;
    // Plain SQLite opens the file first. Its first read finds the journal left by the killed
    // process and rolls it back, so the check judges the recovered database.
    ASSERT_EQ(sqlite3_open(TRegistry::DatabasePath(platform::THive::CurrentUser).c_str(), &db),
              SQLITE_OK);
    std::string check;
    // A sound database yields the single row "ok"; problems come as other rows, which are joined
    // here so that a failure shows them all.
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += values[0] ? values[0] : "";
          return 0;
        },
        &check, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(check, "ok");
    TRegistry reg(platform::THive::CurrentUser);
    const uint32_t kind = c.NewValues ? 2 : 1;
    EXPECT_EQ(reg.ReadValue(key, "UpdateKind")->Number, kind);
    EXPECT_EQ(reg.ReadValue(key, "ServerUpdateKind")->Number, kind);
    EXPECT_EQ(reg.ReadValue(key, "Path")->Text, c.NewValues ? std::string(20000, 'n') : "old");
    EXPECT_EQ(reg.KeyExists("Software\\NRV\\New"), c.NewValues);
    reg.WriteValue(key, "Path", Text("after"));  // and the store takes writes again
    EXPECT_EQ(reg.ReadValue(key, "Path")->Text, "after");
  }
}

// A store that cannot be used names the file at fault and what is wrong with
// it, and leaves the file as it was.
TEST_F(RegistryTest, AStoreThatCannotBeUsedNamesItsFileAndTheFault) {
  namespace fs = std::filesystem;
  const fs::path folder = Sandbox.Root / "config/ClientUpdater/registry";
  const fs::path file = folder / "HKEY_CURRENT_USER.db";
  struct Case {
    const char* What;
    std::function<void()> Break;
    fs::path AtFault;
    platform::TStoreFault Fault;
  } cases[] = {
      {"not a database", [&] { std::ofstream(file, std::ios::binary) << std::string(4096, 'x'); },
       file, platform::TStoreFault::Damaged},
      {"a folder in the file's place", [&] { fs::create_directories(file / "sub"); }, file,
       platform::TStoreFault::Other},
      {"a file in the folder's place",
       [&] { std::ofstream(folder.parent_path() / "registry") << "x"; }, folder,
       platform::TStoreFault::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Removes whatever the previous case put there, be it a folder with content or a plain file.
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    // The last case needs the name free, because a file cannot be created where a folder stands.
    if (std::string(c.What) != "a file in the folder's place") fs::create_directories(folder);
    c.Break();
    const std::string before = testing_support::ReadFile(c.AtFault);
    try {
      TRegistry reg(platform::THive::CurrentUser);
      // The lookup belongs inside the try: SQLite may open a file without reading it, so a damaged
      // one can go unnoticed until the first query.
      reg.KeyExists("Software");
      ADD_FAILURE() << "the store opened";
    } catch (const platform::ERegistryStoreError& e) {
      // The path named is the real obstacle: in the last case that is the folder's path, not the
      // database file that would lie in it.
      EXPECT_EQ(e.Path, c.AtFault.string());
      EXPECT_EQ(e.Fault, c.Fault);
      // rfind with position 0 matches at the start only, so this requires the message to begin
      // with the path at fault.
      EXPECT_EQ(e.Message.rfind("Registry store " + c.AtFault.string() + ": ", 0), 0u) << e.Message;
    }
    EXPECT_EQ(testing_support::ReadFile(c.AtFault), before);
  }
}

}  // namespace
