#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "ReplyCaps.h"
#include "common/VarsInit.h"
#include "errors/NError.h"
#include "platform/TextFold.h"
#include "support/AppServerProcess.h"
#include "support/ErrorOf.h"
#include "support/Guards.h"
#include "support/NetPeers.h"
#include "support/Sandbox.h"
#include "wire/ClientIniParams.h"
#include "wire/CompressionUtils.h"
#include "wire/NServerConn.Http.h"
#include "wire/NServerIntf.h"

namespace {

using testing_support::TAppServerProcess;

// A settings document with the given [HTTP] lines.
std::unique_ptr<TfxHTTPConnection> Transport(const std::string& httpLines) {
  // The settings object dies when this function returns, while the connection lives on, so the
  // constructor has to take all it needs from it.
  platform::TMemIniFile ini;
  ini.SetText("[HTTP]\n" + httpLines);
  return std::make_unique<TfxHTTPConnection>(&ini);
}

// An echo task of exactly ASize UTF-8 bytes.
std::string EchoTask(size_t size, const std::string& extra = "") {
  // The 3 taken off below is the closing quote, slash and bracket. With no extra text the head is
  // 22 bytes, so EchoTask(100) holds 75 letters x. A size below head plus 3 would wrap the
  // unsigned subtraction.
  const std::string head = R"(<T action="echo")" + extra + R"( pad=")";
  return head + std::string(size - head.size() - 3, 'x') + R"("/>)";
}

class HttpTransportTest : public ::testing::Test {
 protected:
  // Reads the address of FServer, so FServer must stay declared before FTransport; the reverse
  // order of destruction also ends the transport before its server.
  HttpTransportTest() : FTransport(Transport("URL=" + FServer.Url() + "\n")) {}
  TAppServerProcess FServer;
  std::unique_ptr<TfxHTTPConnection> FTransport;
};

// The flag of ProcessJob picks the call: true sends the task as a binary body with method and
// session in headers, false sends a form with both in the body. 8192 bytes still travel plain and
// 8193 are packed, so the two sizes pin the limit from both sides.
TEST_F(HttpTransportTest, ProcessJobChoosesBinaryOrFormCallsAndPacksLargeBodies) {
  FTransport->SetSessionID(1234);
  const std::string plain = EchoTask(8192), packed = EchoTask(8193);
  EXPECT_EQ(FTransport->ProcessJob(plain, true), plain);
  EXPECT_EQ(FTransport->ProcessJob(packed, true), packed);
  // Cyrillic letters, a space and an entity must survive the form encoding and come back
  // unchanged.
  EXPECT_EQ(FTransport->ProcessJob(R"(<T action="echo" n="Сумма &amp; 1"/>)", false),
            R"(<T action="echo" n="Сумма &amp; 1"/>)");
  // Disconnect drops the session number; the next call still works but is logged with session 0.
  FTransport->Disconnect();
  FTransport->ProcessJob(plain, true);
  const auto log = FServer.Log();
  // Asserted rather than expected, because the lines below index four entries.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].at("hdr_method"), "job_process");
  EXPECT_EQ(log[0].at("hdr_sessionid"), "1234");
  EXPECT_EQ(log[0].at("content_type"), "application/octet-stream");
  EXPECT_EQ(log[0].at("packed"), "0");
  EXPECT_EQ(log[1].at("packed"), "1");
  EXPECT_EQ(log[2].at("hdr_method"), "");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // also fixes the order of the form fields and the escaping of the underscore as %5F.
  EXPECT_EQ(log[2].at("body").rfind("method=job%5Fprocess&sessionid=1234&task=%3CT%20action%3D", 0),
            0u);
  EXPECT_NE(log[2].at("body").find("Сумма%20%26amp%3B%201"), std::string::npos);
  EXPECT_EQ(log[3].at("hdr_sessionid"), "0");
}

TEST_F(HttpTransportTest, PackedRepliesAreUnpackedForBothKindsOfCall) {
  const std::string task = R"(<T action="text" bytes="20000" zip_result="1"/>)";
  // The server packs the reply on request of the task itself, so unpacking is checked apart from
  // how the task was sent.
  for (bool compress : {true, false}) {
    const std::string reply = FTransport->ProcessJob(task, compress);
    EXPECT_GE(reply.size(), 19999u);  // a final line feed would be trimmed
    EXPECT_EQ(reply.substr(0, 7), "line 0 ");
  }
}

TEST_F(HttpTransportTest, TheReplyCapHoldsToTheByteOnBothLibraries) {
  for (const char* lib : {"INDY", "WINHTTP"}) {
    SCOPED_TRACE(lib);
    auto transport = Transport(std::string("HttpLib=") + lib + "\nURL=" + FServer.Url() + "\n");
    wire_test::ExpectTheCapToTheByte(*transport, *transport);
  }
}

