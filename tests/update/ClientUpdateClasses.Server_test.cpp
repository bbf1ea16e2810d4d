// The update from the application server against the reference server on
// loopback, over each transport of the session (HTTP, and CORBA through the
// bridge library): first and later updates, the reuse of staged files,
// integrity and protocol faults that must leave the installation as it was,
// the update-server switch, the bridge library, names that climb out and
// names of the run's own journal.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "ServerWorld.h"
#include "common/NXMLUtils.h"
#include "common/ProgressWindow.h"
#include "common/TransferProgress.h"
#include "errors/NError.h"
#include "platform/Presenter.h"
#include "platform/TextFold.h"
#include "support/Guards.h"
#include "support/RecordingProgress.h"
#include "update/ClientUpdateClasses.ServerParams.h"

namespace {

using namespace update_test;

// A small script and a small ELF header: what a new file starts with decides its mode.
const std::string kScript = "#!/bin/sh\necho client v2\n";
const std::string kElf = std::string(
                             "\x7f"
                             "ELF",
                             4) +
                         "library a v2";

class ServerUpdateTest : public FetchWayWorld {
 protected:
  // The reference installation of version 2.
  void MakeReference() {
    PutRef("DeskHost.exe", kScript);
    PutRef("orblink.dll", "bridge v2");
    PutRef("Core.bpl", "core v2");
    PutRef("same.bpl", "same");
    PutRef("lib/a.so", kElf);
    PutRef("updater.exe", "updater v2");
    PutRef("readme.txt", "not a resource");
  }
  // An installation of version 1 with a file the reference no longer has.
  void MakeInstallation() {
    Put("inst/DESKHOST.EXE", "client v1");
    chmod((Sandbox.Root / "inst/DESKHOST.EXE").c_str(), 0700);
    Put("inst/orblink.dll", "bridge v1");
    Put("inst/CORE.BPL", "core v1");
    Put("inst/same.bpl", "same");
    Put("inst/old.bpl", "dropped");
    Put("inst/LIB/b.so", "lib b");
    Put("inst/notes.txt", "mine");
  }
  mode_t Umask() const { return platform::ProcessUmask(); }
};

INSTANTIATE_TEST_SUITE_P(FetchWays, ServerUpdateTest, ::testing::ValuesIn(kFetchWays),
                         FetchWayName);

TEST(NewFileMode, ExecutableByItsFirstBytesLessTheUmask) {
  struct {
    std::string head;
    unsigned umask, mode;
  } cases[] = {
      {kScript, 002, 0755},
      {kElf, 077, 0700},
      {"MZ\x90", 002, 0644},
      {"", 022, 0644},
      {"#", 022, 0644},
      {std::string("\x7f"
                   "EL",
                   3),
       0, 0644},
  };
  for (const auto& c : cases) EXPECT_EQ(NewFileMode(c.head, c.umask), c.mode) << c.head;
}

TEST_P(ServerUpdateTest, FirstUpdateIntoAnEmptyInstallation) {
  MakeReference();
  EXPECT_TRUE(ServerRun()->Engine.HasChanges());
  EXPECT_EQ(TreeDigest(Install), "");  // the comparison changes nothing
  RunUpdate();
  EXPECT_EQ(Read("inst/DeskHost.exe"), kScript);
  EXPECT_EQ(Read("inst/Core.bpl"), "core v2");
  EXPECT_EQ(Read("inst/lib/a.so"), kElf);
  EXPECT_EQ(Read("inst/updater.exe"), "updater v2");
  EXPECT_FALSE(Exists("inst/readme.txt"));
  // The bridge library is stored under its staging name, asked for as given.
  EXPECT_EQ(Read("inst/_ORBLINK.DLL"), "bridge v2");
  EXPECT_FALSE(Exists("inst/orblink.dll"));
  EXPECT_NE(
      std::find(Fetched(*World->Server).begin(), Fetched(*World->Server).end(), "\\orblink.dll@0"),
      Fetched(*World->Server).end());
  for (const char* rel : {"inst/DeskHost.exe", "inst/Core.bpl", "inst/lib/a.so"})
    EXPECT_EQ(MTime(rel), kRefTime) << rel;
  // New files: executable when they start with "#!" or an ELF header.
  EXPECT_EQ(Mode("inst/DeskHost.exe"), 0755 & ~Umask());
  EXPECT_EQ(Mode("inst/lib/a.so"), 0755 & ~Umask());
  EXPECT_EQ(Mode("inst/Core.bpl"), 0644 & ~Umask());
  EXPECT_FALSE(Exists("inst/Core.bpl.~new"));
  const TXMLNode again = ServerRun()->Engine.CompareFiles({"CLIENT", "EXTRA", "UPDATER"});
  EXPECT_EQ(NodeXML(again), "<CLIENTUPDATE action=\"compare_files\"/>");
}

// Every file below the folder with its content, by its path in the folder,
// but the folder's lock file (which stays once made).
std::map<std::string, std::string> Contents(const fs::path& AFolder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(AFolder))
    if (entry.is_regular_file() && entry.path() != AFolder / kLockFileName)
      files[fs::relative(entry.path(), AFolder).string()] = testing_support::ReadFile(entry.path());
  return files;
}

