// The update from a reference server that misbehaves on purpose: replies
// nested without end or larger than asked, names of the transaction's own
// staged files, two spellings of one name, files that fail half fetched, a
// disk that fills up, and installation entries that are symbolic links. Each
// run must end with the installation as it was (or updated), with a clear
// error, and with nothing left behind that no later run can use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <map>
#include <regex>

#include "ServerWorld.h"
#include "errors/NError.h"
#include "platform/FileOpsFaults.h"
#include "platform/TextFold.h"
#include "support/NetPeers.h"
#include "wire/NServerConn.Http.h"
#include "wire/NServerIntf.h"

namespace {

using namespace update_test;
using platform::TFileOp;

// Three parts of 100000 bytes at most.
const std::string kBigCore = std::string(250000, 'c') + "v2";

class HostileServerTest : public ServerWorld {
 protected:
  // A reference of version 2 and an installation of version 1 with a file
  // to replace in three parts, one to add, one to delete.
  void MakeWorld() {
    PutRef("Core.bpl", kBigCore);
    PutRef("lib/a.so", "library a v2");
    PutRef("same.bpl", "same");
    Put("inst/Core.bpl", "core v1");
    Put("inst/same.bpl", "same");
    Put("inst/old.bpl", "dropped");
    Put("inst/lib/b.so", "lib b");
  }
  // The message of the error RunUpdate ends with ("" when it succeeds).
  std::string FailedRun() {
    try {
      RunUpdate();
    } catch (const ENError& e) {
      return e.GetMsg();
    } catch (const platform::Exception& e) {
      return e.Message.empty() ? "(no message)" : e.Message;
    }
    return {};
  }
  // The names in a folder of the installation, but its lock file (which
  // stays once made).
  std::vector<std::string> Names(const std::string& rel = "inst") {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Sandbox.Root / rel))
      if (e.path().filename() != kLockFileName) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

class HostileTransportTest : public HostileServerTest,
                             public ::testing::WithParamInterface<std::string> {
 protected:
  std::string TransportMode() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Transports, HostileTransportTest,
                         ::testing::ValuesIn(testing_support::kTransportModes),
                         [](const auto& AInfo) { return AInfo.param; });

// A compare reply nested 300,000 elements deep (about 2 MB), a part reply
// nested 100,000 deep (within a part reply's 1 MB) or a part larger than
// the size asked for: the run ends with an error that says so, nothing is
// lost and nothing staged is left.
TEST_F(HostileServerTest, RepliesBeyondTheirBoundsFailTheRunAndChangeNothing) {
  struct {
    const char* fault;
    const char* message;  // a pattern the error's message matches
  } cases[] = {
      {"deep_compare=Core.bpl", "вложен|nest|deep|depth"},
      {"deep_part=Core.bpl", "вложен|nest|deep|depth"},
      {"oversized_part=Core.bpl",
       "^Сервер прислал часть файла \\\\Core.bpl размером 100001 байт, больше запрошенных "
       "100000$"},
  };
  MakeWorld();
  const std::string before = TreeDigest(Install);
  for (const auto& c : cases) {
    World->Settings(Settings(std::string("[faults]\n") + c.fault + "\n"));
    const std::string message = FailedRun();
    EXPECT_TRUE(std::regex_search(message, std::regex(c.message, std::regex::icase)))
        << c.fault << ": " << message;
    EXPECT_EQ(TreeDigest(Install), before) << c.fault;
    EXPECT_FALSE(Exists("inst/Core.bpl.~new")) << c.fault;
  }
}

// A server that names a staged file of the transaction (to copy or to
// delete, in any letter case) is refused as a name that leads out: before,
// copying "\Core.bpl" and then "\Core.bpl.~del" moved the old Core.bpl aside
// twice, and the rollback lost it.
TEST_F(HostileServerTest, NamesOfStagedFilesAreRefused) {
  MakeWorld();
  PutRef("x.bpl", "another file");
  const std::string before = TreeDigest(Install);
  struct {
    const char* rename;  // a reference file to copy, or a client file to delete
    const char* name;    // the name the server announces for it
  } cases[] = {
      {"x.bpl", "\\Core.bpl.~del"}, {"x.bpl", "\\lib\\a.so.~NEW"}, {"old.bpl", "\\old.bpl.~Del"},
      {"old.bpl", "CORE.BPL.~new"}, {"x.bpl", "\\Core.bpl.~prt"},  {"old.bpl", "old.bpl.~PRT"},
  };
  for (const auto& c : cases) {
    World->Settings(Settings(std::string("[rename]\n") + c.rename + "=" + c.name + "\n"));
    EXPECT_EQ(FailedRun(), std::string("Сервер указал недопустимое имя файла: ") + c.name);
    EXPECT_EQ(TreeDigest(Install), before) << c.name;
    EXPECT_TRUE(Read("inst/Core.bpl") == "core v1");  // not EXPECT_EQ: 250 KB when it fails
  }
}

// A fetch that fails leaves no partial file, neither staged nor unfinished
// (no later run could take it: that needs the whole file, with its time),
// whatever failed: the server's reply, the disk, a refusal, a server
// connection lost after whole parts (the bridge reports a connection that
// breaks in a reply as lost, the HTTP transport as a failed transfer).
// A fetch that fails leaves nothing staged; only a file whose parts arrived
// sound until the connection broke or the server refused one keeps the
// bytes received in order, for a later run to resume, under its own name.
TEST_P(HostileTransportTest, AFailedFetchKeepsOnlyTheSoundPartsOfAFileCutShort) {
  struct {
    const char* fault;
    int writeError;  // the second write of the file fails with it
    int64_t kept;    // the bytes kept for a later run (-1: none)
  } cases[] = {
      {"refuse_part=Core.bpl", 0, 100000},
      {"short_part_size=Core.bpl", 0, -1},
      {"no_file_element=Core.bpl", 0, -1},
      {"empty_part=Core.bpl", 0, -1},
      {"corrupt_part=Core.bpl", 0, -1},
      {"", ENOSPC, -1},
      {"", EIO, -1},
      {"drop_connection=Core.bpl", 0, 100000},
      {"drop_connection=Core.bpl\nno_crc=Core.bpl", 0, -1},  // nothing could check it
  };
  MakeWorld();
  const std::string staged = Install + "/Core.bpl.~new";
  const std::string part = Install + "/Core.bpl.~prt";
  const std::string cut = Install + "/Core.bpl.~cut";
  const std::string before = TreeDigest(Install);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + std::to_string(c.writeError));
    World->Settings(Settings(std::string("[faults]\n") + c.fault + "\n"));
    int writes = 0;
    platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
      return op == TFileOp::Write && path == part && ++writes == 2 ? c.writeError : 0;
    });
    EXPECT_NE(FailedRun(), "");
    platform::SetFileFaultHook({});
    if (c.writeError) {
      EXPECT_GE(writes, 2);  // the fault was met
    }
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(fs::exists(cut), c.kept >= 0);
    if (c.kept >= 0 && fs::exists(cut)) {
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(cut)), c.kept);
      EXPECT_EQ(testing_support::ReadFile(cut), kBigCore.substr(0, c.kept));
      fs::remove(cut);
    }
    EXPECT_EQ(TreeDigest(Install), before);
  }
}

