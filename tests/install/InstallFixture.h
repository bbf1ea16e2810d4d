// A temporary installation and share for the engine tests: private user
// folders, a test resource list, short retry pauses, helpers to write files
// with chosen times, and a digest of a tree.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "common/BootLog.h"
#include "install/ClientUpdateClasses.Engine.h"
#include "install/ClientUpdateClasses.Share.h"
#include "install/ClientUpdateClasses.Transaction.h"
#include "install/ClientUpdateUtils.h"
#include "install/UpdateRun.h"
#include "platform/FileOpsFaults.h"
#include "support/Sandbox.h"

namespace update_test {

namespace fs = std::filesystem;

inline const char* kTestResources =
    R"(<RESOURCELIST><RESOURCE>
  <RESOURCE NAME="INI" REQUIRED="0"><ITEM><ITEM PATH="*.INI"/></ITEM></RESOURCE>
  <RESOURCE NAME="UPDATER" REQUIRED="1"><ITEM><ITEM PATH="UPDATER.EXE"/></ITEM></RESOURCE>
  <RESOURCE NAME="CLIENT" REQUIRED="1"><ITEM>
    <ITEM PATH="DESKHOST.EXE"/><ITEM PATH="*.BPL"/><ITEM PATH="*.dll"/><ITEM PATH="lib\*.so"/>
  </ITEM></RESOURCE>
  <RESOURCE NAME="EXTRA" REQUIRED="1"><ITEM><ITEM PATH="*.bpl"/><ITEM PATH="CORE.BPL"/></ITEM></RESOURCE>
</RESOURCE></RESOURCELIST>)";

// The resources of the update driver's whole runs (crash campaign, shared
// installations): files in the folder, in a subfolder and in a new folder
// ("lib2").
inline const char* kDriverResources =
    R"(<RESOURCELIST><RESOURCE>
  <RESOURCE NAME="UPDATER" REQUIRED="1"><ITEM><ITEM PATH="UPDATER.EXE"/></ITEM></RESOURCE>
  <RESOURCE NAME="CLIENT" REQUIRED="1"><ITEM>
    <ITEM PATH="DESKHOST.EXE"/><ITEM PATH="*.BPL"/><ITEM PATH="*.dll"/><ITEM PATH="lib*\*.so"/>
  </ITEM></RESOURCE>
</RESOURCE></RESOURCELIST>)";

// The lines of digest AHave that AWant lacks ("+ ") and the reverse ("- ").
inline std::string DigestDiff(const std::string& AHave, const std::string& AWant) {
  const auto lines = [](const std::string& text) {
    std::set<std::string> set;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) set.insert(line);
    return set;
  };
  const std::set<std::string> have = lines(AHave), want = lines(AWant);
  std::string diff;
  for (const std::string& line : have)
    if (!want.count(line)) diff += "+ " + line + "\n";
  for (const std::string& line : want)
    if (!have.count(line)) diff += "- " + line + "\n";
  return diff;
}

// The resources the engine tests update.
inline const std::vector<std::string> kNames = {"CLIENT", "EXTRA"};

