/*
 * Checks the file inventory helpers against real files: checksums, size and time records, lists
 * built from masks, path spelling, and forced deletion. The fixture writes each file below a
 * sandbox with a chosen modification time, so that equality of records depends on the test and not
 * on the clock. Names are asked for in Windows spelling, with backslashes and any case, and are
 * expected back in the spelling found on disk. The file fault hook outlives a test body, so the
 * fixture clears it after every test.
 */
#include "install/ClientUpdateUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "platform/Exceptions.h"
#include "platform/FileOpsFaults.h"
#include "support/Sandbox.h"

namespace {

namespace fs = std::filesystem;

class InventoryTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves a test early, past its own reset. Without this one, a hook that
  // captured locals by reference would outlive them.
  void TearDown() override { platform::SetFileFaultHook({}); }
  std::string Make(const std::string& rel, const std::string& content, time_t mtime = 1700000000) {
    const fs::path p = Sandbox.Root / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement. The time must be set after that,
    // since a later flush would overwrite it.
    std::ofstream(p, std::ios::binary) << content;
    // The first entry leaves the access time as it is; the second sets the modification time to a
    // quarter past the given second.
    const timespec times[2] = {{0, UTIME_OMIT}, {mtime, 250000000}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
    return p.string();
  }
  // Keys come in list order, so comparing them checks sorting and duplicates as well as
  // membership.
  std::vector<std::string> Keys(const TFilesList& list) {
    std::vector<std::string> keys;
    for (int i = 0; i < list.Count(); ++i) keys.push_back(list.Strings(i));
    return keys;
  }
  testing_support::TSandbox Sandbox;
};

// The reference value, computed by zlib over the whole buffer in one call.
uint32_t ZlibCRC(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

TEST_F(InventoryTest, ChecksumEqualsZlibOnEveryInput) {
  EXPECT_EQ(FileCRC32(Make("check", "123456789")), 0xCBF43926u);
  EXPECT_EQ(FileCRC32(Make("empty", "")), 0u);
  std::mt19937 rng(7);
  const size_t block = 1 << 20;
  // Sizes just below, at and above 1 MiB, and several times it with a remainder, reach the
  // boundaries of code that reads in pieces.
  for (size_t size : {size_t{1}, size_t{15}, size_t{4096}, size_t{65537}, block - 1, block,
                      block + 1, 3 * block + 123}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    EXPECT_EQ(FileCRC32(Make("r" + std::to_string(size), data)), ZlibCRC(data)) << size;
    std::istringstream stream(data);
    // Starting in the middle shows that the checksum covers the stream from its beginning and that
    // the position is put back afterwards.
    stream.seekg(static_cast<std::streamoff>(size / 2));
    EXPECT_EQ(StreamCRC32(&stream), ZlibCRC(data)) << size;
    EXPECT_EQ(stream.tellg(), static_cast<std::streamoff>(size / 2));
  }
  std::istringstream none;
  EXPECT_EQ(StreamCRC32(&none), 0u);
  EXPECT_EQ(StreamCRC32(nullptr), 0u);
  EXPECT_THROW(FileCRC32((Sandbox.Root / "missing").string()), platform::EOSError);
}

TEST_F(InventoryTest, RecordsCompareBySizeAndTimeAndOptionallyChecksum) {
  // Same size and time but different bytes, so only the checksum can tell these two apart.
  const std::string a = Make("a/one.bin", "AAAA"), b = Make("b/two.bin", "BBBB");
  const std::string later = Make("c/one.bin", "AAAA", 1700000001);
  EXPECT_TRUE(TFileInfo::CompareFilesEquals(a, b, false));
  EXPECT_FALSE(TFileInfo::CompareFilesEquals(a, b, true));
  EXPECT_TRUE(UseCRC);  // left as the last call set it
  EXPECT_FALSE(TFileInfo::CompareFilesEquals(a, later, false));
  // For empty files the time does not count: 1 and 99 still compare equal.
  EXPECT_TRUE(TFileInfo::CompareFilesEquals(Make("z1", "", 1), Make("z2", "", 99), false));
  EXPECT_FALSE(TFileInfo::CompareFilesEquals(a, (Sandbox.Root / "none").string(), false));
  EXPECT_FALSE(TFileInfo::CompareFilesEquals("", a, false));

  TFileInfo info(a);
  EXPECT_EQ(info.FileName(), "one.bin");
  EXPECT_EQ(info.Path(), (Sandbox.Root / "a").string());
  EXPECT_EQ(info.Size(), 4);
  EXPECT_EQ(info.FullPath(), a);
  EXPECT_EQ(info.CRC32(), ZlibCRC("AAAA"));
  // A pattern takes the name of the file it matches, in the disk's spelling.
  TFileInfo pattern((Sandbox.Root / "a/ONE.*").string());
  EXPECT_EQ(pattern.FileName(), "one.bin");
  // A record of a missing file stays empty and has checksum 0, where FileCRC32 throws.
  TFileInfo gone((Sandbox.Root / "a/gone").string());
  EXPECT_EQ(gone.FileName(), "");
  EXPECT_EQ(gone.CRC32(), 0u);
}

TEST_F(InventoryTest, BuildsListsFromMasksOverRealFolders) {
  const std::string root = (Sandbox.Root / "inst").string();
  Make("inst/Vsk2Clnt.ini", "i");
  Make("inst/UpDater.Exe", "u");
  Make("inst/sub/local.INI", "s");
  Make("inst/sub/deep/x.ini", "d");
  Make("inst/other.txt", "o");
  // Staged files of an update are no files of the installation.
  Make("inst/Vsk2Clnt.ini.~DEL", "staged");
  Make("inst/other.txt.~new", "staged");
  // An empty key list also means that BuildFileList must return false.
  struct Case {
    std::vector<std::string> masks;
    // Sorted without regard to case across all masks, so "other.txt" precedes "UpDater.Exe". A
    // file matched by two masks appears twice, and a "*" folder part reaches the root and one
    // level below, never "sub\deep".
    std::vector<std::string> keys;
  } cases[] = {
      {{"*.INI", "UPDATER.EXE"}, {"UpDater.Exe", "Vsk2Clnt.ini"}},
      {{"sub/*.INI"}, {"sub\\local.INI"}},
      {{"SUB\\\\*.ini\\"}, {"sub\\local.INI"}},
      {{"*\\*.INI"}, {"other.txt", "sub\\local.INI", "UpDater.Exe", "Vsk2Clnt.ini"}},
      {{"*.ini", "*.INI"}, {"Vsk2Clnt.ini", "Vsk2Clnt.ini"}},
      {{"", "*.none"}, {}},
      // Masks cannot leave the root: ".." and absolute parts match nothing.
      {{"..\\*", "../inst/*.ini", "/etc/*", "\\\\host\\*", "sub\\..\\*.ini"}, {}},
  };
  for (const Case& c : cases) {
    TFilesList list;
    EXPECT_EQ(list.BuildFileList(c.masks, root), !c.keys.empty());
    EXPECT_EQ(Keys(list), c.keys) << c.masks[0];
  }
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"*\\*.ini", "*.exe"}, root));
  const int sub = list.IndexOf("SUB\\LOCAL.ini");
  ASSERT_GE(sub, 0);
  EXPECT_EQ(list.GetData(sub)->FullPath(), root + "/sub/local.INI");
  EXPECT_EQ(list.IndexOf("sub\\none.ini"), -1);
  EXPECT_EQ(list.IndexOfData(list.GetData(sub)), sub);
  TFileInfo twin(list.GetData(sub)->FullPath());
  EXPECT_EQ(list.IndexOfData(&twin), -1);  // identity, not equal contents

  std::unique_ptr<TFilesList> built;
  EXPECT_FALSE(TFilesList::BuildFileList({"*.ini"}, root + "/missing", built));
  EXPECT_FALSE(built);
  EXPECT_TRUE(TFilesList::BuildFileList({"*.ini"}, root, built));
  EXPECT_EQ(built->Count(), 1);
}

