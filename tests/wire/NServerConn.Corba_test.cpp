// The CORBA transport: its settings, finding the bridge, and every operation
// through the real bridge library (bin/orblink.dll, found beside the test
// program as beside the updater) against the reference server's CORBA
// endpoint on loopback.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ReplyCaps.h"
#include "common/NXMLUtils.h"
#include "common/VarsInit.h"
#include "errors/NError.h"
#include "platform/Exceptions.h"
#include "platform/Folders.h"
#include "support/AppServerProcess.h"
#include "support/CorbaWorld.h"
#include "support/NetPeers.h"
#include "support/Sandbox.h"
#include "wire/ClientIniParams.h"
#include "wire/KsComObj.h"
#include "wire/NServerConn.Corba.h"
#include "wire/NServerConn.CorbaCall.h"
#include "wire/NServerConn.Http.h"

namespace {

namespace fs = std::filesystem;
using platform::Variant;
using testing_support::CorbaTransport;
using testing_support::FromSettings;
using testing_support::TAppServerProcess;

// Builds an echo task of exactly ASize bytes: the head takes 22, the closing quote and "/>" take
// 3, and the rest is padding, so 8192 gives 8167 x's. ASize must be at least 25, or the unsigned
// subtraction wraps round.
std::string EchoTask(size_t ASize) {
  const std::string head = R"(<T action="echo" pad=")";
  return head + std::string(ASize - head.size() - 3, 'x') + R"("/>)";
}

// A location given outright wins over Server; a missing one is built from Server, with one
// corbaloc per address joined by ";". In the second case " a:1 ;;" yields the single address a:1,
// since blanks are trimmed and empty entries dropped, while SessionProvider keeps its own value.
// The third case needs no Server at all.
TEST(CorbaSettings, LocationsComeFromTheSettingsOrFromServer) {
  struct TCase {
    const char* Lines;
    const char* Session;
    const char* DataSet;
    const char* Engine;
  } cases[] = {
      {"Server=a:1;b:2\n",
       "corbaloc:iiop:1.2@a:1/SessionProvider;corbaloc:iiop:1.2@b:2/SessionProvider",
       "corbaloc:iiop:1.2@a:1/DataSetProvider;corbaloc:iiop:1.2@b:2/DataSetProvider",
       "corbaloc:iiop:1.2@a:1/TransactEngine;corbaloc:iiop:1.2@b:2/TransactEngine"},
      {"SessionProvider=corbaloc:iiop:1.2@s:9/SP\nServer= a:1 ;;\n", "corbaloc:iiop:1.2@s:9/SP",
       "corbaloc:iiop:1.2@a:1/DataSetProvider", "corbaloc:iiop:1.2@a:1/TransactEngine"},
      {"SessionProvider=x\nDataSetProvider=y\nTransactEngine=z\n", "x", "y", "z"},
  };
  for (const TCase& c : cases) {
    const auto transport = FromSettings(c.Lines);
    EXPECT_EQ(transport->SessionProviderLocation(), c.Session) << c.Lines;
    EXPECT_EQ(transport->DataSetProviderLocation(), c.DataSet) << c.Lines;
    EXPECT_EQ(transport->TransactEngineLocation(), c.Engine) << c.Lines;
    EXPECT_FALSE(transport->UseSSL());
    EXPECT_EQ(transport->BridgeFolder(), "");  // no fallback folder unless one is set
    EXPECT_EQ(transport->GetConnectionMode(), "CORBA");
  }
  const auto ssl =
      FromSettings("Server=a:1\nUseSSL=true\nSSLProvider=CertStore.X\nBridgeFolder=/opt/b\n");
  EXPECT_TRUE(ssl->UseSSL());
  EXPECT_EQ(ssl->SSLCertificateProviderName(), "CertStore.X");
  EXPECT_EQ(ssl->BridgeFolder(), "/opt/b");
  // Only "yes" differs from the settings above that turn SSL on: it does not count as true, and it
  // raises no error either.
  EXPECT_FALSE(FromSettings("Server=a:1\nUseSSL=yes\n")->UseSSL());
}

