// The real program over CORBA with SSL: the certificate provider named by
// the settings is a component library the program finds through the
// registry store, once a registration command has registered it there.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>

#include "ProgramWorld.h"
#include "platform/Registry.h"

namespace {

using namespace program_test;

const std::string kProviderClass = "{3F6B2C1A-8E4D-4B7A-9C2E-5D1F0A6B7C84}";

// Runs the command with its output kept in AOutput; the exit status.
int RunCommand(const std::string& ACommand, std::string& AOutput) {
  AOutput.clear();
  FILE* pipe = popen((ACommand + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) AOutput.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const fs::path& APath) { return "'" + APath.string() + "'"; }

// The (default) value of the key in the user's store; "" when missing.
std::string Registered(const std::string& AKey) {
  platform::TRegistry registry(platform::THive::CurrentUser);
  const auto value = registry.ReadValue("Software\\Classes\\" + AKey, "");
  return value ? value->Text : "";
}

// An administrator sees the update fail for the unregistered provider,
// registers it with the command, and the next update goes over SSL.
TEST(CorbaSslProgram, AnUpdateNeedsTheProviderRegisteredAndThenCompletesOverSsl) {
  TProgramWorld W("CORBA");
  W.ServeCorbaOverSsl();
  W.Put(W.ExitFile(), "");  // the client started again ends at once

  EXPECT_EQ(W.RunUpdater({"/UPDATEMODE", "/UPDATEKIND:2"}), 0) << W.StdErr;
  EXPECT_NE(W.StdErr.find("Не удалось подключиться к серверу приложения.\n\n"
                          "Класс CertStore.CertificateProvider не зарегистрирован."),
            std::string::npos)
      << W.StdErr;
  EXPECT_EQ(W.Read(W.Install / "Core.bpl"), "old core");
  EXPECT_TRUE(W.FServer->Server->Log().empty()) << "nothing reached the server";
  EXPECT_FALSE(fs::exists(W.ArgsFile())) << "no client is started";

  std::string output;
  const fs::path provider = W.Install / "certstore.dll";
  ASSERT_EQ(RunCommand(Quoted(fs::path(BIN_DIR) / "regsvr") + " " + Quoted(provider), output), 0)
      << output;
  EXPECT_EQ(output, "registered " + provider.string() + "\n");

  EXPECT_EQ(W.RunUpdater({"/UPDATEMODE", "/UPDATEKIND:2"}), 0) << W.StdErr;
  const std::string log = W.Log();
  EXPECT_TRUE(W.InstallationEqualsReference()) << log;
  EXPECT_FALSE(fs::exists(W.Install / "lib" / "gone.so"));
  EXPECT_EQ(W.StdErr.find("Ошибка"), std::string::npos) << W.StdErr;
  std::set<std::string> paths;
  std::vector<std::string> actions;
  for (const auto& request : W.FServer->Server->Log()) {
    paths.insert(request.at("path"));
    if (request.count("action")) actions.push_back(request.at("action"));
  }
  EXPECT_EQ(paths, std::set<std::string>{"corba/TransactEngine"});
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions.front(), "check_sessions_count");
  EXPECT_EQ(actions.back(), "logout");
  ASSERT_TRUE(WaitFor([&] { return !ReadArgRecords(W.ArgsFile()).empty(); }, 20000));
  EXPECT_EQ(ReadArgRecords(W.ArgsFile())[0].back(), "/AFTERUPDATE");
}

// Both commands that register a library, the system's tool and the main
// client's switch, write the provider's class for its file and take it away.
TEST(CorbaSslProgram, TheRegistrationCommandsRegisterAndUnregisterTheProvider) {
  testing_support::TSandbox sandbox;
  const fs::path folder = sandbox.Root / "client folder";
  fs::create_directories(folder);
  fs::copy_file(fs::path(BIN_DIR) / "certstore.dll", folder / "certstore.dll");
  const std::string library = fs::canonical(folder / "certstore.dll").string();
  const std::string regsvr = Quoted(fs::path(BIN_DIR) / "regsvr");
  const std::string deskhost = Quoted(fs::path(BIN_DIR) / "DeskHost.exe");
  const struct {
    std::string Register, Unregister, Said;
  } commands[] = {
      {regsvr + " " + Quoted(library), regsvr + " /u " + Quoted(library), "registered " + library},
      // a relative path is the current folder's
      {"cd " + Quoted(folder) + " && " + regsvr + " certstore.dll",
       "cd " + Quoted(folder) + " && " + regsvr + " /U ./certstore.dll", "registered " + library},
      {deskhost + " /REGSERVER:" + Quoted(library), deskhost + " /UNREGSERVER:" + Quoted(library),
       "registered " + library},
  };
  for (const auto& c : commands) {
    std::string output;
    ASSERT_EQ(RunCommand(c.Register, output), 0) << c.Register << ": " << output;
    EXPECT_EQ(output, c.Said + "\n") << c.Register;
    EXPECT_EQ(Registered("CertStore.CertificateProvider\\CLSID"), kProviderClass) << c.Register;
    EXPECT_EQ(Registered("CLSID\\" + kProviderClass + "\\InprocServer32"), library) << c.Register;
    ASSERT_EQ(RunCommand(c.Unregister, output), 0) << c.Unregister << ": " << output;
    EXPECT_EQ(Registered("CertStore.CertificateProvider\\CLSID"), "") << c.Unregister;
    EXPECT_EQ(Registered("CLSID\\" + kProviderClass + "\\InprocServer32"), "") << c.Unregister;
  }
}

// The tool says what keeps a library from being registered.
TEST(CorbaSslProgram, TheRegistrationToolSaysWhyALibraryCannotBeRegistered) {
  testing_support::TSandbox sandbox;
  const std::string regsvr = Quoted(fs::path(BIN_DIR) / "regsvr");
  const fs::path missing = sandbox.Root / "missing.dll";
  const fs::path plain = sandbox.Root / "orblink.dll";
  fs::copy_file(fs::path(BIN_DIR) / "orblink.dll", plain);
  const struct {
    std::string Arguments;
    int Status;
    std::string Said;
  } cases[] = {
      {Quoted(missing), 1, "regsvr: Cannot load library \"" + missing.string() + "\": "},
      {Quoted(plain), 1,
       "regsvr: " + plain.string() + " has no registration entry point (DllRegisterServer)\n"},
      {"/u " + Quoted(plain), 1,
       "regsvr: " + plain.string() + " has no registration entry point (DllUnregisterServer)\n"},
      {"", 2, "usage: regsvr [/U] LIBRARY\n"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(RunCommand(regsvr + " " + c.Arguments, output), c.Status)
        << c.Arguments << ": " << output;
    EXPECT_EQ(output.rfind(c.Said, 0), 0u) << c.Arguments << ": " << output;
  }
  EXPECT_FALSE(fs::exists(platform::TRegistry::DatabasePath(platform::THive::CurrentUser)))
      << "nothing was registered";
}

}  // namespace
