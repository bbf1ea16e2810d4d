// The Debian package of a client installation, made by CPack from this
// build: lintian accepts it, it names the libraries its programs need and
// nothing of the stand-ins, and unpacked into a private root it updates
// itself from the reference server as an administrator would run it after
// setting the server's address, after which the main client that the update
// brought registers the packaged plug-in. Its manual page and menu entry
// pass their tools.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/AppServerRoot.h"
#include "support/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;

// A shell command's exit code and what it printed (both streams).
struct TOutcome {
  int Code = -1;
  std::string Output;
};
TOutcome Shell(const std::string& command, const fs::path& scratch) {
  const fs::path out = scratch / "command.out";
  const int status = std::system((command + " >'" + out.string() + "' 2>&1 </dev/null").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out)};
}

void Put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

const char* kResources =
    R"(<RESOURCELIST CAPTION="Список ресурсов"><RESOURCE>)"
    R"(<RESOURCE NAME="UPDATER" CAPTION="Обновление" REQUIRED="1"><ITEM><ITEM PATH="UPDATER.EXE"/></ITEM></RESOURCE>)"
    R"(<RESOURCE NAME="CLIENT" CAPTION="Клиент" REQUIRED="1"><ITEM><ITEM PATH="DESKHOST.EXE"/>)"
    R"(<ITEM PATH="*.BPL"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>)";

class PackageTest : public ::testing::Test {
 protected:
  // Makes the package once for the suite (it takes seconds).
  static void SetUpTestSuite() {
    Scratch = new testing_support::TSandbox;
    const fs::path out = Scratch->Root / "package";
    // gzip instead of the package script's xz: the same package, made faster.
    const TOutcome made = Shell("cpack --config '" PACKAGE_CONFIG "' -B '" + out.string() +
                                    "' -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip",
                                Scratch->Root);
    ASSERT_EQ(made.Code, 0) << made.Output;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == ".deb") Deb = new fs::path(entry.path());
    ASSERT_NE(Deb, nullptr) << made.Output;
  }
  static void TearDownTestSuite() {
    delete Deb;
    Deb = nullptr;
    delete Scratch;
    Scratch = nullptr;
  }
  void SetUp() override {
    if (!Deb) GTEST_SKIP() << "the package was not made (see the first failure)";
  }
  TOutcome Run(const std::string& command) const { return Shell(command, FSandbox.Root); }
  static std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

  static testing_support::TSandbox* Scratch;
  static fs::path* Deb;
  testing_support::TSandbox FSandbox;
};
testing_support::TSandbox* PackageTest::Scratch = nullptr;
fs::path* PackageTest::Deb = nullptr;

// lintian finds no error; dpkg-shlibdeps named the libraries the programs
// link; none of the stand-ins of the main client, the bridge or the server
// is in the package.
TEST_F(PackageTest, LintianAcceptsItAndItHoldsOnlyTheClientInstallation) {
  const TOutcome lintian = Run("lintian --allow-root --fail-on error " + Quote(*Deb));
  EXPECT_EQ(lintian.Code, 0) << lintian.Output;
  EXPECT_EQ(lintian.Output.find("\nE: "), std::string::npos) << lintian.Output;

  const TOutcome depends = Run("dpkg-deb -f " + Quote(*Deb) + " Depends");
  ASSERT_EQ(depends.Code, 0) << depends.Output;
  for (const char* library : {"libc6", "libqt6widgets6", "libcurl4", "libsqlite3-0", "adduser"})
    EXPECT_NE(depends.Output.find(library), std::string::npos) << depends.Output;

  const TOutcome contents = Run("dpkg-deb -c " + Quote(*Deb));
  ASSERT_EQ(contents.Code, 0) << contents.Output;
  for (const char* name :
       {"/var/lib/clientupdater/client/updater.exe", "/var/lib/clientupdater/client/Payment.dll",
        "/etc/clientupdater/Vsk2Clnt.ini", "/usr/share/man/man1/updater.exe.1.gz",
        "/usr/share/applications/clientupdater.desktop"})
    EXPECT_NE(contents.Output.find(std::string(".") + name), std::string::npos) << name;
  for (const char* standIn : {"DeskHost", "orblink", "ClientFw", "appserver", "CertStore"})
    EXPECT_EQ(contents.Output.find(standIn), std::string::npos) << standIn << contents.Output;
}