// Three ways to end up without a location: no settings at all, two locations without the third and
// no Server to build it from, and a Server list that holds nothing but blanks and separators. The
// message must name the file passed in, so that the user knows which one to edit.
TEST(CorbaSettings, MissingLocationsNameTheSettingsFile) {
  for (const char* lines : {"", "SessionProvider=x\nDataSetProvider=y\n", "Server= ; \n"}) {
    try {
      FromSettings(lines, "/etc/client/Vsk2Clnt.ini");
      ADD_FAILURE() << lines;
    } catch (const ENError& e) {
      EXPECT_EQ(e.Message,
                "В ini-файле '/etc/client/Vsk2Clnt.ini' не найдены параметры соединения к серверу");
    }
  }
  // Without a document: the client parameter list, and the settings file's path.
  testing_support::TSandbox sandbox;
  // ClientIdentity is shared by the whole process, so the name is put back at the end for the
  // tests that run later. The checks in between are EXPECTs, which do not leave the function
  // early.
  const std::string saved = ClientIdentity.IniFileName;
  ClientIdentity.IniFileName = (sandbox.Root / "Vsk2Clnt.ini").string();
  // The file exists and has a server section, but no [CORBA] one; the URL under [HTTP] must not be
  // taken for a CORBA setting.
  std::ofstream(ClientIdentity.IniFileName) << "[SERVER]\nServerMode=CORBA\n[HTTP]\nURL=x\n";
  try {
    TCorbaIntf transport;
    ADD_FAILURE();
  } catch (const ENError& e) {
    EXPECT_EQ(e.Message, "В ini-файле '" + ClientIdentity.IniFileName +
                             "' не найдены параметры соединения к серверу");
  }
  // Another settings file (the list is read once per file name).
  ClientIdentity.IniFileName = (sandbox.Root / "corba.ini").string();
  std::ofstream(ClientIdentity.IniFileName) << "[SERVER]\n[CORBA]\nServer=h:7\n";
  // The factory and the default constructor both read the client's own list here, which is why no
  // settings are passed.
  EXPECT_EQ(CreateCorbaConnection(nullptr)->GetConnectionMode(), "CORBA");
  EXPECT_EQ(TCorbaIntf().TransactEngineLocation(), "corbaloc:iiop:1.2@h:7/TransactEngine");
  ClientIdentity.IniFileName = saved;
}

TEST(CorbaBridge, FoundInTheProgramFolderThenTheSetFolderInAnyCase) {
  testing_support::TSandbox sandbox;
  const fs::path program = sandbox.Root / "program", other = sandbox.Root / "other";
  fs::create_directories(program);
  fs::create_directories(other / "OrbLink.dll");  // a folder of that name is no library
  // Expects the search to fail; the message names the library in its fixed spelling, whatever
  // folders were searched.
  const auto missing = [&](const std::string& AProgram, const std::string& AFallback) {
    try {
      FindBridgeLibrary(AProgram, AFallback);
      ADD_FAILURE() << AProgram << " " << AFallback;
    } catch (const ENError& e) {
      EXPECT_EQ(e.Message, "Необходимая библиотека \"OrbLink.dll\" не найдена!");
    }
  };
  missing(program.string(), "");
  // The fallback folder is searched now, but its only entry of that name is a directory, so the
  // search still fails.
  missing(program.string(), other.string());
  std::ofstream(other / "orblink.DLL") << "x";
  missing(program.string(), "");  // no fallback unless the setting names one
  // The path comes back with the file name as it is spelled on disk, not as the library is named
  // in the message.
  EXPECT_EQ(FindBridgeLibrary(program.string(), other.string()), (other / "orblink.DLL").string());
  // A relative folder, "\\" or "/" between its parts, lies in the program's folder.
  EXPECT_EQ(FindBridgeLibrary(program.string(), "..\\other"),
            program.string() + "/../other/orblink.DLL");
  // With a bridge in both folders the one beside the program wins; the fallback is used only when
  // the program folder has none.
  std::ofstream(program / "orblink.dll") << "x";
  EXPECT_EQ(FindBridgeLibrary(program.string(), other.string()),
            (program / "orblink.dll").string());
}

