// What the engine offers other programs of the installation: the command
// line of an updater started for a source, and its start; and the engine
// base over the default resource list of the updater's parameters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "common/KsParamStr.h"
#include "install/ClientUpdateClasses.Share.h"
#include "install/InstallFixture.h"
#include "install/UpdateRun.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"
#include "support/Guards.h"
#include "update/ClientUpdateClasses.StartUpdater.h"
#include "update/Updater_Params.h"

namespace {

using namespace update_test;

class StartUpdaterTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    TUpdaterParams::Init();
  }
  void TearDown() override {
    TUpdaterParams::Free();
    InstallFixture::TearDown();
  }
};

// The base with what every source supplies left empty.
class TBareEngine : public TUpdateEngine {
 public:
  using TUpdateEngine::TUpdateEngine;
  bool HasChanges() override { return false; }

 protected:
  TUpdatePlan PrepareUpdate(const std::vector<std::string>&) override { return {}; }
  void StageChanges(TUpdaterTransaction&, const std::shared_ptr<IProgressWindow>&) override {}
};

TEST_F(StartUpdaterTest, TheDefaultResourceListGivesTheClientsMasks) {
  TUpdateRun run(RunSettings());
  TBareEngine defaults(run, TUpdaterParams::Instance().ResData);
  EXPECT_EQ(defaults.GetResourceNames(), (std::vector<std::string>{"UPDATER", "CLIENT"}));
  EXPECT_EQ(defaults.GetResourceMasks({"CLIENT"}),
            (std::vector<std::string>{"DESKHOST.EXE", "*.OCX", "KILLCACHE.BAT", "*.BPL"}));
}

TEST_F(StartUpdaterTest, UpdaterCommandLineForAnotherProgram) {
  testing_support::TRestore<TParamList> params(ParamList());
  ParamList() = TParamList();
  TUpdateRun run(RunSettings());
  TUpdateFromShare share(run, Resources, "//srv/share dir/");
  EXPECT_EQ(share.UpdatePath(), "//srv/share dir");
  EXPECT_EQ(UpdaterParamsText(false, share.GetEngineParams()),
            "/ROOTPROCESS:" + std::to_string(platform::CurrentProcessId()) +
                " /UPDATEMODE \"/UPDATESHAREPATH://srv/share dir\" /UPDATEKIND:3");
  TUpdaterParams::Instance().isTakedServer = true;
  TUpdaterParams::Instance().SetServerUpdateKind(2);
  EXPECT_EQ(UpdaterParamsText(true, ""),
            "/ROOTPROCESS:" + std::to_string(platform::CurrentProcessId()) + " /UPDATEKIND:2");
}

// A program of an installation (update_driver, copied there) starts the
// installation's "updater.exe" (a script that writes down its arguments)
// with its own switches and the update's: each item arrives as one argument.
TEST_F(StartUpdaterTest, AnotherProgramStartsTheInstallationsUpdater) {
  const fs::path client = Sandbox.Root / "client";
  fs::create_directories(client);
  fs::copy_file(std::string(BIN_DIR) + "/update_driver", client / "update_driver");
  const fs::path args = Sandbox.Root / "started.txt";
  Put("client/updater.exe", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + ".part'\n" +
                                "mv '" + args.string() + ".part' '" + args.string() + "'\n");
  chmod((client / "updater.exe").c_str(), 0755);
  for (const bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "interactive" : "unattended");
    fs::remove(args);
    // As the share engine gives them (GetEngineParams): quoted for the blank.
    Sandbox.Set("UPDATE_DRIVER_ENGINE_PARAMS",
                TParamList({"/UPDATESHAREPATH://srv/share dir"}).ParamsText());
    Sandbox.Set("UPDATE_DRIVER_INTERACTIVE", interactive ? "1" : "0");
    testing_support::TChildProcess caller(
        {(client / "update_driver").string(), "start-updater", "/PREFIX:ws1"});
    const std::string pid = std::to_string(caller.Pid());
    EXPECT_EQ(caller.ReadLine(), "started");
    for (int i = 0; i < 1000 && !fs::exists(args); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> expected = {"start-updater", "/PREFIX:ws1", "/ROOTPROCESS:" + pid};
    if (!interactive) expected.push_back("/UPDATEMODE");
    expected.push_back("/UPDATESHAREPATH://srv/share dir");
    expected.push_back("/UPDATEKIND:3");
    std::string lines;
    for (const std::string& item : expected) lines += item + "\n";
    EXPECT_EQ(Read("started.txt"), lines);
  }
}

}  // namespace
