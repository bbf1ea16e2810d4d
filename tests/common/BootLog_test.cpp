#include "common/BootLog.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/VarsInit.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/FileOpsFaults.h"
#include "platform/Presenter.h"
#include "support/Guards.h"
#include "support/Sandbox.h"

using testing_support::ReadFile;
namespace fs = std::filesystem;

namespace {

class BootLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientIdentity = TClientIdentity();
    BootLogFolder.clear();
  }
  fs::path LogFolder() const { return FSandbox.Root / "data" / "ClientUpdater" / "ClientLog"; }
  testing_support::TRestore<TClientIdentity> FIdentity{ClientIdentity};
  testing_support::TRestore<std::string> FFolder{BootLogFolder};
  testing_support::TRestore<std::string> FTitle{ApplicationTitle};
  testing_support::TSandbox FSandbox;
};

TEST_F(BootLogTest, FirstRunCreatesFolderAndFile) {
  InitBootLogFolder();
  EXPECT_EQ(BootLogFolder, LogFolder().string() + "/");
  EXPECT_TRUE(fs::is_directory(LogFolder()));
  BootLog("Updater is starting..");
  BootLog("second");
  std::string text = ReadFile(LogFolder() / "VskBoot.log");
  std::regex line(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d Updater is starting\.\.\r\n)"
                  R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d second\r\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(BootLogTest, LinesAppendFromRunToRunUnlessTruncated) {
  InitBootLogFolder();
  BootLog("one");
  BootLog("two");
  EXPECT_NE(ReadFile(LogFolder() / "VskBoot.log").find("one"), std::string::npos);
  BootLog("fresh", true);
  std::string text = ReadFile(LogFolder() / "VskBoot.log");
  EXPECT_EQ(text.find("one"), std::string::npos);
  EXPECT_NE(text.find("fresh"), std::string::npos);
}

TEST_F(BootLogTest, SuffixSendsLinesToTheirOwnFile) {
  InitBootLogFolder();
  BootLog("before");
  ClientIdentity.LogSuffix = "TEST";
  BootLog("after");
  EXPECT_EQ(ReadFile(LogFolder() / "VskBoot.log").find("after"), std::string::npos);
  EXPECT_NE(ReadFile(LogFolder() / "VskBoot_TEST.log").find("after"), std::string::npos);
}

TEST_F(BootLogTest, EmbeddedLineBreaksAndForeignCharacters) {
  InitBootLogFolder();
  BootLog("first\r\nsecond");
  BootLog("Ошибка 日本");
  std::string text = ReadFile(LogFolder() / "VskBoot.log");
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(:\d\d first\r\nsecond\r\n)"))) << text;
  // The text goes out in the locale's character set, with its replacement
  // characters for what it cannot hold.
  EXPECT_NE(text.find(platform::Utf8ToLocale("Ошибка 日本") + "\r\n"), std::string::npos);
}

// Whatever goes wrong with the file, the caller goes on and loses one line.
TEST_F(BootLogTest, NeverFailsItsCaller) {
  InitBootLogFolder();
  fs::path log = LogFolder() / "VskBoot.log";

  fs::create_directory(log);  // something that is no file stands in its place
  EXPECT_NO_THROW(BootLog("lost"));
  fs::remove(log);

  fs::create_symlink("/dev/full", log);  // a full disk
  EXPECT_NO_THROW(BootLog("lost"));
  fs::remove(log);

  if (geteuid() != 0) {  // permissions do not bind the superuser
    std::ofstream(log) << "kept\r\n";
    fs::permissions(log, fs::perms::owner_read);
    EXPECT_NO_THROW(BootLog("lost"));
    EXPECT_EQ(ReadFile(log), "kept\r\n");
    fs::permissions(log, fs::perms::owner_all);
    fs::remove(log);
  }

  fs::remove_all(LogFolder());  // the folder vanished
  EXPECT_NO_THROW(BootLog("lost"));
  EXPECT_FALSE(fs::exists(log));

  ClientIdentity.LogSuffix = "A/B";  // a suffix that points into no folder
  EXPECT_NO_THROW(BootLog("lost"));

  BootLogFolder.clear();  // never initialised
  EXPECT_NO_THROW(BootLog("lost"));
}

TEST_F(BootLogTest, UserDataFolderFailureIsAnOSError) {
  // The data folder's parent is a file: the folder can be neither found nor made.
  std::ofstream(FSandbox.Root / "blocker") << "x";
  FSandbox.Set("XDG_DATA_HOME", (FSandbox.Root / "blocker" / "data").string());
  EXPECT_THROW(GetUserDataFolder(), platform::EOSError);
  EXPECT_THROW(InitBootLogFolder(), platform::EOSError);
}

TEST_F(BootLogTest, ShowAppMessageUsesTheApplicationTitle) {
  auto scripted = std::make_shared<platform::TScriptedPresenter>();
  scripted->QueueAnswer(platform::IDRETRY);
  testing_support::TPresenterGuard presenter(scripted);
  ApplicationTitle = "Обновление клиентской части";
  EXPECT_EQ(ShowAppMessage("Нет связи", platform::MB_RETRYCANCEL | platform::MB_ICONERROR),
            platform::IDRETRY);
  auto shown = scripted->Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Caption, "Обновление клиентской части");
  EXPECT_EQ(shown[0].Text, "Нет связи");
  EXPECT_EQ(shown[0].Flags, platform::MB_RETRYCANCEL | platform::MB_ICONERROR);
}

// The log's file access passes the file-operation checkpoint, so its failures
// can be injected like any other; each one loses the line and nothing else.
TEST_F(BootLogTest, ItsFileAccessCanBeMadeToFail) {
  InitBootLogFolder();
  const std::string log = (LogFolder() / "VskBoot.log").string();
  struct TRestoreHook {
    ~TRestoreHook() { platform::SetFileFaultHook({}); }
  } restore;
  for (const platform::TFileOp failing : {platform::TFileOp::Create, platform::TFileOp::Write}) {
    std::vector<platform::TFileOp> seen;
    platform::SetFileFaultHook([&](platform::TFileOp op, const std::string& path) {
      if (path != log) return 0;
      seen.push_back(op);
      return op == failing ? EIO : 0;
    });
    EXPECT_NO_THROW(BootLog("lost"));
    EXPECT_FALSE(seen.empty());
  }
  platform::SetFileFaultHook({});
  BootLog("kept");
  const std::string text = ReadFile(log);
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("kept"), std::string::npos);

  // The folder is made through the checkpoint too: a folder that cannot be
  // made is not reported, and the lines are lost.
  fs::remove_all(LogFolder());
  platform::SetFileFaultHook([](platform::TFileOp op, const std::string&) {
    return op == platform::TFileOp::MkDir ? EACCES : 0;
  });
  EXPECT_NO_THROW(InitBootLogFolder());
  EXPECT_FALSE(fs::exists(LogFolder()));
}

}  // namespace