// A run with a share engine on it, begun (the installation's lock taken, an
// interrupted update finished) when it is made.
struct TShareRun {
  TShareRun(TUpdateRunSettings ASettings, const std::string& AResources, const std::string& AShare)
      : Run(std::move(ASettings)), Engine(Run, AResources, AShare) {
    Run.Begin();
  }
  TUpdateRun Run;
  TUpdateFromShare Engine;
};

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The programs a test starts (update_driver) wait as briefly.
    Sandbox.Set("CLIENTUPDATER_WAIT_STEP_MS", "10");
    Install = (Sandbox.Root / "inst").string();
    Share = (Sandbox.Root / "share").string();
    fs::create_directories(Install);
    fs::create_directories(Share);
    FSavedLogFolder = BootLogFolder;
  }
  void TearDown() override {
    BootLogFolder = FSavedLogFolder;
    platform::SetFileFaultHook({});
  }
  // What a run of AFolder (the installation when empty) is given here:
  // durable, without a window, with waits of 10 ms a step.
  TUpdateRunSettings RunSettings(const std::string& AFolder = {}) const {
    TUpdateRunSettings settings;
    settings.Installation = AFolder.empty() ? Install : AFolder;
    settings.Wait.StepMs = 10;
    return settings;
  }
  // A run of the installation (or AFolder), begun.
  std::unique_ptr<TUpdateRun> BegunRun(const std::string& AFolder = {}) const {
    auto run = std::make_unique<TUpdateRun>(RunSettings(AFolder));
    run->Begin();
    return run;
  }
  // A begun run of the installation (or AFolder) with an engine for the
  // share (Share unless given) and the test's resource list.
  std::unique_ptr<TShareRun> ShareRun(const std::string& AShare = {},
                                      const std::string& AFolder = {},
                                      TProgressSink AProgress = {}) const {
    TUpdateRunSettings settings = RunSettings(AFolder);
    settings.Progress = std::move(AProgress);
    return std::make_unique<TShareRun>(std::move(settings), Resources,
                                       AShare.empty() ? Share : AShare);
  }
  // One update run of the installation from the share, of the resources
  // kNames, with the progress window of AProgress.
  void ShareUpdate(TProgressSink AProgress = {}) {
    ShareRun({}, {}, std::move(AProgress))->Engine.Update(kNames);
  }
  // A share with the bridge library, a client, libraries in a subfolder, and
  // an installation one version behind with a file the share no longer has.
  void MakeWorld() {
    Put("share/orblink.dll", "bridge v2", 1700000100);
    Put("share/DeskHost.exe", "client v2", 1700000100);
    Put("share/core.bpl", "core v2", 1700000100);
    Put("share/same.bpl", "same", 1700000000);
    Put("share/lib/a.so", "lib a", 1700000100);
    Put("share/readme.txt", "not a resource", 1700000100);
    Put("inst/orblink.dll", "bridge v1", 1700000000);
    Put("inst/DESKHOST.EXE", "client v1", 1700000000);
    Put("inst/same.bpl", "same", 1700000000);
    Put("inst/old.bpl", "dropped", 1700000000);
    Put("inst/notes.txt", "mine", 1700000000);
    Put("inst/LIB/b.so", "lib b", 1700000000);
  }
  // Writes a file below the sandbox with the given content and whole-second time.
  std::string Put(const std::string& rel, const std::string& content, time_t mtime = 1700000000) {
    const fs::path p = Sandbox.Root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    const timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p.string();
  }
  std::string Read(const std::string& rel) { return testing_support::ReadFile(Sandbox.Root / rel); }
  bool Exists(const std::string& rel) { return fs::exists(Sandbox.Root / rel); }
  time_t MTime(const std::string& rel) {
    struct stat st;
    return stat((Sandbox.Root / rel).c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
  }
  // Every file below the folder but the ".~new" staging files and the
  // folder's lock file (which stays once made, empty), with its size, time
  // to the nanosecond, permission bits and checksum.
  std::string TreeDigest(const std::string& folder) {
    std::map<std::string, std::string> lines;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string path = e.path().string();
      if (!e.is_regular_file() || path.ends_with(kNewSuffix) ||
          e.path() == fs::path(folder) / kLockFileName)
        continue;
      struct stat st;
      stat(path.c_str(), &st);
      lines[path.substr(folder.size())] =
          std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
          std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_mode & 07777) + " " +
          std::to_string(FileCRC32(path));
    }
    std::string digest;
    for (const auto& [name, line] : lines) digest += name + " " + line + "\n";
    return digest;
  }

  // Copies a folder tree, keeping every file's mode and time (hard links
  // become copies). Its file operations pass the checkpoint.
  static void CopyTree(const std::string& from, const std::string& to) {
    fs::create_directories(to);
    for (const auto& e : fs::recursive_directory_iterator(from)) {
      const std::string rel = e.path().string().substr(from.size());
      if (e.is_directory())
        fs::create_directories(to + rel);
      else if (e.is_regular_file())
        platform::CopyFileKeepTime(e.path().string(), to + rel);
    }
  }

  testing_support::TSandbox Sandbox;
  std::string Install;
  std::string Share;
  // The resource list the engines of a test are made with.
  std::string Resources = kTestResources;

 private:
  std::string FSavedLogFolder;
};

}  // namespace update_test