TEST_P(ServerUpdateTest, TheInstallationEndsEqualToTheReference) {
  // A reference that the resources cover whole, and an installation of the
  // version before with files to replace, to add and to delete.
  PutRef("DeskHost.exe", kScript);
  PutRef("Core.bpl", std::string(250000, 'c') + "v2");  // three parts
  PutRef("same.bpl", "same");
  PutRef("lib/a.so", kElf);
  PutRef("updater.exe", "updater v2");
  Put("inst/DeskHost.exe", "client v1");
  Put("inst/Core.bpl", "core v1");
  Put("inst/same.bpl", "same");
  Put("inst/old.bpl", "dropped");
  Put("inst/lib/b.so", "lib b");
  RunUpdate();
  EXPECT_EQ(Contents(Install), Contents(World->Root / "reference"));
  EXPECT_FALSE(ServerRun()->Engine.HasChanges());
}

TEST_P(ServerUpdateTest, ChangedNewAndDeletedFilesWithTheirTimes) {
  MakeReference();
  MakeInstallation();
  PutRef("DeskHost.exe", kScript, 1700000103);  // an odd second: stored to two seconds
  RunUpdate();
  EXPECT_EQ(Read("inst/DESKHOST.EXE"), kScript);  // replaced under its own spelling
  EXPECT_FALSE(Exists("inst/DeskHost.exe"));
  EXPECT_EQ(Mode("inst/DESKHOST.EXE"), 0700u);  // a replaced file keeps its mode
  EXPECT_EQ(MTime("inst/DESKHOST.EXE"), 1700000102);
  EXPECT_EQ(Read("inst/CORE.BPL"), "core v2");
  EXPECT_EQ(MTime("inst/CORE.BPL"), kRefTime);
  EXPECT_EQ(Read("inst/LIB/a.so"), kElf);  // into the existing folder
  EXPECT_FALSE(Exists("inst/lib"));
  EXPECT_FALSE(Exists("inst/old.bpl"));
  EXPECT_FALSE(Exists("inst/LIB/b.so"));
  EXPECT_EQ(Read("inst/notes.txt"), "mine");
  EXPECT_EQ(Read("inst/orblink.dll"), "bridge v1");  // never replaced itself
  EXPECT_EQ(Read("inst/_ORBLINK.DLL"), "bridge v2");
  EXPECT_EQ(MTime("inst/same.bpl"), 1700000000);  // unchanged: not fetched
  for (const std::string& part : Fetched(*World->Server))
    EXPECT_EQ(part.find("same.bpl"), std::string::npos) << part;
}

TEST_P(ServerUpdateTest, AnInterruptedRunLeavesTheTreeAndTheNextFetchesOnlyWhatIsMissing) {
  MakeReference();
  MakeInstallation();
  PutRef("zz.bpl", "last one");
  World->Settings(Settings("[faults]\ndrop_connection=zz.bpl\n"));
  const std::string before = TreeDigest(Install);
  EXPECT_ANY_THROW(RunUpdate());
  EXPECT_EQ(TreeDigest(Install), before);
  EXPECT_TRUE(Exists("inst/CORE.BPL.~new"));
  const size_t firstRun = Fetched(*World->Server).size();

  World->Settings(Settings(""));
  RunUpdate();
  // Files the first run completed are taken; what it fetched again is the
  // failed file and at most the others that were in flight with it.
  const auto all = Fetched(*World->Server);
  const std::vector<std::string> again(all.begin() + firstRun, all.end());
  EXPECT_NE(std::find(again.begin(), again.end(), "\\zz.bpl@0"), again.end());
  if (GetParam().FilesInFlight == "1" && OnePartAtATime()) {
    EXPECT_EQ(again, std::vector<std::string>{"\\zz.bpl@0"});
  } else {
    // Each file fetched again begins at its first byte (parts asked ahead follow).
    const auto starts = std::count_if(again.begin(), again.end(), [](const std::string& AAsked) {
      return AAsked.ends_with("@0");
    });
    EXPECT_LE(starts, GetParam().FilesInFlight == "1" ? 1 : DefaultFilesInFlight);
  }
  EXPECT_EQ(Read("inst/CORE.BPL"), "core v2");
  EXPECT_EQ(Read("inst/zz.bpl"), "last one");
  EXPECT_EQ(Mode("inst/DESKHOST.EXE"), 0700u);
}

