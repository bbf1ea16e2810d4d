/*
 * Checks the HTTP request object, its parameter list and its proxy settings over the Indy and
 * WinHttp transports. Most tests start a server process, send real exchanges to it over loopback,
 * and compare both the reply and the server's log of what arrived. Outcome travels on two paths: a
 * bool passed by reference tells whether the reply counts as a success, while refused addresses
 * and lost connections come as exceptions. Loops over both libraries pin what they share; other
 * tests pin where they differ, such as connection reuse and the handling of status 500.
 */
#include "wire/HTTPClient.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <thread>

#include "platform/DateTime.h"
#include "platform/FileOpsFaults.h"
#include "support/AppServerProcess.h"
#include "support/NetPeers.h"
#include "support/Sandbox.h"
#include "wire/HTTPLib_Indy.h"
#include "wire/HTTPLib_WinHttp.h"

namespace {

using platform::Variant;
using testing_support::TAppServerProcess;

// Names go out as written and only values are escaped: job_id keeps its underscore, while the one
// in job_get_status becomes %5F. Pairs keep the order in which they were set.
TEST(TfxHttpParamsTest, QueryTextEscapesValuesOnly) {
  TfxHttpParams params;
  params.SetValue("method", "job_get_status");
  params.SetValue("sessionid", int64_t{1234});
  params.SetValue("job_id", 5);
  EXPECT_EQ(params.QueryText(), "method=job%5Fget%5Fstatus&sessionid=1234&job_id=5");

  struct TCase {
    Variant Value;
    std::string Text;
  };
  // Non-ASCII letters pass through unescaped, and of the ASCII punctuation only @ does. Null
  // leaves the bare name without an equals sign. A date without a time of day omits the time part;
  // otherwise milliseconds are padded to three digits, so 42 gives .042.
  const TCase cases[] = {
      {"a b-c", "v=a%20b%2Dc"},
      {"Сумма", "v=Сумма"},
      {Variant::Null(), "v"},
      {R"( !"#$%&'()*+,-./:;<=>?[\]^_`{|}~@Az09)",
       "v=%20%21%22%23%24%25%26%27%28%29%2A%2B%2C%2D%2E%2F%3A%3B%3C%3D%3E%3F%5B%5C%5D%5E%5F%60%7B%"
       "7C%7D%7E@Az09"},
      {Variant::FromDateTime(platform::EncodeDate(2024, 3, 7)), "v=2024-03-07"},
      {Variant::FromDateTime(platform::EncodeDate(2024, 3, 7) + platform::EncodeTime(13, 5, 9, 42)),
       "v=2024-03-07T13:05:09.042"},
  };
  for (const TCase& c : cases) {
    TfxHttpParams one;
    one.SetValue("v", c.Value);
    EXPECT_EQ(one.QueryText(), c.Text);
  }
}

// The first spelling and position of a name stay while the latest value wins, within one list and
// across AddParams: Task goes from a to b to c and is still written as Task, ahead of extra.
TEST(TfxHttpParamsTest, NamesAreUniqueInAnyCase) {
  TfxHttpParams params, more;
  params.SetValue("Task", "a");
  params.SetValue("task", "b");
  more.SetValue("TASK", "c");
  more.SetValue("extra", "d");
  params.AddParams(more);
  EXPECT_EQ(params.QueryText(), "Task=c&extra=d");
}

TEST(SystemProxyTest, SplitsHostAndPort) {
  struct TCase {
    const char* Value;
    const char* Host;
    const char* Port;
  };
  // Blanks, the scheme, credentials and a trailing slash are dropped. An IPv6 host keeps its
  // brackets, so the colons inside them are not taken for the port separator. A missing port comes
  // back as empty text, not as a default number.
  const TCase cases[] = {
      {"proxy.local:3128", "proxy.local", "3128"},
      {" proxy.local ", "proxy.local", ""},
      {"http://u:p@proxy:8080/", "proxy", "8080"},
      {"[::1]:3128", "[::1]", "3128"},
      {"proxy : 81", "proxy", "81"},
  };
  for (const TCase& c : cases) {
    std::string host, port;
    EXPECT_TRUE(ParseSystemProxy(c.Value, host, port)) << c.Value;
    EXPECT_EQ(host, c.Host);
    EXPECT_EQ(port, c.Port);
  }
  testing_support::TSandbox sandbox;
  // Both spellings are emptied first, or a proxy set on the machine running the test would make
  // the next check fail.
  sandbox.Set("http_proxy", "");
  sandbox.Set("HTTP_PROXY", "");
  auto request = CreateHttpRequest(CreateIndyHttpLib());
  EXPECT_FALSE(request->UseSystemProxy());
  EXPECT_EQ(request->GetProxyServer(), "");
  // The same request object is asked again, so the setting has to be read at each UseSystemProxy
  // call and not once at creation.
  sandbox.Set("http_proxy", "http://127.0.0.1:3128");
  EXPECT_TRUE(request->UseSystemProxy());
  EXPECT_EQ(request->GetProxyServer(), "127.0.0.1");
  EXPECT_EQ(request->GetProxyPort(), "3128");
}

// Both libraries, by name, for the behaviour they share.
struct TLibCase {
  // More than a label for failures: some tests compare it with "Indy" to choose what they expect,
  // and one builds a file name from it.
  const char* Name;
  std::function<std::shared_ptr<IfxHttpLib>()> Create;
};
const TLibCase kLibs[] = {{"Indy", CreateIndyHttpLib}, {"WinHttp", CreateWinHttpLib}};

// Stream buffer iterators take every character as it is, so blanks and line ends in the body
// survive; reading with >> would skip them.
std::string Body(IfxHttpResponse& response) {
  std::istream& in = response.GetDocument();
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The headers of a binary job_process call.
const TfxNameValueList kProcessJob = {{"method", "job_process"}, {"sessionid", "1"}};

// Each comparison adds 0 or 1. It matches a prefix, so "/redirect/" counts every hop whatever
// status and number follow; a path shorter than the prefix never matches.
size_t CountPaths(const std::vector<testing_support::TLoggedRequest>& log,
                  const std::string& prefix) {
  size_t n = 0;
  for (const auto& line : log) n += line.at("path").compare(0, prefix.size(), prefix) == 0;
  return n;
}

// The limit is on requests, the first one included: four redirects still leave the fifth request
// to reach /app, while a fifth redirect uses up the allowance and is handed back as it is.
TEST(HttpRequestTest, FollowsAtMostFiveRequestsKeepingMethodAndBody) {
  for (const TLibCase& lib : kLibs) {
    TAppServerProcess server;
    auto request = CreateHttpRequest(lib.Create());
    bool ok = false;
    const std::string task = R"(<T action="echo"/>)";
    // Four redirects, the second with blanks around its Location value.
    auto response =
        request->PostBytes(server.Url("/redirect/301/3/app?pad=1"), task, "", ok, &kProcessJob);
    EXPECT_TRUE(ok) << lib.Name;
    EXPECT_EQ(Body(*response), task) << lib.Name;
    // Five redirects: the fifth response comes back, with false.
    response = request->PostBytes(server.Url("/redirect/302/4/app"), task, "", ok, &kProcessJob);
    EXPECT_FALSE(ok) << lib.Name;
    EXPECT_EQ(response->GetStatusCode(), 302) << lib.Name;
    const auto log = server.Log();
    // The number in the path is how many redirects follow that one: 3 gives four redirect replies
    // and 4 gives five. Only the first chain gets to /app.
    EXPECT_EQ(CountPaths(log, "/redirect/"), 4u + 5u) << lib.Name;
    EXPECT_EQ(CountPaths(log, "/app"), 1u) << lib.Name;
    // Many clients turn a POST into a GET without a body on 301 or 302. Here all ten logged
    // requests must still carry the task.
    for (const auto& line : log) EXPECT_EQ(line.at("body"), task) << lib.Name;
  }
}

// A relative Location is resolved against the address of the request that
// got it; the task goes on to the place it names.
TEST(HttpRequestTest, RelativeLocationsResolveAgainstTheRequest) {
  TAppServerProcess server;
  const std::string task = R"(<T action="echo"/>)";
  const std::string host = "127.0.0.1:" + std::to_string(server.Port);
  // The request's directory is /redirect/302/0/, so three steps up reach the root and give /app.
  // Surrounding blanks and a leading ./ must not change that, and the // form takes only its
  // scheme from the request.
  const std::string locations[] = {"/app", "../../../app", "  ./../../../app  ",
                                   "//" + host + "/app", "http://" + host + "/app"};
  for (const TLibCase& lib : kLibs) {
    for (const std::string& location : locations) {
      auto request = CreateHttpRequest(lib.Create());
      bool ok = false;
      auto response =
          request->PostBytes(server.Url("/redirect/302/0/x?to=" + EscapeFormValue(location)), task,
                             "", ok, &kProcessJob);
      EXPECT_TRUE(ok) << lib.Name << " " << location;
      EXPECT_EQ(Body(*response), task) << lib.Name << " " << location;
      // One server serves all the cases and its log keeps growing, so the last entry is the one
      // that belongs to this case.
      EXPECT_EQ(server.Log().back().at("path"), "/app") << lib.Name << " " << location;
    }
  }
  // A bare query replaces only the old query and keeps the path /a/b/c. In the second case the
  // last segment b gives way to the new name, whose blank is escaped.
  EXPECT_EQ(ResolveLocation("http://h:1/a/b/c?q=1", "?r=2"), "http://h:1/a/b/c?r=2");
  EXPECT_EQ(ResolveLocation("https://h/a/b", "c d"), "https://h/a/c%20d");
}

// Requests and redirects go only to http and https addresses: a redirect to
// a file, ftp or any other scheme fails, and nothing is sent or read there.
TEST(HttpRequestTest, OnlyHttpAndHttpsAreFollowed) {
  testing_support::TSandbox sandbox;
  const auto secret = sandbox.Root / "secret.txt";
  // The file really exists, so a client that did follow the file address would succeed and be
  // noticed. The temporary stream closes at the end of the statement, which puts the content on
  // disk before the first request.
  std::ofstream(secret) << "secret";
  TAppServerProcess server;
  const std::string host = "127.0.0.1:" + std::to_string(server.Port);
  // The network addresses use the port of the running server, so a client that went there would
  // find a listener. The upper-case FILE shows that the spelling of a scheme does not let it
  // through.
  const std::string elsewhere[] = {"file://" + secret.string(), "FILE://" + secret.string(),
                                   "ftp://" + host + "/app",    "dict://" + host + "/app",
                                   "gopher://" + host + "/app", "telnet://" + host};
  for (const TLibCase& lib : kLibs) {
    for (const std::string& location : elsewhere) {
      auto request = CreateHttpRequest(lib.Create());
      bool ok = true;
      try {
        request->PostBytes(server.Url("/redirect/302/0/x?to=" + EscapeFormValue(location)), "task",
                           "", ok, &kProcessJob);
        ADD_FAILURE() << lib.Name << " followed " << location;
      } catch (const platform::Exception& e) {
        EXPECT_NE(e.Message.find("neither http nor https"), std::string::npos) << e.Message;
        // The message must quote the refused address exactly as the redirect gave it, letter case
        // included.
        EXPECT_NE(e.Message.find(location), std::string::npos) << e.Message;
      }
      ok = true;
      try {
        request->Get(location, "", ok);
        ADD_FAILURE() << lib.Name << " went to " << location;
      } catch (const platform::Exception& e) {
        EXPECT_NE(e.Message.find("neither http nor https"), std::string::npos) << e.Message;
      }
    }
    // An address without a scheme is not guessed at.
    bool ok = true;
    auto request = CreateHttpRequest(lib.Create());
    EXPECT_THROW(request->Get(host + "/app", "", ok), platform::Exception) << lib.Name;
  }
  // Two libraries times six addresses make 12 entries, all from the posts to /redirect. The direct
  // Get calls and the address without a scheme must add none.
  EXPECT_EQ(server.Log().size(), std::size(kLibs) * std::size(elsewhere)) << "only the redirects";
}

TEST(HttpRequestTest, SendsItsHeadersContentTypesAndCookies) {
  for (const TLibCase& lib : kLibs) {
    TAppServerProcess server;
    auto request = CreateHttpRequest(lib.Create());
    request->GetCustomHeaders() = {{"X-Test", "shared"}};
    bool ok = false;
    // A header given with one call replaces the shared header of the same name for that call.
    const TfxNameValueList own = {{"X-Test", "per call"}};
    request->PostText(server.Url(), R"(method=get_metadata&provider_name=p)", "a=1;b=2", ok);
    request->PostBytes(server.Url(), R"(<T action="echo"/>)", "", ok, &own);
    // An explicit content type overrides the default of PostBytes, which the call before this one
    // shows to be application/octet-stream.
    request->SetContentType("text/xml");
    request->PostBytes(server.Url(), R"(<T action="echo"/>)", "", ok);
    const auto log = server.Log();
    // A hard assertion, because the lines below index the first three entries.
    ASSERT_EQ(log.size(), 3u) << lib.Name;
    EXPECT_EQ(log[0].at("content_type"), "application/x-www-form-urlencoded;charset=utf-8");
    EXPECT_EQ(log[0].at("x_test"), "shared");
    // Only the first cookie is compared, which leaves open how a library separates it from the
    // next.
    EXPECT_EQ(log[0].at("cookie").substr(0, 3), "a=1") << lib.Name;
    EXPECT_EQ(log[1].at("content_type"), "application/octet-stream");
    EXPECT_EQ(log[1].at("x_test"), "per call");
    EXPECT_EQ(log[2].at("content_type"), "text/xml");
    const bool indy = std::string(lib.Name) == "Indy";
    EXPECT_EQ(log[0].at("accept"), indy ? "*/*" : "*/*");
    EXPECT_EQ(log[0].at("accept_encoding"), indy ? "" : "identity") << lib.Name;
    // The pooled library keeps its connection; the other one makes one per exchange.
    const std::set<std::string> peers = {log[0].at("peer"), log[1].at("peer"), log[2].at("peer")};
    // Equal peers collapse in the set, so its size is the number of connections the three
    // exchanges used.
    EXPECT_EQ(peers.size(), indy ? 1u : 3u) << lib.Name;
  }
}

TEST(IndyHttpLibTest, ConcurrentExchangesUseTwoPooledConnectionsThenReuseThem) {
  TAppServerProcess server;
  auto request = CreateHttpRequest(CreateIndyHttpLib());
  // The server sleeps for a second so that the two threads' exchanges overlap; with instant
  // replies the second could simply reuse the first one's connection. The flag and the response
  // are local to each call, and only the request object is shared between the threads.
  const auto post = [&] {
    bool ok = false;
    auto response =
        request->PostBytes(server.Url(), R"(<T action="sleep" ms="1000"/>)", "", ok, &kProcessJob);
    EXPECT_EQ(Body(*response), R"(<RESULT slept="1000"/>)");
    EXPECT_TRUE(ok);
  };
  std::thread first(post), second(post);
  first.join();
  second.join();
  // Posting only after both joins means that both connections are free again and that the first
  // two log entries are the concurrent ones.
  post();
  post();
  const auto log = server.Log();
  ASSERT_EQ(log.size(), 4u);
  const std::set<std::string> concurrent = {log[0].at("peer"), log[1].at("peer")};
  EXPECT_EQ(concurrent.size(), 2u);
  EXPECT_TRUE(concurrent.count(log[2].at("peer")));
  EXPECT_TRUE(concurrent.count(log[3].at("peer")));
}

// The error a call ends with, or an empty text when it returned.
template <typename F>
std::string ErrorOf(IfxHttpRequest& request, F call, bool& sameError901) {
  // The flag is written only when the call throws, so the caller has to start it at false.
  try {
    call();
  } catch (const std::exception& e) {
    sameError901 = request.SameError(e, kHttpErrorNoConnection);
    // The same error must not match another code too, or a SameError that agrees to everything
    // would pass.
    EXPECT_FALSE(request.SameError(e, 902));
    return e.what();
  }
  return {};
}

// A server that cannot be reached and one that goes away before its reply is
// whole (reset, or closed before or in the middle of the reply, as a server
// process that dies does) are one class on both libraries; a refused reply is not.
TEST(HttpLibErrorsTest, UnreachableServersAndLostConnectionsAreClass901) {
  using testing_support::TCut;
  TAppServerProcess server;
  testing_support::TResettingPeer resetting;
  testing_support::TResettingPeer closing("1000", TCut::CloseBeforeReply);
  // Announces a petabyte: the length is not believed in advance, and being
  // beyond the reply limit it ends the exchange as a refused reply, not as
  // an unreachable server.
  testing_support::TResettingPeer boasting("1000000000000000");
  const auto url = [](int port) { return "http://127.0.0.1:" + std::to_string(port); };
  struct TCase {
    std::string URL;
    bool Class901;
  };
  // The free port is picked once, when the table is built, and both libraries are sent to it, so
  // nothing may start listening there during the test.
  const TCase cases[] = {
      {url(testing_support::FreePort()), true},
      {url(resetting.Port), true},
      {url(closing.Port), true},
      {server.Url("/close"), true},
      {url(boasting.Port), false},
  };
  for (const char* lib : {"Indy", "WinHttp"}) {
    for (const TCase& c : cases) {
      auto request =
          CreateHttpRequest(std::string(lib) == "Indy" ? CreateIndyHttpLib() : CreateWinHttpLib());
      bool same = false, ok = true;
      const std::string error = ErrorOf(
          *request, [&] { request->PostBytes(c.URL, "x", "", ok); }, same);
      // Needed beside the next check: for the boasting peer the flag would also be false if the
      // call had simply returned.
      EXPECT_FALSE(error.empty()) << lib << " " << c.URL;
      EXPECT_EQ(same, c.Class901) << lib << " " << c.URL << ": " << error;
    }
  }
}

// Indy's exception carries the whole status line as its message and the number as its code.
// WinHttp hands back the response with ok set to false, and its status text is the reason phrase
// alone.
TEST(HttpLibErrorsTest, Status500IsRaisedByIndyAndReturnedByWinHttp) {
  TAppServerProcess server;
  auto indy = CreateHttpRequest(CreateIndyHttpLib());
  bool ok = true;
  try {
    indy->PostBytes(server.Url("/status/500"), "x", "", ok);
    ADD_FAILURE() << "no error";
  } catch (const EHttpProtocolError& e) {
    EXPECT_EQ(e.Message, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(e.ErrorCode, 500);
  }
  auto winHttp = CreateHttpRequest(CreateWinHttpLib());
  auto response = winHttp->PostBytes(server.Url("/status/500"), "x", "", ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(response->GetStatusText(), "Internal Server Error");
  // The per-exchange library's errors carry their code in signed decimal.
  try {
    winHttp->PostBytes("http://127.0.0.1:" + std::to_string(testing_support::FreePort()), "x", "",
                       ok);
    ADD_FAILURE() << "no error";
  } catch (const platform::EOleException& e) {
    EXPECT_EQ(e.ErrorCode, kWinHttpCannotConnect);
    EXPECT_NE(e.Message.find("\rError code: -2147012867"), std::string::npos) << e.Message;
  }
}

TEST(IndyHttpLibTest, RejectsGetWithABodyAndUnknownMethods) {
  auto lib = CreateIndyHttpLib();
  TfxHttpRequestParams params;
  // Both refusals must come before any connection is tried; otherwise the error would tell of a
  // failed connection and the message checks would fail.
  params.URL = "http://127.0.0.1:1/";
  params.Method = "GET";
  params.URLData = "body";
  EXPECT_THROW(
      try { lib->DoRequest(params); } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message, "not impemented");
        // Thrown on so that the surrounding macro sees the exception; swallowed here, it would
        // count as nothing thrown.
        throw;
      },
      platform::Exception);
  params.Method = "PUT";
  try {
    lib->DoRequest(params);
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message, R"(HTTP (INDY): invalid request method "PUT")");
  }
}

TEST(HttpRequestTest, GetTextAndDownloadReadTheBody) {
  testing_support::TSandbox sandbox;
  const auto folder = sandbox.Root / "files";
  std::filesystem::create_directories(folder);
  // The file starts with a UTF-8 byte order mark. GetText drops it, while Download must keep the
  // bytes as they came.
  std::ofstream(folder / "a.txt", std::ios::binary) << "\xEF\xBB\xBFСумма";
  TAppServerProcess server({"--files", folder.string()});
  for (const TLibCase& lib : kLibs) {
    auto request = CreateHttpRequest(lib.Create());
    bool ok = false;
    EXPECT_EQ(request->GetText(server.Url("/files/a.txt"), "", ok), "Сумма") << lib.Name;
    EXPECT_TRUE(ok);
    // Reset so that the shorter overload has to set the flag itself.
    ok = false;
    EXPECT_EQ(request->GetText(server.Url("/files/a.txt"), ok), "Сумма") << lib.Name;
    EXPECT_TRUE(ok);
    // The blanks, quotes and equals signs in the task have to survive escaping into a form field
    // and back, which the echoed reply proves.
    const std::string task = R"(<T action="echo" n="Сумма"/>)";
    EXPECT_EQ(request->PostForText(
                  server.Url(), "method=job_process&sessionid=1&task=" + EscapeFormValue(task), ok),
              task)
        << lib.Name;
    EXPECT_TRUE(ok);
    // Each library gets its own target, so a file left by the first cannot hide a failed download
    // by the second.
    const auto target = sandbox.Root / (std::string(lib.Name) + ".bin");
    EXPECT_TRUE(request->Download(server.Url("/files/a.txt"), target.string()));
    EXPECT_EQ(testing_support::ReadFile(target), "\xEF\xBB\xBFСумма");
  }
}

// A download writes through the file operations: a failed write raises the
// system's error and leaves no partial file behind.
TEST(HttpRequestTest, DownloadFailuresAreRaisedAndLeaveNoFile) {
  testing_support::TSandbox sandbox;
  const auto folder = sandbox.Root / "files";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "a.txt", std::ios::binary) << std::string(100000, 'x');
  TAppServerProcess server({"--files", folder.string()});
  struct TFaultGuard {
    // The hook outlives this scope unless it is removed, so the guard clears it even when an
    // unexpected exception leaves the test early.
    ~TFaultGuard() { platform::SetFileFaultHook({}); }
  } guard;
  for (platform::TFileOp failing : {platform::TFileOp::Create, platform::TFileOp::Write}) {
    const auto target = sandbox.Root / "a.bin";
    std::ofstream(target) << "old";
    // Only the chosen operation on the target path fails; a result of 0 lets every other file
    // operation go ahead.
    platform::SetFileFaultHook([&](platform::TFileOp op, const std::string& path) {
      return op == failing && path == target.string() ? ENOSPC : 0;
    });
    auto request = CreateHttpRequest(CreateWinHttpLib());
    try {
      request->Download(server.Url("/files/a.txt"), target.string());
      ADD_FAILURE() << "no error";
    } catch (const platform::EOSError& e) {
      EXPECT_EQ(e.ErrorCode, ENOSPC) << e.Message;
    }
    // The hook refers to failing and target, which end with this turn of the loop, so it has to be
    // removed before they do.
    platform::SetFileFaultHook({});
    // By the time a write fails, the old file has already been replaced, so nothing may remain
    // under that name. After a failed create the test makes no claim about the old file.
    if (failing == platform::TFileOp::Write) {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

}  // namespace