// A reply to a part request far larger than a part may be (200 MB over
// HTTP, paced; a few MB whole over CORBA) is refused, over either
// transport, and the update rolls back.
TEST_P(HostileTransportTest, AFilePartReplyBeyondItsLimitIsRefused) {
  MakeWorld();
  const std::string before = TreeDigest(Install);
  World->Settings(Settings("[faults]\nhuge_part=Core.bpl\n"));
  EXPECT_EQ(FailedRun(), ReplyTooLargeText(size_t{1} << 20));
  EXPECT_EQ(TreeDigest(Install), before);
  EXPECT_FALSE(Exists("inst/Core.bpl.~new"));
}

// A part whose reply comes too slowly for its deadline but fast enough for
// the stall rule (one byte a second over HTTP against the default minute;
// held back over CORBA, whose calls wait the stall time-out as a whole) ends
// the run after ExchangeTimeout seconds, as the lost connection it is: the
// run rolls back and keeps what had arrived.
TEST_P(HostileTransportTest, APartSlowerThanItsDeadlineIsALostConnection) {
  const bool http = GetParam() == "HTTP";
  MakeWorld();
  const std::string before = TreeDigest(Install);
  World->Settings(
      Settings(http ? "[faults]\ntrickle_part=Core.bpl\n" : "[faults]\ncorba_stall=Core.bpl\n"));
  MainServer->Done();
  platform::TMemIniFile ini;
  ini.SetText(World->ClientIniText() + "ExchangeTimeout=1\r\n");  // in [HTTP] or [CORBA]
  MainServer->Init(&ini);
  MainServer->OpenNoBody();
  const auto start = std::chrono::steady_clock::now();
  const std::string message = FailedRun();
  EXPECT_EQ(message.rfind(kNoServerConnectionMsg, 0), 0u) << message;
  EXPECT_NE(message.find(DeadlineText(1)), std::string::npos) << message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Nothing of the file cut short stays staged or unfinished; the whole
  // parts that had arrived (over CORBA the first) are kept for a later run.
  EXPECT_FALSE(fs::exists(Sandbox.Root / "inst/Core.bpl.~new"));
  EXPECT_FALSE(fs::exists(Sandbox.Root / "inst/Core.bpl.~prt"));
  const fs::path cut = Sandbox.Root / "inst/Core.bpl.~cut";
  EXPECT_EQ(fs::exists(cut), !http);
  if (fs::exists(cut)) {
    EXPECT_EQ(fs::file_size(cut), 100000u);
    fs::remove(cut);
  }
  EXPECT_EQ(TreeDigest(Install), before);
}