// A file cut short by a lost connection keeps the bytes received in order;
// the next run asks for the rest from there, and the whole file's CRC-32
// decides: kept bytes that are not the server's (a power cut's unflushed
// tail) make it fetch the file once more from its start, and a file that
// then fails its CRC-32 again fails the run, nothing kept of it.
TEST_P(ServerUpdateTest, AFileCutShortIsResumedWhereItStopped) {
  struct {
    const char* name;
    bool spoilKept;  // a byte of the kept part changed between the runs
    bool wrongCRC;   // the server announces a CRC-32 the file never has
    bool shorter;    // the server's file is shorter than the kept bytes by then,
                     // and the server refuses parts asked past its end
    bool fromStart;  // the second run fetches the file from its start too
  } cases[] = {
      {"resumed", false, false, false, false},
      {"kept bytes spoilt", true, false, false, true},
      {"CRC-32 never right", false, true, false, true},
      {"the server's file now shorter", false, false, true, true},
  };
  const std::string big = std::string(250000, 'b') + "big v2";
  const std::string shorter = std::string(50000, 's') + "short v3";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Sandbox.Root / "inst");
    fs::create_directories(Sandbox.Root / "inst");
    PutRef("big.bpl", big);
    const std::string crcFault = c.wrongCRC ? "wrong_crc=big.bpl\n" : "";
    // The connection breaks in every part of the file after the first.
    World->Settings(Settings("[faults]\ndrop_connection=big.bpl\n" + crcFault));
    EXPECT_ANY_THROW(RunUpdate());
    ASSERT_EQ(Read("inst/big.bpl.~cut"), big.substr(0, 100000));
    EXPECT_FALSE(Exists("inst/big.bpl.~prt"));
    if (c.spoilKept) {
      std::fstream kept(Sandbox.Root / "inst/big.bpl.~cut", std::ios::in | std::ios::out);
      kept.seekp(99999);
      kept.put('?');
    }
    const size_t before = Fetched(*World->Server).size();
    if (c.shorter) PutRef("big.bpl", shorter);
    World->Settings(Settings(c.wrongCRC  ? "[faults]\n" + crcFault
                             : c.shorter ? "[faults]\nstrict_offsets=big.bpl\n"
                                         : ""));
    if (c.wrongCRC) {
      EXPECT_ANY_THROW(RunUpdate());
    } else {
      RunUpdate();
      EXPECT_EQ(Read("inst/big.bpl"), c.shorter ? shorter : big);
    }
    const auto all = Fetched(*World->Server);
    std::vector<std::string> again;
    for (size_t i = before; i < all.size(); ++i)
      if (all[i].starts_with("\\big.bpl@")) again.push_back(all[i]);
    ASSERT_FALSE(again.empty());
    // From the bytes kept on (parts asked ahead beside it), and from the
    // start once more only when the whole file failed its CRC-32.
    if (OnePartAtATime()) {
      EXPECT_EQ(again.front(), "\\big.bpl@100000");
    } else {
      EXPECT_NE(std::find(again.begin(), again.end(), "\\big.bpl@100000"), again.end());
      EXPECT_NE(again.front(), "\\big.bpl@0");
    }
    EXPECT_EQ(std::count(again.begin(), again.end(), "\\big.bpl@0"), c.fromStart ? 1 : 0);
    EXPECT_FALSE(Exists("inst/big.bpl.~cut"));
    EXPECT_FALSE(Exists("inst/big.bpl.~prt"));
    EXPECT_FALSE(Exists("inst/big.bpl.~new"));
  }
}

