/*
 * Checks version resources inside ELF programs from both ends. The stamping tool at VERSTAMP_PATH
 * is run on private copies of real programs, ReadVersionResource fetches the resource back, and
 * VerQueryValue picks single values out of it by path. Other tests build a resource in memory with
 * BuildVersionResource to try lookups, truncation and version parsing without a program. Stamped
 * programs are also run, since a stamp that reads back well is of no use if the file no longer
 * starts.
 */
#include "platform/FileVersion.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

// POSIX leaves it to the program to declare this variable. It is handed to the child so that it
// inherits the environment.
extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

// Runs a program (searched in PATH) and returns its exit status, -1 when it
// could not run.
int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // posix_spawnp wants char* without const. The pointers lead into the strings of args, which
  // outlive the call, and the list has to end with a null pointer.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A child killed by a signal has no exit status and also gives -1, so a crash cannot pass for an
  // exit code.
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string StringValue(const std::string& resource, const std::string& name) {
  std::string value;
  return VerQueryValue(resource, "\\StringFileInfo\\041904e3\\" + name, value) ? value : "<none>";
}

VS_FIXEDFILEINFO FixedInfo(const std::string& resource) {
  std::string block;
  VS_FIXEDFILEINFO info{};
  // The bytes of a string need not be aligned for the struct, hence the copy. It relies on a
  // successful query returning the whole block; when the query fails, info stays zeroed.
  if (VerQueryValue(resource, "\\", block)) std::memcpy(&info, block.data(), sizeof info);
  return info;
}

// A private folder with a copy of a real program in it.
class StampedProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the XXXXXX, so it needs a writable buffer, and pattern
    // holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "fileversion.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    // The space in the name checks that the path is passed on as a single argument.
    FProgram = (FDir / "fake program").string();
    fs::copy_file("/bin/true", FProgram);
  }
  void TearDown() override { fs::remove_all(FDir); }
  void WriteFile(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
  }

  fs::path FDir;
  std::string FProgram;
};