// A server that takes two connections at once and resets the others: the
// update of six files with eight in flight narrows (eight, four, two)
// instead of failing or opening more, asks again for the parts whose
// exchanges were reset, and brings every file; the boot log tells the
// narrowing.
TEST_F(HostileServerTest, AServerThatRefusesConnectionsBeyondTwoIsGivenFewer) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 6; ++i)
    files["lib/f" + std::to_string(i) + ".so"] = std::string(230000 + i, 'a' + i) + "z";
  for (const auto& [name, content] : files) PutRef(name, content);
  PutRef("Core.bpl", "core v2");
  testing_support::TConnectionCapRelay relay(World->Server->Port, 2);
  MainServer->Done();
  platform::TMemIniFile ini;
  ini.SetText("[SERVER]\r\nServerMode=HTTP\r\nFilesInFlight=8\r\n[HTTP]\r\nURL=http://127.0.0.1:" +
              std::to_string(relay.Port) + "/app\r\n");
  MainServer->Init(&ini);
  MainServer->OpenNoBody();
  EXPECT_EQ(FailedRun(), "");
  for (const auto& [name, content] : files) EXPECT_TRUE(Read("inst/" + name) == content) << name;
  EXPECT_GT(relay.Refused.load(), 0);
  EXPECT_LE(relay.Peak.load(), 2);
  const std::string log = testing_support::ReadFile(BootLogFileName());
  EXPECT_NE(log.find("Files in flight: 4 after a lost connection"), std::string::npos) << log;
}

// One file at a time: with one part at a time a single connection carries
// the run; with parts asked ahead (the default) several carry one file's
// parts at once, never more than the exchanges' bound.
TEST_F(HostileServerTest, PartsOfOneFileGoSideBySideUnlessOnePartAtATime) {
  const std::string big = std::string(900000, 'p') + "end";
  PutRef("big.bpl", big);
  for (const char* parts : {"1", ""}) {
    SCOPED_TRACE(std::string("PartsInFlight=") + parts);
    fs::remove_all(Install);
    fs::create_directories(Install);
    testing_support::TConnectionCapRelay relay(World->Server->Port, 1000);
    MainServer->Done();
    platform::TMemIniFile ini;
    ini.SetText("[SERVER]\r\nServerMode=HTTP\r\nFilesInFlight=1\r\n" +
                (*parts ? "PartsInFlight=" + std::string(parts) + "\r\n" : std::string()) +
                "[HTTP]\r\nURL=http://127.0.0.1:" + std::to_string(relay.Port) + "/app\r\n");
    MainServer->Init(&ini);
    MainServer->OpenNoBody();
    EXPECT_EQ(FailedRun(), "");
    EXPECT_TRUE(Read("inst/big.bpl") == big);
    if (*parts) {
      EXPECT_EQ(relay.Peak.load(), 1);
    } else {
      EXPECT_GT(relay.Peak.load(), 1);
      EXPECT_LE(relay.Peak.load(), static_cast<int>(TServerFileFetcher::kMaxExchanges) + 1);
    }
    MainServer->Done();
  }
}