// A server that splits its files into parts of its own sizes, one that
// answers each file's later parts sooner (replies out of order), and both:
// every file arrives whole and right, its parts each written at its own
// offset, and the parts of a file asked for run from 0 to its end.
TEST_P(ServerUpdateTest, ServersThatSplitFilesTheirOwnWayOrAnswerOutOfOrderAreServedRight) {
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "split" + std::to_string(i) + ".bpl";
    std::string content(300000 + 33333 * i, '\0');
    for (size_t k = 0; k < content.size(); ++k)
      content[k] = static_cast<char>('a' + (k * 7 + k / 99991 + i) % 26);
    contents[name] = content;
    PutRef(name, content);
  }
  const std::string names = "split0.bpl|split1.bpl|split2.bpl";
  for (const char* faults : {"uneven_parts", "late_parts", "uneven_parts late_parts"}) {
    SCOPED_TRACE(faults);
    fs::remove_all(Sandbox.Root / "inst");
    fs::create_directories(Sandbox.Root / "inst");
    std::string settings = "[faults]\n";
    for (const std::string& fault : {std::string("uneven_parts"), std::string("late_parts")})
      if (std::string(faults).find(fault) != std::string::npos)
        settings += fault + "=" + names + "\n";
    World->Settings(Settings(settings));
    const size_t from = Fetched(*World->Server).size();
    RunUpdate();
    for (const auto& [name, content] : contents)
      EXPECT_TRUE(Read("inst/" + name) == content) << name;
    const auto all = Fetched(*World->Server);
    std::map<std::string, std::set<long>> asked;
    for (size_t i = from; i < all.size(); ++i) {
      const size_t at = all[i].find('@');
      asked[all[i].substr(1, at - 1)].insert(std::stol(all[i].substr(at + 1)));
    }
    for (const auto& [name, content] : contents) {
      EXPECT_EQ(*asked[name].begin(), 0) << name;
      // Parts asked ahead past the end are at most as many as the exchanges.
      EXPECT_LE(*asked[name].rbegin(),
                static_cast<long>(content.size() + TServerFileFetcher::kMaxExchanges * 100000))
          << name;
    }
  }
}

TEST_P(ServerUpdateTest, AStagedNameThatIsALinkIsNeverWrittenThroughNorTaken) {
  MakeReference();
  MakeInstallation();
  // A link in the staged file's place to a file outside with the very content
  // the server announces: neither reused nor written through.
  Put("elsewhere.bpl", "core v2");
  fs::create_symlink(Sandbox.Root / "elsewhere.bpl", Sandbox.Root / "inst/CORE.BPL.~new");
  RunUpdate();
  EXPECT_EQ(Read("elsewhere.bpl"), "core v2");
  EXPECT_EQ(MTime("elsewhere.bpl"), 1700000000);
  EXPECT_FALSE(fs::is_symlink(Sandbox.Root / "inst/CORE.BPL"));
  EXPECT_EQ(Read("inst/CORE.BPL"), "core v2");
  const auto parts = Fetched(*World->Server);
  EXPECT_NE(std::find(parts.begin(), parts.end(), "\\Core.bpl@0"), parts.end());
}

TEST_P(ServerUpdateTest, FaultsOfTheServerLeaveTheInstallationAsItWas) {
  // A connection that breaks in the middle of a reply is lost over either
  // transport.
  struct {
    const char* fault;
    const char* message;  // part of the error's message
  } cases[] = {
      {"corrupt_part", "Контрольная сумма полученного файла \\Core.bpl"},
      {"wrong_crc", "Контрольная сумма полученного файла \\Core.bpl"},
      {"short_part_size", "Assertion failure"},
      {"no_file_element", "holds no FILE element"},
      {"drop_connection", "Нет соединения с сервером приложений."},
      {"refuse_part", "Доступ к файлу \"\\Core.bpl\" запрещён"},
      {"empty_part", "пустую часть файла \\Core.bpl"},
  };
  MakeReference();
  MakeInstallation();
  const std::string before = TreeDigest(Install);
  for (const auto& c : cases) {
    World->Settings(Settings(std::string("[faults]\n") + c.fault + "=Core.bpl\n"));
    std::string message;
    try {
      RunUpdate();
    } catch (const ENError& e) {
      message = e.GetMsg();
    } catch (const platform::Exception& e) {
      message = e.Message;
    }
    EXPECT_NE(message.find(c.message), std::string::npos) << c.fault << ": " << message;
    EXPECT_EQ(TreeDigest(Install), before) << c.fault;
  }
}