// This test program linked (or copied) into a folder of its own, with the
// real bridge linked into the sub-folders ABridgeFolders of it, run from
// ACurrentFolder with the filter. Returns the child's output; the child must
// have passed its one test.
std::string RunProbe(const std::string& AFilter, const std::vector<std::string>& ABridgeFolders,
                     const fs::path& ACurrentFolder) {
  testing_support::TSandbox sandbox;
  // The folder is made beside BIN_DIR rather than in the sandbox, as hard links work only within
  // one file system. The process id keeps test programs that run at the same time out of each
  // other's folders.
  const fs::path folder = fs::path(BIN_DIR).parent_path() / ("probe-" + std::to_string(getpid()));
  const auto place = [](const fs::path& AFrom, const fs::path& ATo) {
    fs::create_directories(ATo.parent_path());
    // With an error code passed in, a failed link does not throw, and the file is copied instead.
    std::error_code linked;
    fs::create_hard_link(AFrom, ATo, linked);
    if (linked) fs::copy_file(AFrom, ATo);
  };
  // The program itself is placed too, because the bridge is searched for relative to the running
  // program's folder; started from its usual place, it would find the bridge there.
  place(platform::ExePath(), folder / "wire_tests");
  for (const std::string& sub : ABridgeFolders)
    place(fs::path(BIN_DIR) / "orblink.dll", folder / sub / "orblink.dll");
  // The child inherits this variable; without it the child tests skip themselves.
  sandbox.Set("CORBA_BRIDGE_PROBE", "1");
  // If the cd fails, "&&" keeps the program from starting and the shell's non-zero status fails
  // the check below. Errors are merged into the output so that a failed check can show them.
  const std::string command = "cd '" + ACurrentFolder.string() + "' && '" +
                              (folder / "wire_tests").string() + "' --gtest_filter=" + AFilter +
                              " 2>&1";
  std::string output;
  FILE* child = popen(command.c_str(), "r");
  EXPECT_NE(child, nullptr);
  if (!child) return output;
  char buffer[4096];
  // The output is read to its end before pclose waits for the child; a child blocked on a full
  // pipe would otherwise never finish.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, child)) > 0;) output.append(buffer, n);
  const int status = pclose(child);
  fs::remove_all(folder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // The exit status alone is not enough: a filter that matches no test also ends with 0, as does a
  // skipped test. The count and the search for SKIPPED catch a renamed child test or a variable
  // that did not arrive.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
  return output;
}

// Run in a program folder without the bridge (see the test below): nothing
// is registered in that process, so Connect looks for the library itself.
TEST(CorbaBridge, ChildConnectsWithoutTheBridge) {
  // In an ordinary run the bridge lies beside the program, and the failure expected here would not
  // occur.
  if (!std::getenv("CORBA_BRIDGE_PROBE"))
    GTEST_SKIP() << "runs only as the child of the test below";
  TCorbaIntf transport("corbaloc:iiop:1.2@127.0.0.1:1/S", "corbaloc:iiop:1.2@127.0.0.1:1/D",
                       "corbaloc:iiop:1.2@127.0.0.1:1/T");
  try {
    transport.Connect("nobody", false);
    ADD_FAILURE();
  } catch (const ENError& e) {
    EXPECT_EQ(e.Message, "Необходимая библиотека \"OrbLink.dll\" не найдена!");
  }
}

// The empty list puts no bridge into the probe folder.
TEST(CorbaBridge, ConnectFailsWhenTheInstallationHasNoBridge) {
  RunProbe("CorbaBridge.ChildConnectsWithoutTheBridge", {}, fs::current_path());
}

// Run in a program folder with the bridge in its sub-folder "bridge" (see
// the test below), from another folder.
TEST(CorbaBridge, ChildTakesTheBridgeFolderFromTheProgramsFolder) {
  if (!std::getenv("CORBA_BRIDGE_PROBE"))
    GTEST_SKIP() << "runs only as the child of the test below";
  // Connect succeeds without a server on port 1, since connecting only loads and prepares the
  // bridge; the first call would be the one to fail.
  FromSettings("Server=127.0.0.1:1\nBridgeFolder=bridge\n")->Connect("nobody", false);
  std::string library;
  EXPECT_TRUE(LibraryOfClass(OrbLink::CLSID_ORBProvider, library));
  // The library registered for the class shows which file was really taken: the one under the
  // program's folder, not under the current one.
  EXPECT_EQ(library, platform::ExeFolder() + "/bridge/orblink.dll");
}

TEST(CorbaBridge, ARelativeBridgeFolderLiesInTheProgramsFolderWhereverItStarts) {
  // The program starts from a folder whose "bridge" holds a file of the
  // bridge's name that is no library.
  testing_support::TSandbox sandbox;
  const fs::path elsewhere = sandbox.Root / "elsewhere";
  fs::create_directories(elsewhere / "bridge");
  // A decoy: if "bridge" were resolved against the current folder, this file would be picked, and
  // loading it would fail the child.
  std::ofstream(elsewhere / "bridge" / "OrbLink.dll") << "not a library";
  RunProbe("CorbaBridge.ChildTakesTheBridgeFolderFromTheProgramsFolder", {"bridge"}, elsewhere);
}

// The two sizes lie on either side of the packing limit: 8192 bytes go plain, 8193 go packed, and
// with compression off both go plain. The replies must equal the tasks whichever way they
// travelled.
TEST_F(CorbaTransport, ProcessJobCarriesPlainAndPackedPayloads) {
  const std::string plain = EchoTask(8192), packed = EchoTask(8193);
  for (bool compress : {true, false}) {
    EXPECT_EQ(FTransport->ProcessJob(plain, compress), plain);
    EXPECT_EQ(FTransport->ProcessJob(packed, compress), packed);
  }
  // Here the task asks for a packed reply, so unpacking is tested apart from the packing of
  // requests.
  const std::string text =
      FTransport->ProcessJob(R"(<T action="text" bytes="20000" zip_result="1"/>)", true);
  EXPECT_EQ(text.substr(0, 7), "line 0 ");
  EXPECT_GE(text.size(), 19999u);
  EXPECT_EQ(FTransport->ProcessJob(R"(<T action="echo" n="Сумма"/>)", true),
            R"(<T action="echo" n="Сумма"/>)");
  const auto log = FServer.Log();
  // Four calls from the loop, then the text and the Cyrillic one. Entries 0 and 1 are the small
  // and the large task with compression, 2 and 3 the same without it. The count is asserted first
  // because the entries are then read by index.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].at("path"), "corba/TransactEngine");
  EXPECT_EQ(log[0].at("op"), "job_process");
  EXPECT_EQ(log[0].at("packed"), "0");
  EXPECT_EQ(log[1].at("packed"), "1");
  EXPECT_EQ(log[3].at("packed"), "0");  // compression off
}

TEST_F(CorbaTransport, TheReplyCapHoldsToTheByte) {
  wire_test::ExpectTheCapToTheByte(*FTransport, *FTransport);
}

// The identifier is 64 bits wide in the client but goes out as a signed 32-bit number. So 2^32 +
// 77 arrives as 77, and low bits 0x80000001 arrive as 2147483649 - 4294967296 = -2147483647.
TEST_F(CorbaTransport, TheServerGetsTheSessionIdentifiersLow32Bits) {
  const struct {
    int64_t Session;
    const char* Sent;
  } cases[] = {{77, "77"},
               {(int64_t{1} << 32) + 77, "77"},
               {(int64_t{5} << 32) | 0x80000001, "-2147483647"}};
  for (const auto& c : cases) {
    FTransport->SetSessionID(c.Session);
    FTransport->ProcessJob("<T action=\"echo\"/>", true);
    FTransport->GetMetadata("budget");
    // The last entry belongs to GetMetadata, so the loop checks the data set provider's session;
    // the engine's is checked after the reconnection.
    EXPECT_EQ(FServer.Log().back().at("sessionid"), c.Sent);
    EXPECT_EQ(FServer.Log().back().at("path"), "corba/DataSetProvider");
  }
  FTransport->Disconnect();
  EXPECT_THROW(FTransport->ProcessJob("<T action=\"echo\"/>", true), platform::Exception);
  FTransport->Connect("nobody", false);  // a new connection starts without a session
  FTransport->ProcessJob("<T action=\"echo\"/>", true);
  EXPECT_EQ(FServer.Log().back().at("sessionid"), "0");
}

// The first job has no delay between its steps, so it is expected to be finished when its status
// is read: 2 of 2 steps done.
TEST_F(CorbaTransport, JobOperationsAndMetadataComeAsArrays) {
  const int32_t quick =
      FTransport->StartJob(R"(<T steps="2" step_ms="0" result="&lt;DONE/&gt;"/>)");
  const Variant status = FTransport->GetJobStatus(quick);
  ASSERT_TRUE(status.IsArray());
  EXPECT_EQ(status.ArrayHighBound(1), 5);
  const TNServerJobStatus decoded = DecodeJobStatus(status);
  EXPECT_EQ(decoded.globalWorkAmount, 2);
  EXPECT_EQ(decoded.globalCompletionStatus, 2);
  EXPECT_EQ(decoded.globalTaskName, "job " + std::to_string(quick));
  EXPECT_EQ(decoded.localTaskName, "step 2");
  // The result was escaped inside the task's attribute and comes back as plain XML.
  EXPECT_EQ(FTransport->FetchJob(quick), "<DONE/>");
  EXPECT_FALSE(FTransport->CancelJob(quick));  // already finished
  // Three steps of ten seconds each leave ample time for the cancellation to reach a job that is
  // still running.
  const int32_t slow = FTransport->StartJob(R"(<T steps="3" step_ms="10000"/>)");
  EXPECT_TRUE(FTransport->CancelJob(slow));
  EXPECT_EQ(FTransport->FetchJob(slow).rfind("error:", 0), 0u);  // the server's error is a reply

  const Variant metadata = FTransport->GetMetadata("budget");
  ASSERT_TRUE(metadata.IsArray());
  EXPECT_EQ(metadata.ArrayHighBound(1), 2);
  // Three kinds with four arrays each; a high bound of -1 means that the array is there but empty.
  for (int32_t kind = 0; kind <= 2; ++kind) {
    const Variant& arrays = metadata.GetElement(kind);
    ASSERT_TRUE(arrays.IsArray());
    EXPECT_EQ(arrays.ArrayHighBound(1), 3);
    for (int32_t i = 0; i <= 3; ++i) EXPECT_EQ(arrays.GetElement(i).ArrayHighBound(1), -1);
  }
  const auto log = FServer.Log();
  EXPECT_EQ(log.back().at("op"), "get_metadata");
  EXPECT_EQ(log.back().at("body"), "budget");
}

// A VARIANT_BOOL true is -1, with all sixteen bits set. The transport turns the answer into a
// bool, which would hide a bridge that answered 1, so the raw value is checked here.
TEST_F(CorbaTransport, TheBridgesCancelAnswerIsTheSixteenBitTrue) {
  // The bridge's engine driven directly, as the transport drives it.
  const auto engine =
      CreateClassObject(OrbLink::CLSID_TransactEngine).Query<OrbLink::ITransactEngine>();
  ASSERT_TRUE(engine);
  platform::TBstr location(FTransport->TransactEngineLocation());
  ASSERT_EQ(engine->SetLocation(location.Get()), platform::S_OK);
  platform::TBstr task(R"(<T steps="3" step_ms="10000"/>)");
  int32_t job = 0;
  ASSERT_EQ(engine->StartJob(task.Get(), &job), platform::S_OK);
  platform::VARIANT_BOOL answer = 0;
  ASSERT_EQ(engine->CancelJob(job, &answer), platform::S_OK);
  EXPECT_EQ(answer, -1);
  // A second cancellation of the same job is refused through the answer, while the call itself
  // still succeeds.
  ASSERT_EQ(engine->CancelJob(job, &answer), platform::S_OK);
  EXPECT_EQ(answer, 0);
}

// Errors that the server reports arrive as EOleException with E_FAIL and the bridge's own text,
// unlike a lost connection, which the transport reports as ENError with E_ABORT.
TEST_F(CorbaTransport, FailedBridgeCallsCarryTheBridgesMessage) {
  const struct {
    std::function<void()> Call;
    std::string Message;
  } cases[] = {
      {[&] { FTransport->StartJob("not a task"); }, "The task is not an XML document"},
      {[&] { FTransport->GetJobStatus(9999); }, "Unknown job 9999"},
  };
  for (const auto& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << c.Message;
    } catch (const platform::EOleException& e) {
      EXPECT_EQ(e.Message, c.Message);
      EXPECT_EQ(e.ErrorCode, platform::E_FAIL);
    }
  }
}