TEST_F(HttpTransportTest, JobOperationsReadTheSmallReplies) {
  const std::string quick = R"(<T steps="1" step_ms="0" result="&lt;DONE/&gt;"/>)";
  int32_t id = 0;
  // The numbers count up from 1 in a fresh server, so the seventeenth start answers 17.
  for (int i = 0; i < 17; ++i) id = FTransport->StartJob(quick);
  EXPECT_EQ(id, 17);
  const TNServerJobStatus status = DecodeJobStatus(FTransport->GetJobStatus(17));
  EXPECT_EQ(status.globalWorkAmount, 1);
  EXPECT_EQ(status.globalCompletionStatus, 1);
  EXPECT_EQ(FTransport->FetchJob(17), "<DONE/>");
  EXPECT_FALSE(FTransport->CancelJob(17));  // ok="0": already finished
  // Three steps of ten seconds each keep this job running until the cancel arrives, unlike the
  // finished job 17.
  const int32_t slow = FTransport->StartJob(R"(<T steps="3" step_ms="10000"/>)");
  EXPECT_TRUE(FTransport->CancelJob(slow));
  EXPECT_EQ(FTransport->GetMetadata("budget").ToString(),
            R"(<METADATA provider="budget"><FIELDS/><HEADER/><PARAMS/></METADATA>)");
  EXPECT_EQ(FTransport->GetConnectionMode(), "HTTP");
  try {
    FTransport->StartJob("not a task");  // an error reply holds no job_id
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message, "XMLPr.ExtractVal:\rXML format error!");
  }
  const auto log = FServer.Log();
  // The refused task did reach the server, with session 0 since none was set in this test.
  EXPECT_EQ(log.back().at("body"), "method=job%5Fstart&sessionid=0&task=not%20a%20task");
}

// Two threads share one transport, one making binary calls and the other form calls. Headers
// belonging to one call must not show up on the other's request.
TEST_F(HttpTransportTest, ConcurrentCallsKeepTheirOwnHeaders) {
  FTransport->SetSessionID(9);
  const auto binary = [&] {
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(FTransport->ProcessJob(EchoTask(100), true), EchoTask(100));
  };
  const auto form = [&] {
    // No job was started on this server, so every one of these numbers is unknown and the answer
    // is false.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(FTransport->CancelJob(1000 + i));
  };
  std::thread a(binary), b(form);
  a.join();
  b.join();
  std::set<std::string> peers;
  for (const auto& line : FServer.Log()) {
    peers.insert(line.at("peer"));
    // Compares two truths: the method header must be there on a binary call and must be absent on
    // a form call.
    EXPECT_EQ(line.at("op") == "job_process", line.at("hdr_method") == "job_process");
    EXPECT_EQ(line.at("sessionid"), "9");
  }
  EXPECT_GE(peers.size(), 1u);
  EXPECT_LE(peers.size(), 2u);  // the pool adds a connection only when all are busy
}

// A server that cannot be reached, and one that goes away before its reply is
// whole, are the no-connection error on both libraries: the sentence of the
// spec, then one that tells what happened, then the library's words.
TEST(HttpTransportErrorsTest, UnreachableServersAndLostConnectionsGiveTheNoConnectionError) {
  using testing_support::TCut;
  TAppServerProcess server;
  testing_support::TResettingPeer resetting;
  testing_support::TResettingPeer closing("1000", TCut::CloseBeforeReply);
  testing_support::TResettingPeer halfway("100000", TCut::CloseInReply);
  const auto url = [](int port) { return "http://127.0.0.1:" + std::to_string(port); };
  const std::string refused = url(testing_support::FreePort());
  const std::string unreachable =
      "Сервер приложений не принимает соединения (не запущен или указан не тот порт).\r";
  const std::string lost = "Соединение с сервером приложений оборвалось до конца ответа.\r";
  const std::string empty = "Сервер приложений закрыл соединение, не ответив на запрос.\r";
  struct TCase {
    std::string URL;
    std::string Cause;   // what follows the no-connection sentence; "" for no E_ABORT
    std::string Detail;  // the library's words that follow it
  };
  const TCase cases[] = {
      {refused, unreachable, "Failed to connect"},
      {url(resetting.Port), lost, "Connection reset by peer"},
      {url(closing.Port), empty, "Empty reply from server"},
      {url(halfway.Port), lost, "transfer closed with 99997 bytes remaining to read"},
      {server.Url("/close"), lost, "transfer closed with 990 bytes remaining to read"},
      {server.Url("/status/500"), "", ""},
  };
  for (const char* lib : {"", "INDY", "indy", "WinHttp", "WINHTTP"}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(lib) + " " + c.URL);
      auto transport = Transport("HttpLib=" + std::string(lib) + "\nURL=" + c.URL + "\n");
      try {
        transport->ProcessJob("<T/>", true);
        ADD_FAILURE() << "no error";
      } catch (const ENError& e) {
        EXPECT_FALSE(c.Cause.empty()) << e.Message;
        EXPECT_EQ(e.Code(), E_ABORT);
        const std::string head = std::string(kNoServerConnectionMsg) + "\r\r" + c.Cause;
        EXPECT_EQ(e.Message.rfind(head, 0), 0u) << e.Message;
        EXPECT_NE(e.Message.find(c.Detail, head.size()), std::string::npos) << e.Message;
      } catch (const platform::Exception& e) {
        EXPECT_TRUE(c.Cause.empty()) << e.Message;
        // The pooled library gives the status line, the per-exchange one its reason.
        EXPECT_EQ(e.Message, platform::SameText(lib, "WINHTTP")
                                 ? "Internal Server Error"
                                 : "HTTP/1.1 500 Internal Server Error");
      }
    }
  }
  // Only the application path was asked, once per request: no retry.
  EXPECT_EQ(server.Log().size(), 0u);
}