TEST_F(StampedProgramTest, StampedVersionReadsBack) {
  EXPECT_EQ(ReadVersionResource(FProgram), "");
  ASSERT_EQ(RunProgram({VERSTAMP_PATH, FProgram, "8.2.3.4", "Главный клиент"}), 0);
  const std::string resource = ReadVersionResource(FProgram);
  ASSERT_FALSE(resource.empty());
  const VS_FIXEDFILEINFO info = FixedInfo(resource);
  EXPECT_EQ(info.dwSignature, VS_FFI_SIGNATURE);
  // Each field packs two numbers, the first in the high 16 bits: 8 and 2 give 0x00080002, 3 and 4
  // give 0x00030004.
  EXPECT_EQ(info.dwFileVersionMS, 0x00080002u);
  EXPECT_EQ(info.dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(info.dwFileType, VFT_APP);
  EXPECT_EQ(StringValue(resource, "FileVersion"), "8.2.3.4");
  EXPECT_EQ(StringValue(resource, "FileDescription"), "Главный клиент");
  EXPECT_EQ(RunProgram({FProgram}), 0) << "the stamped program no longer runs";
}

TEST_F(StampedProgramTest, StampingAgainReplacesTheVersion) {
  ASSERT_EQ(RunProgram({VERSTAMP_PATH, FProgram, "8.2.3.4"}), 0);
  // The 300-character description makes the new resource larger than the first one, so it cannot
  // simply be written over the old bytes. The missing parts of "3.2" become zeros.
  ASSERT_EQ(RunProgram({VERSTAMP_PATH, FProgram, "3.2", std::string(300, 'd')}), 0);
  const std::string resource = ReadVersionResource(FProgram);
  EXPECT_EQ(FixedInfo(resource).dwFileVersionMS, 0x00030002u);
  EXPECT_EQ(FixedInfo(resource).dwFileVersionLS, 0u);
  EXPECT_EQ(StringValue(resource, "FileVersion"), "3.2.0.0");
  EXPECT_EQ(StringValue(resource, "FileDescription"), std::string(300, 'd'));
  EXPECT_EQ(RunProgram({FProgram}), 0);
}

// The build stamps its own programs; the tool carries the project's version.
TEST_F(StampedProgramTest, BuildStampsItsPrograms) {
  const fs::path copy = FDir / "verstamp";
  fs::copy_file(VERSTAMP_PATH, copy);
  const std::string resource = ReadVersionResource(copy.string());
  ASSERT_FALSE(resource.empty());
  const VS_FIXEDFILEINFO info = FixedInfo(resource);
  // Unpacks the four numbers again to check that the binary fields and the text value state the
  // same version.
  const std::string fixed = std::to_string(info.dwFileVersionMS >> 16) + "." +
                            std::to_string(info.dwFileVersionMS & 0xFFFF) + "." +
                            std::to_string(info.dwFileVersionLS >> 16) + "." +
                            std::to_string(info.dwFileVersionLS & 0xFFFF);
  EXPECT_EQ(StringValue(resource, "FileVersion"), fixed);
  EXPECT_EQ(StringValue(resource, "InternalName"), "verstamp");
  // A program the compiler stamped can be stamped again by the tool.
  ASSERT_EQ(RunProgram({VERSTAMP_PATH, copy.string(), "1.2.3.4", "restamped"}), 0);
  EXPECT_EQ(StringValue(ReadVersionResource(copy.string()), "FileVersion"), "1.2.3.4");
  EXPECT_EQ(RunProgram({copy.string()}), 2) << "the restamped tool should still run (usage error)";
}

TEST_F(StampedProgramTest, FilesWithoutAResourceGiveNothing) {
  WriteFile(FDir / "text", "just some text, no ELF here");
  // 64 bytes is the length of a 64-bit ELF header: the header is complete, but the tables it
  // points to are cut off.
  std::string head(64, '\0');
  std::ifstream("/bin/true", std::ios::binary).read(head.data(), 64);
  WriteFile(FDir / "truncated", head);
  WriteFile(FDir / "empty", "");
  for (const fs::path& path :
       {FDir / "text", FDir / "truncated", FDir / "empty", FDir / "missing", FDir}) {
    EXPECT_EQ(ReadVersionResource(path.string()), "") << path;
  }
  EXPECT_NE(RunProgram({VERSTAMP_PATH, (FDir / "text").string(), "1.0"}), 0);
  EXPECT_EQ(RunProgram({VERSTAMP_PATH, FProgram, "1.x"}), 2);
}

TEST_F(StampedProgramTest, ReadsThirtyTwoBitAndRejectsBigEndianFiles) {
  const std::string resource = BuildVersionResource("5.6.7.8", VFT_DLL, {{"FileVersion", "5.6"}});
  // The three extra zero bytes stand for padding in the section. The reads below must return the
  // resource without them, so its end has to come from its own length.
  WriteFile(FDir / "blob", resource + std::string(3, '\0'));
  const auto build = [&](const std::string& target, const std::string& name) {
    const std::string out = (FDir / name).string();
    // objcopy wraps the raw bytes in an object file of the given format and renames their section
    // to .fileversion. EXPECT is used because ASSERT cannot return from a lambda that yields a
    // value.
    EXPECT_EQ(RunProgram({"objcopy", "-I", "binary", "-O", target, "--rename-section",
                          ".data=.fileversion", (FDir / "blob").string(), out}),
              0);
    return out;
  };
  EXPECT_EQ(ReadVersionResource(build("elf32-i386", "lib32.o")), resource);
  EXPECT_EQ(ReadVersionResource(build("elf64-x86-64", "lib64.o")), resource);
  EXPECT_EQ(ReadVersionResource(build("elf32-big", "big.o")), "");
}

TEST(FileVersionTest, QueriesOfABuiltResource) {
  const std::string r = BuildVersionResource(
      "1.2", VFT_APP, {{"FileVersion", "1.2.0.0"}, {"CompanyName", "  Acme  "}, {"Empty", ""}});
  std::string value;
  ASSERT_TRUE(VerQueryValue(r, "\\VarFileInfo\\Translation", value));
  // Two little-endian words, 0x0419 and 0x04e3, the same pair that names the string table in the
  // query paths.
  EXPECT_EQ(value, std::string("\x19\x04\xe3\x04", 4));
  EXPECT_EQ(StringValue(r, "companyname"), "  Acme  ");
  EXPECT_EQ(StringValue(r, "Empty"), "");
  EXPECT_EQ(StringValue(r, "Missing"), "<none>");
  EXPECT_TRUE(VerQueryValue(r, "\\stringfileinfo\\041904E3\\FileVersion", value));
  // These fail in turn for another table, for a table without a value name and for a path without
  // its leading backslash.
  EXPECT_FALSE(VerQueryValue(r, "\\StringFileInfo\\040904b0\\FileVersion", value));
  EXPECT_FALSE(VerQueryValue(r, "\\StringFileInfo\\041904e3", value));
  EXPECT_FALSE(VerQueryValue(r, "FileVersion", value));
  EXPECT_EQ(FixedInfo(r).dwFileVersionMS, 0x00010002u);
}

TEST(FileVersionTest, TruncatedResourcesNeverReadPastTheirEnd) {
  const std::string full = BuildVersionResource("1.2.3.4", VFT_APP, {{"FileVersion", "1.2.3.4"}});
  for (size_t cut = 0; cut < full.size(); ++cut) {
    const std::string part = full.substr(0, cut);
    std::string value;
    // The fixed block starts at byte 4 and takes 52 bytes, so it is readable from a cut of 56 on.
    EXPECT_EQ(VerQueryValue(part, "\\", value), cut >= 56) << cut;
    // A cut resource may still give the string, but then it has to be the whole value and not a
    // shortened one.
    EXPECT_FALSE(VerQueryValue(part, "\\StringFileInfo\\041904e3\\FileVersion", value) &&
                 value != "1.2.3.4")
        << cut;
  }
  std::string value;
  std::string wrongSignature = full;
  // Byte 4 is the first byte of the signature.
  wrongSignature[4] = 0;
  EXPECT_FALSE(VerQueryValue(wrongSignature, "\\", value));
}

TEST(FileVersionTest, VersionNumbers) {
  const struct {
    const char* Text;
    bool Valid;
    uint16_t Parts[4];
  } cases[] = {
      {"8.2.3.4", true, {8, 2, 3, 4}},
      {"3.2", true, {3, 2, 0, 0}},
      {"7", true, {7, 0, 0, 0}},
      {"65535.0.0.1", true, {65535, 0, 0, 1}},
      {"65536", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1..2", false, {}},
      {"1.2.", false, {}},
      {"", false, {}},
      {"v1.2", false, {}},
      {"1.-2", false, {}},
  };
  for (const auto& c : cases) {
    // Filled with 9 so that parts absent from the text must be set to 0 by the parser: "3.2" has
    // to give 3, 2, 0, 0 and not 3, 2, 9, 9.
    uint16_t parts[4] = {9, 9, 9, 9};
    EXPECT_EQ(ParseVersionNumber(c.Text, parts), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(std::vector<uint16_t>(parts, parts + 4),
                std::vector<uint16_t>(c.Parts, c.Parts + 4))
          << c.Text;
    }
  }
  EXPECT_THROW(BuildVersionResource("1.2", VFT_APP, {{"", "x"}}), EConvertError);
}

}  // namespace
}  // namespace platform