TEST(NormalizePath, NativeSeparatorsAndTheWindowsRules) {
  // A leading pair of separators survives as a share prefix, and trailing ones go unless the path
  // is a lone separator. Inside, a pair becomes one, but four become two.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"C:/Program/Client//bin/", "C:/Program/Client/bin"},
      {"\\\\server\\share\\", "//server/share"},
      {"\\", "/"},
      {"a\\\\\\\\b", "a//b"},
      {"/mnt/share///", "/mnt/share"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizePath(c.in), c.out) << c.in;
}

TEST_F(InventoryTest, WireNamesResolveInsideTheInstallationOnly) {
  const std::string root = (Sandbox.Root / "inst").string();
  Make("inst/sub/File.dll", "x");
  EXPECT_EQ(ResolveInstallPath(root, "SUB\\FILE.DLL"), root + "/sub/File.dll");
  // Existing parts take the disk's spelling; parts not there yet keep the one asked for.
  EXPECT_EQ(ResolveInstallPath(root, "sub\\new\\a.bpl"), root + "/sub/new/a.bpl");
  // Doubled, trailing and "." parts are refused here, not tidied as in masks.
  for (const char* bad :
       {"..\\x", "sub\\..\\..\\x", "\\etc\\passwd", "/etc/passwd", "a\\\\b", ".\\a", "", "sub\\"})
    EXPECT_THROW(ResolveInstallPath(root, bad), platform::Exception) << bad;
}