// Unpacked, with the server's address written into the example settings the
// package holds, the installation updates itself from the reference server:
// the main client and its framework arrive, the updater keeps the packaged
// copy of itself, the run is recorded as done, and the client that came
// registers the packaged plug-in.
TEST_F(PackageTest, TheUnpackedInstallationUpdatesItselfAndRegistersThePlugIn) {
  const fs::path root = FSandbox.Root / "root";
  const TOutcome unpacked = Run("dpkg-deb -x " + Quote(*Deb) + " " + Quote(root));
  ASSERT_EQ(unpacked.Code, 0) << unpacked.Output;
  const fs::path inst = root / "var/lib/clientupdater/client";
  EXPECT_EQ(fs::read_symlink(root / "usr/bin/updater.exe"),
            "/var/lib/clientupdater/client/updater.exe");
  EXPECT_EQ(fs::read_symlink(inst / "Vsk2Clnt.ini"), "/etc/clientupdater/Vsk2Clnt.ini");
  const std::string example = ReadFile(root / "etc/clientupdater/Vsk2Clnt.ini");
  ASSERT_NE(example.find("\nURL=\n"), std::string::npos) << example;

  const fs::path server = FSandbox.Root / "server", reference = server / "reference";
  Put(server / "resources.xml", kResources);
  Put(reference / "updater.exe", "a newer updater, which a run never installs over itself");
  Put(reference / "Core.bpl", "core package, edition 2");
  fs::create_directories(reference);
  for (const char* name : {"DeskHost.exe", "ClientFw.bpl"})
    fs::copy_file(fs::path(BIN_DIR) / name, reference / name);
  testing_support::TAppServerRoot appServer(
      server, "[update]\nclient_resource_description=@resources.xml\n");
  // What the administrator does: the address of the server in the settings.
  std::string settings = example;
  settings.replace(settings.find("\nURL=\n"), 6, "\nURL=" + appServer.Server->Url() + "\n");
  fs::remove(inst / "Vsk2Clnt.ini");
  Put(inst / "Vsk2Clnt.ini", settings);

  const std::string packaged = ReadFile(inst / "updater.exe");
  Put(FSandbox.Root / "exit", "");  // the client started again ends at once
  FSandbox.Set("DESKHOST_EXIT_FILE", (FSandbox.Root / "exit").string());
  FSandbox.Set("DESKHOST_ARGS_FILE", (FSandbox.Root / "client-args").string());
  FSandbox.Set("CLIENTUPDATER_WAIT_STEP_MS", "20");
  FSandbox.Set("CLIENTUPDATER_REGISTRY_DIR", (FSandbox.Root / "registry").string());
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) FSandbox.Unset(name);
  const TOutcome update = Run(Quote(inst / "updater.exe") + " /UPDATEMODE /UPDATEKIND:2");
  const std::string log = ReadFile(FSandbox.Root / "data/ClientUpdater/ClientLog/VskBoot.log");
  ASSERT_EQ(update.Code, 0) << update.Output << log;
  for (const char* name : {"DeskHost.exe", "ClientFw.bpl", "Core.bpl"})
    EXPECT_EQ(ReadFile(inst / name), ReadFile(reference / name)) << name << log;
  EXPECT_EQ(ReadFile(inst / "updater.exe"), packaged);
  const TOutcome record =
      Run("jq -rR 'fromjson? | .result' " +
          Quote(FSandbox.Root / "data/ClientUpdater/ClientLog/UpdateRuns.jsonl"));
  EXPECT_EQ(record.Output, "done\n") << log;

  const TOutcome registered = Run(Quote(inst / "DeskHost.exe") + " " +
                                  Quote("/REGSERVER:" + (inst / "Payment.dll").string()));
  EXPECT_EQ(registered.Code, 0) << registered.Output;
  EXPECT_NE(registered.Output.find("registered " + (inst / "Payment.dll").string()),
            std::string::npos)
      << registered.Output;
}

// man shows the page without a warning, in Russian, with its sections; the
// menu entry validates and starts the program the package installs.
TEST_F(PackageTest, TheManualPageShowsAndTheMenuEntryValidates) {
  const fs::path root = FSandbox.Root / "root";
  ASSERT_EQ(Run("dpkg-deb -x " + Quote(*Deb) + " " + Quote(root)).Code, 0);
  const TOutcome page = Run("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l " +
                            Quote(root / "usr/share/man/man1/updater.exe.1.gz") + " 2>&1");
  EXPECT_EQ(page.Code, 0) << page.Output;
  for (const char* part :
       {"UPDATER.EXE(1)", "КЛЮЧИ", "НАСТРОЙКИ Vsk2Clnt.ini", "ФАЙЛЫ", "ОКРУЖЕНИЕ", "КОД ЗАВЕРШЕНИЯ",
        "ПРИМЕРЫ", "StallTimeout", "/var/lib/clientupdater/client"})
    EXPECT_NE(page.Output.find(part), std::string::npos) << part << page.Output;
  EXPECT_EQ(page.Output.find("warning"), std::string::npos) << page.Output;

  const fs::path entry = root / "usr/share/applications/clientupdater.desktop";
  const TOutcome valid = Run("desktop-file-validate " + Quote(entry));
  EXPECT_EQ(valid.Code, 0) << valid.Output;
  EXPECT_EQ(valid.Output, "");
  std::smatch exec;
  const std::string text = ReadFile(entry);
  ASSERT_TRUE(std::regex_search(text, exec, std::regex("\nExec=([^ \n]+)")));
  EXPECT_TRUE(fs::is_symlink(root / "usr/bin" / exec[1].str())) << exec[1];
}

}  // namespace