TEST_F(CorbaTransport, UnreachableAddressesAreSkippedAndNoneLeftIsTheNoConnectionError) {
  // A free port has no listener, so connections to it are refused. It stands first in the list
  // below, so the call succeeds only by moving on to the live address.
  const std::string refused = "127.0.0.1:" + std::to_string(testing_support::FreePort());
  const std::string live = "127.0.0.1:" + std::to_string(FServer.EndpointPort("corba"));
  auto failover = FromSettings("Server=" + refused + ";" + live + "\n");
  failover->Connect("nobody", false);
  EXPECT_EQ(failover->ProcessJob("<T action=\"echo\"/>", true), "<T action=\"echo\"/>");

  auto none = FromSettings("Server=" + refused + "\n");
  none->Connect("nobody", false);  // nothing is sent while connecting
  try {
    none->ProcessJob("<T action=\"echo\"/>", true);
    ADD_FAILURE();
  } catch (const ENError& e) {
    EXPECT_EQ(e.Code(), E_ABORT);
    // The fixed text must open the message, and the details after it must name the address that
    // was tried.
    EXPECT_EQ(e.Message.rfind(std::string(kNoServerConnectionMsg) + "\r\r", 0), 0u) << e.Message;
    EXPECT_NE(e.Message.find(refused), std::string::npos) << e.Message;
  }
  try {
    // A malformed location is reported by Connect itself, before there is a call to send, and the
    // message quotes the location at fault.
    FromSettings("SessionProvider=a\nDataSetProvider=iiop:b\nTransactEngine=c\n")
        ->Connect("x", false);
    ADD_FAILURE();
  } catch (const platform::EOleException& e) {
    EXPECT_EQ(e.ErrorCode, platform::E_INVALIDARG);
    EXPECT_NE(e.Message.find("iiop:b"), std::string::npos) << e.Message;
  }
}

