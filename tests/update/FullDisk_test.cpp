// An update onto a disk that is really too small: the installation is a
// small memory file system mounted in a mount namespace of its own (as root,
// with unshare), and update_driver runs each engine's update there. The run
// must end with the message that names the folder, what the update (or the
// part of a file) needs and what is free, and leave the old tree without a
// partial staged file: for a large file, and for many small files whose
// bytes would fit but whose allocation units do not. Where no file system can
// be mounted (no root, no namespaces), the test is skipped: the injected
// free space and ENOSPC of HostileServer_test and UpdateFromShare_test
// cover the same paths.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <regex>

#include "install/InstallFixture.h"
#include "support/AppServerRoot.h"

namespace {

using namespace update_test;

// A new tree that the installation's file system cannot hold.
struct TFullDiskWorld {
  const char* name;
  const char* diskSize;                                    // the old tree fits
  std::vector<std::pair<std::string, std::string>> files;  // of the share
};

std::vector<TFullDiskWorld> Worlds() {
  TFullDiskWorld small{"600 files of one byte on 1 MB", "1m", {}};
  for (int i = 0; i < 600; ++i) small.files.emplace_back("s" + std::to_string(i) + ".bpl", "s");
  return {{"a file of 400000 bytes on 256 KB", "256k", {{"Core.bpl", std::string(400000, 'c')}}},
          small};
}

// Single quotes around a path for the shell.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class FullDiskTest : public InstallFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  // Runs the script in a private mount namespace; its exit status.
  static int InNamespace(const std::string& script) {
    const std::string command =
        "unshare --mount --propagation private sh -c " + Quoted(script) + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // True when a memory file system can be mounted here.
  bool CanMount() {
    fs::create_directories(Sandbox.Root / "probe");
    return InNamespace("mount -t tmpfs -o size=64k none " +
                       Quoted((Sandbox.Root / "probe").string())) == 0;
  }
  // The source of the engine's new tree: the shared folder, or the reference
  // server over it.
  std::string Source() {
    if (GetParam() == "share") return Share;
    Put("server/resources.xml", kTestResources);
    Server = std::make_unique<testing_support::TAppServerRoot>(
        Sandbox.Root / "server", "[server]\nreference=" + Share +
                                     "\n[update]\nclient_resource_description=@resources.xml\n");
    return Server->Server->Url();
  }

  void RunOnFullDisk(const std::string& ADiskSize, const std::string& ASource);

  std::unique_ptr<testing_support::TAppServerRoot> Server;
};

INSTANTIATE_TEST_SUITE_P(Engines, FullDiskTest, ::testing::Values("share", "server"),
                         [](const auto& AInfo) { return AInfo.param; });

TEST_P(FullDiskTest, AnUpdateTheDiskCannotHoldSaysSoAndLeavesTheOldTree) {
  if (!CanMount()) GTEST_SKIP() << "no memory file system can be mounted here";
  const std::string source = Source();
  for (const TFullDiskWorld& world : Worlds()) {
    SCOPED_TRACE(world.name);
    for (const char* folder : {"share", "old", "after"}) fs::remove_all(Sandbox.Root / folder);
    Put("share/orblink.dll", "bridge v2", 1700000100);
    Put("share/DeskHost.exe", "client v2", 1700000100);
    Put("share/new.bpl", "new", 1700000100);
    for (const auto& [name, content] : world.files) Put("share/" + name, content, 1700000100);
    Put("old/DeskHost.exe", "client v1");
    Put("old/Core.bpl", "core v1");
    Put("old/gone.bpl", "dropped");
    RunOnFullDisk(world.diskSize, source);
  }
}

// Runs the update on a memory file system of the size holding the old tree,
// and checks what it told and left.
void FullDiskTest::RunOnFullDisk(const std::string& ADiskSize, const std::string& ASource) {
  const std::string old = (Sandbox.Root / "old").string();
  const std::string after = (Sandbox.Root / "after").string();
  const std::string output = (Sandbox.Root / "driver.txt").string();
  fs::create_directories(after);
  const std::string script =
      "set -e; mount -t tmpfs -o size=" + ADiskSize + " none " + Quoted(Install) + "; cp -a " +
      Quoted(old + "/.") + " " + Quoted(Install) + "; " +
      Quoted(std::string(BIN_DIR) + "/update_driver") + " update " + GetParam() + " " +
      Quoted(Install) + " " + Quoted(ASource) + " >" + Quoted(output) + " 2>&1 || true; cp -a " +
      Quoted(Install + "/.") + " " + Quoted(after);
  Sandbox.Set("UPDATE_DRIVER_RESOURCES", kTestResources);
  ASSERT_EQ(InNamespace(script), 0);
  const std::string printed = testing_support::ReadFile(output);
  EXPECT_TRUE(std::regex_search(
      printed, std::regex("error: Недостаточно места на диске в папке " + Install +
                          ": (обновлению|части файла [^ ]+) нужно [0-9]+ байт, свободно [0-9]+ "
                          "байт\n")))
      << printed;
  EXPECT_EQ(TreeDigest(after), TreeDigest(old));
  // No partial staged file stays; one that another file in flight completed
  // may, for a later run to take.
  for (const auto& e : fs::recursive_directory_iterator(after)) {
    std::string name = e.path().filename().string();
    if (!name.ends_with(kNewSuffix)) continue;
    name.resize(name.size() - std::string(kNewSuffix).size());
    if (name == "_ORBLINK.DLL") name = "orblink.dll";
    EXPECT_EQ(testing_support::ReadFile(e.path()), Read("share/" + name)) << e.path();
  }
}

}  // namespace