TEST_P(ServerUpdateTest, FilesAreFetchedSideBySideEachInItsOrder) {
  // Six files of three parts each: with several files in flight their parts
  // interleave, each file's parts still asked for in order at the bytes
  // received so far, and never more files at once than the setting allows.
  const int width =
      GetParam().FilesInFlight.empty() ? DefaultFilesInFlight : std::stoi(GetParam().FilesInFlight);
  std::map<std::string, std::string> contents;
  for (char c = 'a'; c < 'g'; ++c) {
    const std::string name = std::string("part_") + c + ".bpl";
    contents[name] = std::string(250000, c) + name;
    PutRef(name, contents[name]);
  }
  RunUpdate();
  for (const auto& [name, content] : contents) EXPECT_EQ(Read("inst/" + name), content) << name;

  // With one part at a time each file's parts are asked for at the bytes
  // received so far; with parts ahead, at the offsets of full parts, the
  // ones past the end (parts ahead) after all of the file's.
  std::map<std::string, std::set<long>> asked;  // offsets asked for, by file
  std::set<std::string> open, peers;
  size_t mostOpen = 0;
  for (const auto& request : World->Server->Log()) {
    if (!request.count("action") || request.at("action") != "get_file") continue;
    const std::string file = request.at("file_name");
    const long offset = std::stol(request.at("offset"));
    if (OnePartAtATime()) {
      EXPECT_EQ(offset, static_cast<long>(asked[file].size()) * 100000) << file;
    }
    EXPECT_EQ(offset % 100000, 0) << file;
    if (request.count("peer")) peers.insert(request.at("peer"));
    if (offset > 250000) continue;  // past the end: not one of the file's parts
    asked[file].insert(offset);
    open.insert(file);
    mostOpen = std::max(mostOpen, open.size());
    if (asked[file].size() == 3) open.erase(file);
  }
  EXPECT_EQ(asked.size(), contents.size());
  for (const auto& [file, offsets] : asked) EXPECT_EQ(offsets, (std::set<long>{0, 100000, 200000}));
  EXPECT_LE(mostOpen, static_cast<size_t>(width));
  EXPECT_EQ(mostOpen > 1, width > 1) << mostOpen;
  // Over HTTP each exchange in flight has a connection of its own, kept for
  // the next: one per file with one part at a time.
  if (GetParam().Mode == "HTTP" && OnePartAtATime()) {
    EXPECT_LE(peers.size(), static_cast<size_t>(width));
    EXPECT_EQ(peers.size() > 1, width > 1) << peers.size();
  }
  if (GetParam().Mode == "HTTP") {
    EXPECT_LE(peers.size(), std::max<size_t>(width, TServerFileFetcher::kMaxExchanges));
  }
}

TEST_P(ServerUpdateTest, AFileOfTwoFullPartsAndAFinalPartWithoutData) {
  const std::string big(200000, 'x');
  PutRef("big.bpl", big);
  RunUpdate();
  const auto first = Fetched(*World->Server);
  if (OnePartAtATime()) {
    EXPECT_EQ(first, (std::vector<std::string>{"\\big.bpl@0", "\\big.bpl@100000"}));
  } else {
    for (const char* part : {"\\big.bpl@0", "\\big.bpl@100000"})
      EXPECT_EQ(std::count(first.begin(), first.end(), part), 1) << part;
  }
  EXPECT_EQ(Read("inst/big.bpl"), big);
  fs::remove(Sandbox.Root / "inst/big.bpl");
  World->Settings(Settings("[faults]\nempty_last_part=big.bpl\n"));
  RunUpdate();
  const auto parts = Fetched(*World->Server);
  EXPECT_NE(
      std::find(parts.begin() + static_cast<long>(first.size()), parts.end(), "\\big.bpl@200000"),
      parts.end());
  if (OnePartAtATime()) {
    EXPECT_EQ(parts.back(), "\\big.bpl@200000");
  }
  EXPECT_EQ(Read("inst/big.bpl"), big);
}