// A server that does not answer: the call fails as a lost connection once the
// stall time-out has passed, and the transport works on.
TEST_F(CorbaTransport, ACallWithoutReplyFailsAsALostConnectionAfterTheStallTimeout) {
  auto transport = FromSettings(
      "Server=127.0.0.1:" + std::to_string(FServer.EndpointPort("corba")) + "\nStallTimeout=1\n");
  transport->Connect("nobody", false);
  try {
    // The server sleeps for eight seconds against a stall time-out of one, so the reply cannot
    // arrive in time.
    transport->ProcessJob(R"(<T action="sleep" ms="8000"/>)", true);
    ADD_FAILURE();
  } catch (const ENError& e) {
    EXPECT_EQ(e.Code(), E_ABORT);
    EXPECT_EQ(e.Message, std::string(kNoServerConnectionMsg) + "\r\r" + NoReplyText(1));
  }
  // The same transport object is used again, without a new Connect, to show that the timed-out
  // call did not spoil it.
  EXPECT_EQ(transport->ProcessJob("<T action=\"echo\"/>", true), "<T action=\"echo\"/>");

  // The bridge bounds its own calls too, when asked to.
  using namespace platform;
  // The client is initialized before its options are set. The engine below is created separately
  // and is never handed this object, yet its call obeys the limit set here.
  const auto orb = CreateClassObject(OrbLink::CLSID_ORBProvider).Query<OrbLink::IORBProvider>();
  ASSERT_EQ(orb->Initialize(OrbLink::kORBClientMode), S_OK);
  ASSERT_EQ(orb.Query<OrbLink::IORBClientOptions>()->SetReplyTimeout(300), S_OK);
  const auto engine =
      CreateClassObject(OrbLink::CLSID_TransactEngine).Query<OrbLink::ITransactEngine>();
  TBstr location(transport->TransactEngineLocation());
  ASSERT_EQ(engine->SetLocation(location.Get()), S_OK);
  TBstr task(R"(<T action="sleep" ms="8000"/>)");
  TBstr reply;
  // Driven directly, the bridge returns its own no-connection code and description; the exception
  // and its wording checked above are added by the transport.
  EXPECT_EQ(engine->ProcessJob(task.Get(), reply.Out()), OrbLink::kNoConnection)
      << ComErrorDescription(engine.Get());
  EXPECT_EQ(ComErrorDescription(engine.Get()).rfind("The server did not reply in time", 0), 0u)
      << ComErrorDescription(engine.Get());
}