// The installation's names are compared without regard to case: two
// spellings of one name in one reply are one file, whether the file is new
// or replaces one.
TEST_F(HostileServerTest, TwoSpellingsOfANameInOneReplyAreOneFile) {
  PutRef("core.bpl", "core v2");
  World->Settings(Settings("[faults]\ncase_twin=core.bpl\n"));
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "replaces Core.bpl" : "new");
    fs::remove_all(Install);
    fs::create_directories(Install);
    if (present) Put("inst/Core.bpl", "core v1");
    const size_t from = World->Server->Log().size();
    RunUpdate();
    EXPECT_EQ(Names(), std::vector<std::string>{present ? "Core.bpl" : "core.bpl"});
    EXPECT_EQ(Read(present ? "inst/Core.bpl" : "inst/core.bpl"), "core v2");
    // The second spelling finds the file the first one staged.
    // Each fetch of a file begins at its first byte (parts asked ahead follow).
    std::vector<std::string> asked;
    for (const auto& request : World->Server->Log(from))
      if (request.count("file_name") && request.at("offset") == "0")
        asked.push_back(request.at("file_name"));
    EXPECT_EQ(asked, std::vector<std::string>{"\\core.bpl"});
  }
}

// Matching the server's names lists each folder of the installation once
// for the run, however many new files there are: once more than the
// inventory of the local files does.
TEST_F(HostileServerTest, ManyNewFilesListEachFolderOnce) {
  Put("inst/Core.bpl", "core v1");
  Put("inst/lib/b.so", "lib b");
  for (int i = 0; i < 150; ++i) {
    PutRef("n" + std::to_string(i) + ".bpl", "new " + std::to_string(i));
    PutRef("lib/n" + std::to_string(i) + ".so", "new " + std::to_string(i));
  }
  std::map<std::string, int> listings;
  platform::SetFileFaultHook([&](TFileOp op, const std::string& path) {
    if (op == TFileOp::ListDir && path.starts_with(Install)) ++listings[NormalizePath(path)];
    return 0;
  });
  RunUpdate();
  platform::SetFileFaultHook({});
  EXPECT_EQ(listings, (std::map<std::string, int>{{Install, 2}, {Install + "/lib", 2}}));
  EXPECT_EQ(Read("inst/n149.bpl"), "new 149");
  EXPECT_EQ(Read("inst/lib/n0.so"), "new 0");
}

// Deleting or replacing an entry that is a symbolic link removes the link
// and never changes the mode (nor the content) of what it leads to, inside
// the installation or outside it. A link that leads nowhere is replaced too.
TEST_F(HostileServerTest, LinksAreRemovedWithoutTouchingWhatTheyLeadTo) {
  PutRef("Core.bpl", "core v2");
  struct {
    const char* entry;   // the link in the installation
    const char* target;  // what it leads to ("" for nothing)
  } cases[] = {
      {"old.bpl", "precious.txt"},
      {"old.bpl", "inst/keep/precious.txt"},
      {"Core.bpl", "precious.txt"},
      {"Core.bpl", "inst/keep/precious.txt"},
      {"Core.bpl", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " -> " + c.target);
    fs::remove_all(Install);
    const fs::path target = Sandbox.Root / (*c.target ? c.target : "nowhere");
    if (*c.target) {
      Put(c.target, "precious");
      chmod(target.c_str(), 0444);
    }
    fs::create_directories(Install);
    fs::create_symlink(target, Sandbox.Root / "inst" / c.entry);
    RunUpdate();
    if (*c.target) {
      EXPECT_EQ(Mode(c.target), 0444u);
      EXPECT_EQ(Read(c.target), "precious");
    }
    EXPECT_FALSE(fs::is_symlink(Sandbox.Root / "inst" / c.entry));
    EXPECT_EQ(Read("inst/Core.bpl"), "core v2");
    EXPECT_FALSE(Exists("inst/old.bpl"));
    EXPECT_FALSE(fs::exists(
        fs::symlink_status(Sandbox.Root / "inst" / (std::string(c.entry) + kDelSuffix))));
  }
}

// A disk too full for the next part ends the run with a message that names
// the folder, what the part needs (the whole allocation units it adds to
// its file) and what is free, before the part is written; nothing is lost
// or left.
TEST_F(HostileServerTest, APartTheDiskCannotHoldIsNamedWithTheBytesMissing) {
  MakeWorld();
  const std::string before = TreeDigest(Install);
  platform::SetFreeSpaceHook([&](const std::string& path, int64_t bytes) {
    return path == Install ? int64_t{1000} : bytes;
  });
  const std::string message = FailedRun();
  platform::SetFreeSpaceHook({});
  struct statvfs disk;
  ASSERT_EQ(statvfs(Install.c_str(), &disk), 0);
  const int64_t unit = static_cast<int64_t>(disk.f_frsize);
  EXPECT_EQ(message,
            "Недостаточно места на диске в папке " + Install + ": части файла \\Core.bpl нужно " +
                std::to_string((100000 + unit - 1) / unit * unit) + " байт, свободно 1000 байт");
  EXPECT_EQ(TreeDigest(Install), before);
  EXPECT_FALSE(Exists("inst/Core.bpl.~new"));
}

}  // namespace