TEST_P(ServerUpdateTest, NamesThatLeadOutOfTheInstallationAreRefused) {
  MakeReference();
  MakeInstallation();
  Put("outside.bpl", "not the installation's");
  const std::string before = TreeDigest(Install);
  for (const char* name : {"..\\outside.bpl", "\\lib\\..\\..\\outside.bpl", "C:\\outside.bpl",
                           "\\\\server\\share\\x.bpl", "/etc/x.bpl"}) {
    World->Settings(Settings(std::string("[rename]\nCore.bpl=") + name + "\n"));
    try {
      RunUpdate();
      ADD_FAILURE() << name;
    } catch (const ENError& e) {
      EXPECT_EQ(e.GetMsg(), std::string("Сервер указал недопустимое имя файла: ") + name);
    }
    EXPECT_EQ(TreeDigest(Install), before) << name;
    EXPECT_EQ(Read("outside.bpl"), "not the installation's");
  }
  // A leading "\", doubled "\" and "." parts are harmless.
  World->Settings(Settings("[rename]\nCore.bpl=\\CORE.BPL\nlib\\a.so=lib\\.\\\\a.so\n"));
  EXPECT_NO_THROW(RunUpdate());
  EXPECT_EQ(Read("inst/CORE.BPL"), "core v2");
  EXPECT_EQ(Read("inst/LIB/a.so"), kElf);
}

// The run's journal is neither replaced nor removed by a server that names
// it, nor is the lock file the run holds the installation with.
TEST_P(ServerUpdateTest, TheJournalOfTheRunIsNeitherReplacedNorRemoved) {
  MakeReference();
  MakeInstallation();
  // The reference holds files of the journal's and the lock's names. Its
  // listing leaves them out, so a server that names them anyway is made with
  // announced names: a copy in place of updater.exe (the last to copy: the
  // run's journal exists by then; same content, so that the announced CRC
  // fits), a delete in place of old.bpl.
  PutRef(kJournalFileName, "updater v2");
  PutRef(kLockFileName, "updater v2");
  const std::string before = TreeDigest(Install);
  struct {
    const char* rename;  // the [rename] entry
    const char* name;    // the name the server announces
  } cases[] = {
      {"updater.exe=\\.updater.journal", "\\.updater.journal"},
      {"updater.exe=.UPDATER.JOURNAL", ".UPDATER.JOURNAL"},
      {"updater.exe=.\\\\.Updater.Journal", ".\\\\.Updater.Journal"},
      {"old.bpl=\\.updater.journal", "\\.updater.journal"},
      {"old.bpl=.Updater.JOURNAL", ".Updater.JOURNAL"},
      {"updater.exe=\\.updater.lock", "\\.updater.lock"},
      {"old.bpl=.UPDATER.LOCK", ".UPDATER.LOCK"},
  };
  for (const auto& c : cases) {
    World->Settings(Settings(std::string("[rename]\n") + c.rename + "\n"));
    try {
      RunUpdate();
      ADD_FAILURE() << c.rename;
    } catch (const ENError& e) {
      EXPECT_EQ(e.GetMsg(), std::string("Сервер указал недопустимое имя файла: ") + c.name);
    }
    EXPECT_EQ(TreeDigest(Install), before) << c.rename;  // no journal, nothing moved aside
    EXPECT_EQ(Read(std::string("inst/") + kLockFileName), "") << c.rename;  // the run's own
  }
  for (const std::string& part : Fetched(*World->Server)) {
    EXPECT_EQ(platform::FoldCase(part).find(kJournalFileName), std::string::npos) << part;
    EXPECT_EQ(platform::FoldCase(part).find(kLockFileName), std::string::npos) << part;
  }

  // A file of that name in a subfolder is an ordinary file.
  PutRef(std::string("lib/") + kJournalFileName, kElf);
  World->Settings(Settings(std::string("[rename]\nlib\\a.so=lib\\") + kJournalFileName + "\n"));
  RunUpdate();
  EXPECT_EQ(Read(std::string("inst/LIB/") + kJournalFileName), kElf);
  EXPECT_FALSE(Exists(std::string("inst/") + kJournalFileName));
}