// The call for a file part may take ExchangeTimeout seconds, whatever the
// stall time-out; any other call longer.
TEST_F(CorbaTransport, AFilePartCallEndsAtItsDeadlineAsALostConnection) {
  auto transport =
      FromSettings("Server=127.0.0.1:" + std::to_string(FServer.EndpointPort("corba")) +
                   "\nExchangeTimeout=1\n");
  transport->Connect("nobody", false);
  const std::string slow = R"(<T action="sleep" ms="1500"/>)";
  // With the ordinary reply kind, a call of 1.5 seconds outlasts the one-second ExchangeTimeout
  // and still succeeds; the same task fails below only because the reply kind has changed.
  EXPECT_EQ(transport->ProcessJob(slow, true), R"(<RESULT slept="1500"/>)");
  transport->SetReplyKind(TNServerReplyKind::FilePart);
  const auto start = std::chrono::steady_clock::now();
  try {
    transport->ProcessJob(slow, true);
    ADD_FAILURE();
  } catch (const ENError& e) {
    EXPECT_EQ(e.Code(), E_ABORT);
    EXPECT_EQ(e.Message, std::string(kNoServerConnectionMsg) + "\r\r" + DeadlineText(1));
  }
  // The deadline falls at 1000 ms and the reply would come at 1500 ms. Ending before 1400 ms shows
  // that the call was cut off, not failed after the reply had arrived.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

// Two threads share one transport, and "who" makes their tasks differ, so a reply handed to the
// wrong thread would not match.
TEST_F(CorbaTransport, ConcurrentCallsOnOneTransport) {
  FTransport->SetSessionID(9);
  const auto work = [&](int AWho) {
    for (int i = 0; i < 20; ++i) {
      const std::string task = "<T action=\"echo\" who=\"" + std::to_string(AWho) + "\"/>";
      EXPECT_EQ(FTransport->ProcessJob(task, true), task);
      EXPECT_FALSE(FTransport->CancelJob(1000 + i));
    }
  };
  std::thread a(work, 1), b(work, 2);
  a.join();
  b.join();
  const auto log = FServer.Log();
  // Two threads with 20 rounds of two calls make 80 entries; a lost or repeated request would
  // change the count.
  EXPECT_EQ(log.size(), 80u);
  for (const auto& line : log) EXPECT_EQ(line.at("sessionid"), "9");
}

}  // namespace
