/*
 * Covers reading version data from program files, converting between date-time values and ISO
 * text, the developer switch taken from the environment, and the conversion of variants to
 * integers. The version tests work on a private copy of a system program, which a helper process
 * stamps with a version before TFileVersionInfo reads it back. The date tests check each direction
 * on its own and then both together as a round trip.
 */
#include "common/NSysUtils.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/Guards.h"

// POSIX leaves the declaration of environ to the program; it is passed on so that the child
// process inherits this environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::EConvertError;
using platform::EncodeDate;
using platform::EncodeTime;
using platform::Variant;

// Runs verstamp on the file; true when it succeeded.
bool Stamp(const std::string& file, const std::string& version, const std::string& description) {
  std::vector<std::string> args = {VERSTAMP_PATH, file, version, description};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must be complete before this loop and stay
  // unchanged until the process has been spawned.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int status = 0;
  // The order matters: pid is set only by a successful spawn and status only by a successful wait.
  // A child ended by a signal counts as a failure, since WIFEXITED is then false.
  return posix_spawn(&pid, VERSTAMP_PATH, nullptr, nullptr, argv.data(), environ) == 0 &&
         waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class FileVersionInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nsysutils.XXXXXX").string();
    // mkdtemp writes the generated name over the X characters in place, so afterwards pattern
    // holds the real path of the folder.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    FProgram = (FDir / "DeskHost.exe").string();
    // Stamping alters the file, so it is done on a copy. The copy has no version data until a test
    // stamps it, and the test for files without a resource relies on that.
    fs::copy_file("/bin/true", FProgram);
  }
  void TearDown() override { fs::remove_all(FDir); }

  fs::path FDir;
  std::string FProgram;
};

TEST_F(FileVersionInfoTest, VersionTextOfAStampedProgram) {
  ASSERT_TRUE(Stamp(FProgram, "8.2.3.4", "  Main client  "));
  TFileVersionInfo info;
  // With false only the first two numbers are returned. The call also loads the file into info,
  // and the checks below on info read that loaded data without naming the file again.
  EXPECT_EQ(info.GetFileVerStr(FProgram, false), "8.2");
  EXPECT_FALSE(info.IsEmpty());
  EXPECT_EQ(info.FSize, static_cast<int32_t>(info.FInfo.size()));
  EXPECT_EQ(info.GetVerStr(true), "8.2.3.4");
  EXPECT_EQ(GetFileVerStr(FProgram, true), "8.2.3.4");
  // The description was stamped with two blanks on each side and is expected back without them.
  EXPECT_EQ(info.GetStringInfo("FileDescription"), "Main client");
  EXPECT_EQ(info.GetStringInfo("FileVersion"), "8.2.3.4");
  EXPECT_EQ(info.GetStringInfo("NoSuchValue"), "");
  platform::VS_FIXEDFILEINFO fixed{};
  ASSERT_TRUE(info.GetFixedInfo(fixed));
  // Each 32-bit word packs two numbers, the earlier one in the high half: 8 and 2 give 0x00080002,
  // 3 and 4 give 0x00030004.
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00080002u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
}

TEST_F(FileVersionInfoTest, FilesWithoutAResourceGiveEmptyResults) {
  std::ofstream(FDir / "notes.txt") << "plain text";
  // A program without version data, a text file and a missing path must all end in the same empty
  // state, with no exception.
  for (const fs::path& path : {fs::path(FProgram), FDir / "notes.txt", FDir / "missing"}) {
    TFileVersionInfo info;
    info.Init(path.string());
    EXPECT_TRUE(info.IsEmpty()) << path;
    EXPECT_EQ(info.FSize, 0);
    platform::VS_FIXEDFILEINFO fixed;
    EXPECT_FALSE(info.GetFixedInfo(fixed));
    EXPECT_EQ(info.GetVerStr(true), "");
    EXPECT_EQ(info.GetStringInfo("FileVersion"), "");
  }
}

TEST_F(FileVersionInfoTest, InitOnAnotherFileForgetsTheFirst) {
  ASSERT_TRUE(Stamp(FProgram, "8.2.3.4", "x"));
  TFileVersionInfo info;
  info.Init(FProgram);
  // The failed load has to drop the data of FProgram, or its version would be reported for the
  // missing file.
  EXPECT_EQ(info.GetFileVerStr((FDir / "missing").string(), true), "");
  EXPECT_TRUE(info.IsEmpty());
}

TEST(NSysUtilsTest, ToStrSplitsTheWordInHalves) {
  EXPECT_EQ(TFileVersionInfo::ToStr(0x00080002), "8.2");
  // Both halves are read as unsigned, so 0xFFFF shows as 65535 and not as -1.
  EXPECT_EQ(TFileVersionInfo::ToStr(0xFFFF0000), "65535.0");
  EXPECT_EQ(TFileVersionInfo::ToStr(0), "0.0");
}