// The progress window with files in flight: the status line names a file
// still in flight (never one that is done), the bar follows the files done,
// the figures count them as the bar does, each file's line comes as it is
// done, numbered in that order, the deletions after the copies and without
// a rate, and every name is written without the leading "\\" the server gives.
TEST_P(ServerUpdateTest, TheWindowTellsTheFilesInFlightAndEachFileDone) {
  MakeReference();
  MakeInstallation();
  PutRef("big.bpl", std::string(250000, 'b'));  // three parts
  testing_support::TRecordingProgressSink windows;
  RunUpdate(windows.Sink());
  ASSERT_EQ(windows.Windows.size(), 1u);
  const testing_support::TRecordingProgress& window = *windows.Windows[0];
  const std::set<std::string> copies = {"DeskHost.exe", "orblink.dll", "Core.bpl",
                                        "lib\\a.so",    "updater.exe", "big.bpl"};
  const std::set<std::string> deletions = {"old.bpl", "LIB\\b.so"};
  const size_t files = copies.size() + deletions.size();
  const std::string ofCount = " из " + std::to_string(files);
  std::set<std::string> done;
  bool deleting = false;
  int bar = 0;
  for (const testing_support::TProgressLine& line : window.Lines) {
    SCOPED_TRACE(line.Figures);
    EXPECT_GE(line.Bar, bar) << "the bar never goes back";
    bar = line.Bar;
    const size_t doneNow = done.size() + (line.Kind == TDetailKind::Final ? 1 : 0);
    EXPECT_EQ(line.Bar,
              TTransferProgress::kBarRange * static_cast<int>(doneNow) / static_cast<int>(files))
        << "the bar follows the files done";
    if (line.Kind != TDetailKind::Final) {
      EXPECT_EQ(line.Figures.rfind("Готово " + std::to_string(done.size()) + ofCount, 0), 0u);
      continue;
    }
    std::smatch m;
    const std::string text = line.Figures;
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("Файл (\\d+) из \\d+ (получен|удалён): ([^,;]+)(.*)")));
    EXPECT_EQ(std::stoul(m[1].str()), done.size() + 1) << "numbered as they are done";
    const std::string name = m[3].str();
    EXPECT_TRUE(done.insert(name).second) << "one line per file";
    if (m[2].str() == "получен") {
      EXPECT_FALSE(deleting) << "the deletions follow the copies";
      EXPECT_TRUE(copies.count(name)) << name;
      EXPECT_EQ(m[4].str().rfind(", ", 0), 0u);
      EXPECT_NE(m[4].str().find("; всего "), std::string::npos);
    } else {
      deleting = true;
      EXPECT_TRUE(deletions.count(name)) << name;
      EXPECT_EQ(m[4].str(), "") << "a deletion tells no bytes and no rate";
      EXPECT_EQ(line.Status, "Удаляется файл: " + name);
    }
  }
  EXPECT_EQ(done.size(), files);
  EXPECT_EQ(window.Bar, TTransferProgress::kBarRange);
  EXPECT_EQ(window.Max, TTransferProgress::kBarRange);
  // While files are still to come, the status names one in flight, never
  // one that is done (the last one's name stays until the deletions), and
  // tells no more files in flight than the fetch keeps at once.
  const size_t width = GetParam().FilesInFlight.empty() ? DefaultFilesInFlight
                                                        : std::stoul(GetParam().FilesInFlight);
  done.clear();
  std::string justDone;  // the file whose own line came last
  for (const testing_support::TProgressLine& line : window.Lines) {
    if (line.Status.starts_with("Копируется файл: ")) {
      std::string name = line.Status.substr(std::string("Копируется файл: ").size());
      name = name.substr(0, name.find(" и ещё "));
      EXPECT_TRUE(copies.count(name)) << line.Status;
      std::smatch more;
      const size_t told = 1 + (std::regex_search(line.Status, more, std::regex(" и ещё (\\d+) "))
                                   ? std::stoul(more[1].str())
                                   : 0);
      EXPECT_LE(told, width) << line.Status;
      // The figures right after a file's own line may still name it: the
      // next file starts once it has room.
      if (done.size() < copies.size() && name != justDone) {
        EXPECT_FALSE(done.count(name)) << "names a file that is done: " << line.Status;
      }
    }
    justDone.clear();
    std::smatch m;
    if (line.Kind == TDetailKind::Final &&
        std::regex_search(line.Figures, m, std::regex("получен: ([^,]+),"))) {
      done.insert(m[1].str());
      justDone = m[1].str();
    }
  }
  const auto has = [&](const std::string& part) {
    return std::any_of(window.FileLines.begin(), window.FileLines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has(" получен: big.bpl, 244,1 КБ; всего ")) << window.FileLines.front();
  EXPECT_FALSE(has("\\big.bpl")) << "names are written one way";
  ASSERT_FALSE(window.Details.empty());
  EXPECT_EQ(window.Details.front(), "Готово 0" + ofCount + ", 0 байт");
}