TEST(HttpTransportProxyTest, ProxySettingsFollowEnableServerAndAuthentication) {
  testing_support::TSandbox sandbox;
  // Clears both spellings, so that a proxy set on the machine running the tests can't slip into
  // the table's results.
  sandbox.Set("http_proxy", "");
  sandbox.Set("HTTP_PROXY", "");
  struct TCase {
    const char* Lines;
    const char* Server;
    const char* Port;
    bool AutoAuth;
    const char* User;
  };
  // A server without ProxyEnable counts as enabled, while FALSE discards the server as well.
  // Automatic authentication is the default; MANUAL and TRUE both switch it off and keep the user,
  // and NONE switches it off and drops the user.
  const TCase cases[] = {
      {"", "", "", false, ""},
      {"ProxyEnable=FALSE\nProxyServer=p\n", "", "", false, ""},
      {"ProxyServer=p\nProxyPort=3128\n", "p", "3128", true, ""},
      {"ProxyEnable=true\nProxyServer=p\nProxyAuthentication=manual\nProxyUser=u\n", "p", "", false,
       "u"},
      {"ProxyEnable=TRUE\nProxyAuthentication=TRUE\nProxyUser=u\n", "", "", false, "u"},
      {"ProxyEnable=TRUE\n", "", "", true, ""},
      {"ProxyServer=p\nProxyAuthentication=NONE\nProxyUser=u\n", "p", "", false, ""},
  };
  for (const TCase& c : cases) {
    // No call is made through this transport, so the address is never contacted.
    auto transport = Transport(std::string("URL=http://127.0.0.1:1/\n") + c.Lines);
    IfxHttpRequest& http = transport->HTTP();
    EXPECT_EQ(http.GetProxyServer(), c.Server) << c.Lines;
    EXPECT_EQ(http.GetProxyPort(), c.Port) << c.Lines;
    EXPECT_EQ(http.GetProxyAutoAuth(), c.AutoAuth) << c.Lines;
    EXPECT_EQ(http.GetProxyUserName(), c.User) << c.Lines;
  }
  // With the proxy enabled but no server named, the value comes from the environment and is split
  // into host and port.
  sandbox.Set("http_proxy", "127.0.0.1:8118");
  auto system = Transport("ProxyEnable=True\n");
  EXPECT_EQ(system->HTTP().GetProxyServer(), "127.0.0.1");
  EXPECT_EQ(system->HTTP().GetProxyPort(), "8118");
}

TEST(HttpTransportProxyTest, CallsGoThroughTinyproxyWithTheSettingsFileCredentials) {
  testing_support::TSandbox sandbox;
  TAppServerProcess server;
  testing_support::TTinyProxy proxy(sandbox.Root, "clerk", "proxy-pass-2");
  std::unique_ptr<TfxHTTPConnection> made;
  {
    testing_support::TRestore<std::string> iniName(ClientIdentity.IniFileName);
    ClientIdentity.IniFileName = (sandbox.Root / "Vsk2Clnt.ini").string();
    std::ofstream(ClientIdentity.IniFileName)
        << "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=" << server.Url() << "\nProxyServer=127.0.0.1\n"
        << "ProxyPort=" << proxy.Port
        << "\nProxyAuthentication=MANUAL\nProxyUser=clerk\nProxyPassword=proxy-pass-2\n";
    made = std::make_unique<TfxHTTPConnection>();
  }
  TfxHTTPConnection& transport = *made;
  EXPECT_EQ(transport.ProcessJob(EchoTask(9000), true), EchoTask(9000));
  EXPECT_EQ(transport.ProcessJob(EchoTask(100), false), EchoTask(100));
  const auto log = server.Log();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& line : log) EXPECT_NE(line.at("via").find("tinyproxy"), std::string::npos);
}

}  // namespace