// The names of one run: each folder is listed once however many names are
// asked for, and a name given to a new file earlier in the run is the name
// of every later spelling of it.
TEST_F(InventoryTest, AResolverListsEachFolderOnceAndKeepsTheNamesItGave) {
  const std::string root = (Sandbox.Root / "inst").string();
  Make("inst/Core.bpl", "c");
  Make("inst/sub/File.dll", "f");
  std::map<std::string, int> listings;
  platform::SetFileFaultHook([&](platform::TFileOp op, const std::string& path) {
    if (op == platform::TFileOp::ListDir) ++listings[path];
    return 0;
  });
  TInstallPathResolver resolver(root);
  for (int i = 0; i < 10000; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(resolver.Resolve("new" + n + ".bpl"), root + "/new" + n + ".bpl");
    ASSERT_EQ(resolver.Resolve("SUB\\n" + n + ".dll"), root + "/sub/n" + n + ".dll");
  }
  // No such file was ever created; the spelling comes from what the resolver remembered in the
  // loop.
  EXPECT_EQ(resolver.Resolve("NEW77.BPL"), root + "/new77.bpl");
  EXPECT_EQ(resolver.Resolve("CORE.BPL"), root + "/Core.bpl");
  EXPECT_EQ(resolver.Resolve("sub\\FILE.DLL"), root + "/sub/File.dll");
  // With false, the file part keeps the caller's spelling, while the folder still resolves to
  // "sub".
  EXPECT_EQ(resolver.Resolve("Sub\\N5.DLL", false), root + "/sub/N5.DLL");
  EXPECT_EQ(resolver.Resolve("new\\x.bpl"), root + "/new/x.bpl");
  EXPECT_EQ(resolver.Resolve("NEW\\X.BPL"), root + "/new/x.bpl");
  platform::SetFileFaultHook({});
  // The exact match also shows that the folder "new", which does not exist, was never listed.
  EXPECT_EQ(listings, (std::map<std::string, int>{{root, 1}, {root + "/sub", 1}}));
}

TEST_F(InventoryTest, ForceDeleteClearsReadOnlyAndFailsForAMissingFile) {
  const std::string f = Make("ro.bin", "x");
  chmod(f.c_str(), 0444);
  ForceDeleteFile(f);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_THROW(ForceDeleteFile(f), platform::EOSError);
  // A link goes as itself; what it leads to keeps its mode.
  const std::string target = Make("kept.bin", "x");
  chmod(target.c_str(), 0444);
  // One link leads to a read-only file, the other to nothing.
  for (const fs::path& to : {fs::path(target), Sandbox.Root / "nowhere"}) {
    fs::create_symlink(to, Sandbox.Root / "link");
    ForceDeleteFile((Sandbox.Root / "link").string());
    // Asks about the link itself; fs::exists would follow it and report a dangling link as gone
    // even if it remained.
    EXPECT_FALSE(fs::is_symlink(Sandbox.Root / "link")) << to;
  }
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0444));
}

}  // namespace