TEST_P(ServerUpdateTest, WarningsAndHintsOfTheComparisonAreShownOnce) {
  MakeReference();
  auto presenter = std::make_shared<platform::TScriptedPresenter>();
  platform::SetPresenter(presenter);
  World->Settings(
      Settings("[replies]\nactions=compare_files\nwarnings=Обновите клиент|Обновите "
               "клиент\nhints=Подсказка\n"));
  RunUpdate();
  platform::SetPresenter(nullptr);
  const auto shown = presenter->Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Text, "Обновите клиент\r\n");
  EXPECT_EQ(shown[1].Text, "Подсказка\r\n");
  EXPECT_EQ(Read("inst/Core.bpl"), "core v2");
}

TEST_P(ServerUpdateTest, TheUpdateServerServesTheRunAndTheApplicationSessionStaysOpen) {
  MakeReference();
  Put("upd/resources.xml", kTestResources);
  testing_support::TAppServerRoot updateServer(Sandbox.Root / "upd", Settings(""), TransportMode());
  Put("upd/reference/Core.bpl", "core from the update server", kRefTime);
  Put("server/update.ini", updateServer.ClientIniText());
  World->Settings(Settings("update_server_ini=@update.ini\n"));
  LoadParamsFromServer(*MainServer);
  TNServer* const main = MainServer;
  const size_t applicationRequests = World->Server->Log().size();
  RunUpdate();
  EXPECT_EQ(MainServer, main);
  // Every request of the run went to the update server.
  EXPECT_EQ(World->Server->Log().size(), applicationRequests);
  EXPECT_EQ(Read("inst/Core.bpl"), "core from the update server");
  EXPECT_FALSE(Exists("inst/DeskHost.exe"));  // the application server's files are not used
  EXPECT_TRUE(Fetched(*World->Server).empty());
  // The update server's session has the settings of its own connection (the
  // default parts in flight): a part asked ahead past the end may go beside.
  const auto fetched = Fetched(*updateServer.Server);
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "\\Core.bpl@0"), 1);
  for (const std::string& asked : fetched) EXPECT_TRUE(asked.starts_with("\\Core.bpl@")) << asked;
  std::vector<std::string> actions;
  for (const auto& request : updateServer.Server->Log())
    if (actions.empty() || actions.back() != "get_file" || request.at("action") != "get_file")
      actions.push_back(request.at("action"));
  EXPECT_EQ(actions, (std::vector<std::string>{"check_sessions_count", "login", "compare_files",
                                               "get_file", "logout"}));

  // After a failure too.
  updateServer.Settings(Settings("[faults]\nno_file_element=Core.bpl\n"));
  fs::remove(Sandbox.Root / "inst/Core.bpl");
  EXPECT_ANY_THROW(RunUpdate());
  EXPECT_EQ(MainServer, main);
  EXPECT_TRUE(MainServer->Active());
}

}  // namespace

// Under a umask that leaves everything open, what the update writes is
// still closed to others: a staged file is private (0600) while its parts
// arrive under its unfinished name, and a folder the update adds to the
// installation gets 0755. The files then take their modes (a new file's by
// its first bytes).
TEST_P(ServerUpdateTest, WhatTheUpdateWritesIsNeverOpenToOthers) {
  MakeReference();
  PutRef("Addons/x.so", kElf);
  PutRef("Core.bpl", std::string(150000, 'c'));  // two parts
  TUpdaterParams::Instance().ResData =
      std::string(kTestResources)
          .replace(std::string(kTestResources).find("lib\\*.so"), 8, "*\\*.so");
  World->Settings(Settings(""));
  Put("server/resources.xml", TUpdaterParams::Instance().ResData);
  testing_support::TUmaskGuard umask(0);
  std::map<std::string, mode_t> whileWritten;
  platform::SetFileFaultHook([&](platform::TFileOp op, const std::string& path) {
    struct stat st {};
    if (op == platform::TFileOp::Write && path.ends_with(kPartSuffix) &&
        stat(path.c_str(), &st) == 0)
      whileWritten[fs::path(path).filename().string()] |= st.st_mode & 07777;
    return 0;
  });
  RunUpdate();
  platform::SetFileFaultHook({});
  EXPECT_TRUE(whileWritten.count("Core.bpl.~prt") && whileWritten.count("x.so.~prt"));
  for (const auto& [name, mode] : whileWritten) EXPECT_EQ(mode, 0600u) << name;
  EXPECT_EQ(Mode("inst/Addons"), 0755u);
  EXPECT_EQ(Mode("inst/Addons/x.so"), 0755u);
  EXPECT_EQ(Mode("inst/Core.bpl"), 0644u);
}