TEST(NSysUtilsTest, DateTimeToISOText) {
  const double date = EncodeDate(2022, 4, 22);
  const double time = EncodeTime(15, 12, 24, 5);
  // The date is a whole number of days and the time a fraction of one, so they can be added. A
  // part that is zero is left out of the text, which is why 0 gives an empty string.
  EXPECT_EQ(DateTimeToISOText(date + time), "2022-04-22T15:12:24.005");
  EXPECT_EQ(DateTimeToISOText(date), "2022-04-22");
  EXPECT_EQ(DateTimeToISOText(time), "15:12:24.005");
  EXPECT_EQ(DateTimeToISOText(0), "");
  EXPECT_EQ(
      DateTimeToISOText(platform::ComposeDateTime(EncodeDate(1, 1, 1), EncodeTime(0, 0, 0, 1))),
      "0001-01-01T00:00:00.001");
}

TEST(NSysUtilsTest, ISOTextToDateTime) {
  const double date = EncodeDate(2022, 4, 22);
  // The length of the text selects the format and the separators are not compared, so "2022/04/22
  // 15-12-24,005" is accepted. The digits after the seconds are read as a count of milliseconds,
  // not as a decimal fraction: ".5" is 5 ms and ".50" is 50 ms. A zone suffix is accepted but does
  // not shift the time.
  const struct {
    const char* Text;
    double Expected;
  } cases[] = {
      {"", 0},
      {"2022-04-22", date},
      {"15:12:24.005", EncodeTime(15, 12, 24, 5)},
      {"15:12:24.5xx", -1},  // 12 characters, milliseconds "5xx" are no number
      {"2022-04-22T15:12:24.005", date + EncodeTime(15, 12, 24, 5)},
      {"2022-04-22T15:12:24.5", date + EncodeTime(15, 12, 24, 5)},
      {"2022-04-22T15:12:24.50", date + EncodeTime(15, 12, 24, 50)},
      {"2022-04-22T15:12:24.005+03:00", date + EncodeTime(15, 12, 24, 5)},
      {"2022-04-22T15:12:24.005Z", date + EncodeTime(15, 12, 24, 5)},
      {"2022/04/22 15-12-24,005", date + EncodeTime(15, 12, 24, 5)},
  };
  for (const auto& c : cases) {
    // A negative expected value marks a text that must be refused.
    if (c.Expected < 0) {
      EXPECT_THROW(ISOTextToDateTime(c.Text), EConvertError) << c.Text;
    } else {
      EXPECT_DOUBLE_EQ(ISOTextToDateTime(c.Text), c.Expected) << c.Text;
    }
  }
}

TEST(NSysUtilsTest, ISOTextOfTheWrongLengthOrValuesFails) {
  // These have 11, 9, 32 and 18 characters, none of which is an accepted length; the message must
  // quote the whole text.
  for (const char* text :
       {"2022-04-22T", "2022-4-22", "2022-04-22T15:12:24.005+03:00:00", "2022-04-22T15:12:2"}) {
    try {
      ISOTextToDateTime(text);
      ADD_FAILURE() << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, std::string("Can not convert string to TDateTime: ") + text);
    }
  }
  // Here the length is right but the values are impossible or not numeric, and only the exception
  // type is fixed.
  for (const char* text : {"2022-02-30", "25:00:00.000", "2022-13-01T00:00:00.000", "20x2-01-01"}) {
    EXPECT_THROW(ISOTextToDateTime(text), EConvertError) << text;
  }
}

TEST(NSysUtilsTest, ISOTextRoundTrips) {
  for (double v : {EncodeDate(2022, 4, 22) + EncodeTime(15, 12, 24, 5),
                   EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 999),
                   platform::ComposeDateTime(EncodeDate(1850, 6, 1), EncodeTime(6, 0, 0, 1)),
                   EncodeDate(2040, 2, 29), EncodeTime(0, 0, 0, 1)}) {
    // The comparison allows for the tiny rounding error of adding a day fraction to a day number.
    EXPECT_DOUBLE_EQ(ISOTextToDateTime(DateTimeToISOText(v)), v) << DateTimeToISOText(v);
  }
}

TEST(NSysUtilsTest, DeveloperModeOnlyForExactlyOne) {
  testing_support::TEnvGuard env("developer", "1");
  EXPECT_TRUE(IsDeveloperMode());
  // The value is compared as it stands: blanks are not trimmed and "11" does not pass for starting
  // with 1.
  for (const char* value : {"true", "1 ", " 1", "0", "", "11"}) {
    env.Set("developer", value);
    EXPECT_FALSE(IsDeveloperMode()) << "'" << value << "'";
  }
  env.Unset("developer");
  EXPECT_FALSE(IsDeveloperMode());
}

TEST(NSysUtilsTest, VarToIntDef) {
  EXPECT_EQ(VarToIntDef(Variant::Null()), 0);
  EXPECT_EQ(VarToIntDef(Variant::Null(), 7), 7);
  EXPECT_EQ(VarToIntDef(Variant("12"), 7), 12);
  // The default replaces Null only. An empty variant gives 0 even though 7 was offered, and text
  // that is no number throws instead of falling back.
  EXPECT_EQ(VarToIntDef(Variant(), 7), 0);
  EXPECT_THROW(VarToIntDef(Variant("twelve"), 7), EConvertError);
}

}  // namespace