// Without a CRC from the server a staged file is never taken, whatever it
// holds: an empty one (whose CRC-32 is 0, as "none announced" reads) or one
// with the very content. The file is fetched and the reference's content
// installed.
TEST_F(HostileServerTest, WithoutAnAnnouncedCRCAStagedFileIsNeverTaken) {
  for (const char* staged : {"", "core v2"}) {
    SCOPED_TRACE(std::string("staged: \"") + staged + "\"");
    fs::remove_all(Install);
    PutRef("Core.bpl", "core v2");
    Put("inst/Core.bpl", "core v1");
    Put("inst/Core.bpl.~new", staged);
    World->Settings(Settings("[faults]\nno_crc=Core.bpl\n"));
    const size_t from = World->Server->Log().size();
    RunUpdate();
    EXPECT_EQ(Read("inst/Core.bpl"), "core v2");
    EXPECT_FALSE(Exists("inst/Core.bpl.~new"));
    // Each fetch of a file begins at its first byte (parts asked ahead follow).
    std::vector<std::string> asked;
    for (const auto& request : World->Server->Log(from))
      if (request.count("file_name") && request.at("offset") == "0")
        asked.push_back(request.at("file_name"));
    EXPECT_EQ(asked, std::vector<std::string>{"\\Core.bpl"});
  }
}

// A file to copy whose name is a folder of the installation is refused
// before anything of it is fetched: no staged file beside the folder stays.
TEST_F(HostileServerTest, ACopyOntoAFolderIsRefusedBeforeItIsFetched) {
  MakeWorld();
  PutRef("Addons.bpl", std::string(150000, 'a'));
  Put("inst/Addons.bpl/inside.txt", "a folder of the installation");
  const std::string before = TreeDigest(Install);
  const size_t from = World->Server->Log().size();
  EXPECT_EQ(FailedRun(), "Не удалось обновить файл: \\Addons.bpl (на его месте в установке папка)");
  EXPECT_EQ(TreeDigest(Install), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Sandbox.Root / "inst/Addons.bpl.~new")));
  for (const auto& request : World->Server->Log(from))
    if (request.count("file_name")) {
      EXPECT_NE(request.at("file_name"), "\\Addons.bpl");
    }
}

// A folder of the installation that is a symbolic link to a folder outside
// is one entry, never walked into nor written through: its files are not
// listed (so not deleted), a file to copy below it is refused, and nothing
// outside changes. A file link is listed as itself, never by what it leads
// to: a link to a file equal to the reference's is replaced all the same.
TEST_F(HostileServerTest, LinksOfTheInstallationAreNeverWalkedNorWrittenThrough) {
  MakeWorld();
  fs::remove_all(Sandbox.Root / "inst/lib");
  Put("outside/b.so", "outside b");
  chmod((Sandbox.Root / "outside/b.so").c_str(), 0444);
  fs::create_symlink(Sandbox.Root / "outside", Sandbox.Root / "inst/lib");
  const std::string outside = TreeDigest((Sandbox.Root / "outside").string());
  const std::string before = TreeDigest(Install);
  EXPECT_EQ(FailedRun(),
            "Не удалось обновить файл: lib\\a.so (папка lib в установке - символическая ссылка)");
  EXPECT_EQ(TreeDigest((Sandbox.Root / "outside").string()), outside);
  EXPECT_EQ(TreeDigest(Install), before);
  EXPECT_TRUE(fs::is_symlink(Sandbox.Root / "inst/lib"));

  fs::remove(Sandbox.Root / "inst/lib");
  Put("outside/same.bpl", "same");
  fs::remove(Sandbox.Root / "inst/same.bpl");
  fs::create_symlink(Sandbox.Root / "outside/same.bpl", Sandbox.Root / "inst/same.bpl");
  RunUpdate();
  EXPECT_FALSE(fs::is_symlink(Sandbox.Root / "inst/same.bpl"));
  EXPECT_EQ(Read("inst/same.bpl"), "same");
  EXPECT_EQ(Read("inst/lib/a.so"), "library a v2");
  EXPECT_EQ(Read("outside/b.so"), "outside b");
}
