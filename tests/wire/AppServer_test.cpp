// The reference application server spoken to with plain libcurl, so that a
// fault of the server is not mistaken for one of the client's layers.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <thread>

#include "support/AppServerProcess.h"
#include "support/Sandbox.h"
#include "wire/CompressionUtils.h"

namespace {

// When Code is not CURLE_OK, Body holds libcurl's error text instead of bytes from the server. A
// failed call therefore prints its reason wherever a test compares the body. Status stays 0 if no
// response came at all.
struct TReply {
  CURLcode Code = CURLE_OK;
  long Status = 0;
  std::string Body;
  std::string Location;
};

// libcurl may hand over one reply in several calls, so the bytes are appended. It takes a returned
// count other than the one it passed as a write error and aborts the transfer.
size_t AppendTo(char* AData, size_t ASize, size_t ACount, void* AOut) {
  static_cast<std::string*>(AOut)->append(AData, ASize * ACount);
  return ASize * ACount;
}

// A POST over the handle's connection (kept open for the next one).
TReply PostOn(CURL* curl, const std::string& url, const std::string& body,
              const std::vector<std::string>& headers = {}) {
  TReply reply;
  // curl_slist_append copies the strings, but the handle only keeps a pointer to the list. It must
  // therefore live until curl_easy_perform has returned, and is freed at the end.
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The server runs locally, so proxy settings in the environment must not reroute the requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // libcurl does not copy the body, so the caller's string must outlive the transfer. The size is
  // given separately because a packed body holds zero bytes, at which a measured C string would
  // end.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // With no headers this sets a null list, which clears the headers of an earlier call on the same
  // handle. Every option that points into this call's data is set again by the next call before it
  // performs, which makes the handle reusable.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendTo);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.Body);
  reply.Code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.Status);
  // The handle is not told to follow redirects, so a 3xx reply ends the transfer and libcurl
  // reports the absolute URL it would have gone to. The pointer is null without a redirect and
  // belongs to the handle, hence the copy.
  char* location = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
  if (location) reply.Location = location;
  if (reply.Code != CURLE_OK) reply.Body = curl_easy_strerror(reply.Code);
  curl_slist_free_all(list);
  return reply;
}

// Each call has its own handle and so its own connection, which closes at the cleanup. Tests that
// need a kept connection call PostOn with a handle of their own.
TReply RawPost(const std::string& url, const std::string& body,
               const std::vector<std::string>& headers = {}) {
  CURL* curl = curl_easy_init();
  TReply reply = PostOn(curl, url, body, headers);
  curl_easy_cleanup(curl);
  return reply;
}

// The body of a GET ("" when it fails).
std::string RawGet(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendTo);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // A transfer that breaks off may already have delivered part of the body, which is dropped here.
  // An HTTP error status is not a failure for curl_easy_perform, so the body of such a reply is
  // returned.
  if (curl_easy_perform(curl) != CURLE_OK) body.clear();
  curl_easy_cleanup(curl);
  return body;
}

// The value after "SESSION_ID=\"" in a login reply; "" when there is none.
std::string SessionOf(const std::string& AReply) {
  const std::string key = "SESSION_ID=\"";
  const size_t at = AReply.find(key);
  if (at == std::string::npos) return "";
  // The length is the closing quote's position minus the start of the value. In SESSION_ID="ab"
  // the key takes 12 characters, the quote stands at 14, and 2 characters are taken. Without a
  // closing quote the count becomes huge and substr stops at the end of the reply.
  return AReply.substr(at + key.size(), AReply.find('"', at + key.size()) - at - key.size());
}

// Nothing is escaped here: a caller whose field holds an ampersand must write it as %26, or the
// form would split there. The session 77 is the one the log check of the first test looks for.
std::string Form(const std::string& method, const std::string& field) {
  return "method=" + method + "&sessionid=77&" + field;
}

// The same echo task goes once as a form and once as a packed binary body with the method in a
// header. The server's log then shows which way each call was read.
TEST(AppServerTest, AnswersFormAndBinaryCallsAndPacksRepliesOnRequest) {
  testing_support::TAppServerProcess server;
  const std::string task = R"(<T action="echo" note="Сумма"/>)";
  EXPECT_EQ(RawPost(server.Url(), Form("job_process", "task=" + task)).Body, task);

  // The 9000 characters of padding take the task past the 8192 bytes up to which PackPayload
  // leaves a body as it is. zip_result asks for the reply to be packed too.
  std::string big = R"(<T action="echo" zip_result="1" pad=")" + std::string(9000, 'x') + "\"/>";
  std::string packed = big;
  PackPayload(packed);
  const TReply binary =
      RawPost(server.Url(), packed,
              {"method: job_process", "sessionid: 78", "Content-Type: application/octet-stream"});
  // A fatal check, since unpacking a reply without the marker would leave it as it is and the next
  // comparison would tell less about the cause.
  ASSERT_EQ(binary.Body.substr(0, 6), "gzipv2");
  std::string unpacked = binary.Body;
  UnpackPayload(unpacked);
  EXPECT_EQ(unpacked, big);

  // The entries stand in the order of the requests. The form call has an empty hdr_method because
  // its method travelled in the body.
  const auto log = server.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].at("op"), "job_process");
  EXPECT_EQ(log[0].at("hdr_method"), "");
  EXPECT_EQ(log[0].at("sessionid"), "77");
  EXPECT_EQ(log[1].at("hdr_method"), "job_process");
  EXPECT_EQ(log[1].at("sessionid"), "78");
  EXPECT_EQ(log[1].at("packed"), "1");
}

// Job 1 has two steps of a millisecond and finishes during the test. Job 2 has five steps of ten
// seconds, so it is still running when the cancel arrives.
TEST(AppServerTest, RunsLongJobsThatCanBeCancelled) {
  testing_support::TAppServerProcess server;
  const auto call = [&](const std::string& method, const std::string& field) {
    return RawPost(server.Url(), Form(method, field)).Body;
  };
  // The result is escaped twice. Form decoding turns %26lt; into &lt;, and reading the XML
  // attribute turns that into the bracket, so job_fetch later gives <DONE/>.
  EXPECT_EQ(call("job_start", R"(task=<T steps="2" step_ms="1" result="%26lt;DONE/%26gt;"/>)"),
            R"(<RESULT job_id="1"/>)");
  EXPECT_EQ(call("job_start", R"(task=<T steps="5" step_ms="10000"/>)"), R"(<RESULT job_id="2"/>)");
  std::string status;
  // Polls up to 500 times with 5 ms between, so at least 2.5 seconds pass before it gives up. The
  // check after the loop then fails with the last status.
  for (int i = 0; i < 500 && status.find(R"(global_completion_status="2")") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    status = call("job_get_status", "job_id=1");
  }
  EXPECT_NE(status.find(R"(<status global_work_amount="2" global_completion_status="2")"),
            std::string::npos);
  EXPECT_EQ(call("job_fetch", "job_id=1"), "<DONE/>");
  EXPECT_EQ(call("job_cancel", "job_id=1"), R"(<RESULT ok="0"/>)");  // already finished
  EXPECT_EQ(call("job_cancel", "job_id=2"), R"(<RESULT ok="1"/>)");
  EXPECT_EQ(call("job_fetch", "job_id=2").substr(0, 6), "error:");
  // Job numbers continue across methods: two jobs came from job_start, so a long task sent through
  // job_process becomes the third.
  EXPECT_EQ(call("job_process", R"(task=<T action="long"/>)"), "job started:3");
  EXPECT_EQ(call("job_process", "task=not xml").substr(0, 6), "error:");
}

// The number after the status in the path counts the redirects still to come: 1 leads to the same
// path with 0, and 0 leads to the final path. PostOn does not follow them, so each hop can be
// checked by itself.
TEST(AppServerTest, RedirectsFailsAndDropsConnectionsWhenTold) {
  testing_support::TAppServerProcess server;
  const TReply redirect = RawPost(server.Url("/redirect/301/1/app"), "x");
  EXPECT_EQ(redirect.Status, 301);
  EXPECT_EQ(redirect.Location, server.Url("/redirect/301/0/app"));
  EXPECT_EQ(RawPost(server.Url("/redirect/302/0/app"), "x").Location, server.Url("/app"));
  EXPECT_EQ(RawPost(server.Url("/status/500"), "x").Status, 500);
  // A dropped connection has no HTTP status; it shows as a transfer error of libcurl.
  EXPECT_NE(RawPost(server.Url("/close"), "x").Code, CURLE_OK);
}

// A gzip member of the bytes as another writer might make it: with the
// optional header fields of RFC 1952 (extra field, file name, comment,
// header CRC) before the raw deflate data, and the trailer's CRC-32 as given.
std::string GzipMemberWithOptionalFields(const std::string& APlain, uint32_t ACrc) {
  std::string member = {'\x1f', '\x8b', 8, 0x02 | 0x04 | 0x08 | 0x10, 0, 0, 0, 0, 0, 3};
  // The extra field begins with its length, low byte first: 4 for "abcd". The strings are built
  // with explicit lengths because their zero bytes are part of the format and would otherwise be
  // lost.
  member += std::string("\x04\x00", 2) + "abcd" + std::string("task.xml\0", 9) +
            std::string("sent by a peer\0", 15);
  // The header CRC is the low 16 bits of the CRC-32 over all header bytes before it. It has to be
  // computed after the optional fields are in place and before its own two bytes are added.
  const uLong headerCrc =
      crc32(0, reinterpret_cast<const Bytef*>(member.data()), static_cast<uInt>(member.size()));
  member += {static_cast<char>(headerCrc & 0xFF), static_cast<char>((headerCrc >> 8) & 0xFF)};
  z_stream z{};
  // Negative window bits make zlib write raw deflate data without a wrapper, since the gzip header
  // and trailer are written by hand here.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can
  // complete the stream.
  std::string data(deflateBound(&z, APlain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(APlain.data()));
  z.avail_in = static_cast<uInt>(APlain.size());
  z.next_out = reinterpret_cast<Bytef*>(data.data());
  z.avail_out = static_cast<uInt>(data.size());
  deflate(&z, Z_FINISH);
  data.resize(z.total_out);
  deflateEnd(&z);
  member += data;
  // The trailer is the CRC and then the plain length, four bytes each, low byte first: 0x2345
  // becomes 45 23 00 00. A wrong ACrc is written as it is given.
  for (const uint32_t value : {ACrc, static_cast<uint32_t>(APlain.size())})
    for (int shift = 0; shift < 32; shift += 8) member += static_cast<char>(value >> shift);
  return member;
}

TEST(AppServerTest, UnpacksEveryValidGzipMemberAndRefusesBrokenOnes) {
  testing_support::TAppServerProcess server;
  const std::string task = R"(<T action="echo" pad=")" + std::string(9000, 'x') + "\"/>";
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(task.data()), static_cast<uInt>(task.size())));
  const std::string member = GzipMemberWithOptionalFields(task, crc);
  // The cut of 12 bytes takes the whole 8-byte trailer and the last 4 bytes of deflate data. The
  // wrong CRC differs from the right one in a single bit, with everything else intact.
  struct TCase {
    const char* what;
    std::string body;
    bool echoed;
  } cases[] = {
      {"optional header fields", "gzipv2" + member, true},
      {"bytes after the member", "gzipv2" + member + "trailing", true},
      {"a wrong CRC-32", "gzipv2" + GzipMemberWithOptionalFields(task, crc ^ 1), false},
      {"a member cut short", "gzipv2" + member.substr(0, member.size() - 12), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TReply reply =
        RawPost(server.Url(), c.body,
                {"method: job_process", "sessionid: 1", "Content-Type: application/octet-stream"});
    // The texts are over 9000 characters long, so a plain truth check with the first 200
    // characters keeps a failure readable.
    if (c.echoed)
      EXPECT_TRUE(reply.Body == task) << reply.Body.substr(0, 200);
    else
      EXPECT_EQ(reply.Body.substr(0, 6), "error:") << reply.Body.substr(0, 200);
  }
}

// Which files of the reference a resource's PATH masks take, as the
// workstations read the masks: a part names folders to walk and files to
// take at its level, names match without regard to the case of Latin and
// Cyrillic letters, "?" is one character; staged files are never listed.
TEST(AppServerTest, ComparesTheFilesTheResourceMasksTake) {
  testing_support::TSandbox sandbox;
  const std::filesystem::path root = sandbox.Root / "server", ref = root / "reference";
  for (const char* folder : {"pkg", "Пакеты", "sub/deep"})
    std::filesystem::create_directories(ref / folder);
  // PKG is a file beside the folder pkg, so the test needs a file system that tells the case of
  // names apart.
  for (const char* file : {"DeskHost.exe", "Vsk2Clnt.ini", "PKG", "Core.bpl.~NEW", "pkg/a.bpl",
                           "pkg/b.txt", "Пакеты/Отчёт.BPL", "Пакеты/Отчёты.BPL", "sub/deep/x.ini"})
    std::ofstream(ref / file) << "123456789";
  // TOP's star takes the three files at the root and walks the folders beneath, but x.ini lies two
  // levels down and is not reached. PKG takes both the file of that name and the folder's package;
  // its second mask differs just in case and slash and adds no duplicates. The five question marks
  // of REPORTS match the five Cyrillic letters of one name, not the six of the other, so
  // characters are counted rather than bytes. DEEP bears a doubled, a mixed and a trailing
  // separator.
  std::ofstream(root / "resources.xml")
      << R"(<RESOURCELIST><RESOURCE>)"
         R"(<RESOURCE NAME="TOP"><ITEM><ITEM PATH="*\*.INI"/></ITEM></RESOURCE>)"
         R"(<RESOURCE NAME="PKG"><ITEM><ITEM PATH="PKG\*.BPL"/><ITEM PATH="pkg/*.bpl"/>)"
         R"(</ITEM></RESOURCE>)"
         R"(<RESOURCE NAME="REPORTS"><ITEM><ITEM PATH="пакеты\?????.bpl"/></ITEM></RESOURCE>)"
         R"(<RESOURCE NAME="DEEP"><ITEM><ITEM PATH="SUB\\DEEP/X.INI\"/></ITEM></RESOURCE>)"
         R"(</RESOURCE></RESOURCELIST>)";
  std::ofstream(root / "appserver.ini") << "[update]\nclient_resource_description=@resources.xml\n";
  testing_support::TAppServerProcess server({"--root", root.string()});
  const std::string session =
      SessionOf(RawPost(server.Url(), Form("job_process",
                                           R"(task=<SESSIONPROVIDER action="login" LOGIN="nobody" )"
                                           R"(PASSWORD="ver3:D41D8CD98F00B204E9800998ECF8427E"/>)"))
                    .Body);
  ASSERT_NE(session, "");
  // The lists are compared as vectors, so the order of the reply counts as well as its content.
  const struct {
    const char* resource;
    std::vector<std::string> copied;
  } cases[] = {
      {"TOP", {"\\DeskHost.exe", "\\PKG", "\\Vsk2Clnt.ini"}},
      {"PKG", {"\\PKG", "\\pkg\\a.bpl"}},
      {"REPORTS", {"\\Пакеты\\Отчёт.BPL"}},
      {"DEEP", {"\\sub\\deep\\x.ini"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    // The empty FILE element says the client has no files, so whatever the mask takes must come
    // back as a copy.
    const std::string reply =
        RawPost(server.Url(),
                "<CLIENTUPDATE action=\"compare_files\"><FILE/><RESOURCE>"
                "<RESOURCE NAME=\"" +
                    std::string(c.resource) + "\"/></RESOURCE></CLIENTUPDATE>",
                {"method: job_process", "sessionid: " + session})
            .Body;
    std::vector<std::string> copied;
    for (size_t at = 0; (at = reply.find("action=\"copy\" NAME=\"", at)) != std::string::npos;) {
      // The searched text is 20 characters long. Stepping over it reaches the name and keeps the
      // next search from finding the same entry again.
      at += 20;
      copied.push_back(reply.substr(at, reply.find('"', at) - at));
      // Every file holds the nine digits, whose CRC-32 is 0xCBF43926.
      EXPECT_EQ(reply.substr(reply.find("CRC=\"", at) + 5, 10), "3421780262");
    }
    EXPECT_EQ(copied, c.copied) << reply;
  }
}

// Many workstations start their updates at the same moment. Each here does
// what the updater does first, over one kept-alive connection: a binary call
// of the anonymous login, then one of the comparison of its files, and it
// keeps the connection open until every workstation has its answers, as the
// updater keeps its connections between requests. None may be refused,
// reset, or kept waiting for the idle connection of another.
TEST(AppServerTest, AnswersTwoHundredWorkstationsAtOnceOverKeptConnections) {
  testing_support::TSandbox sandbox;
  const std::filesystem::path root = sandbox.Root / "server";
  std::filesystem::create_directories(root / "reference");
  std::ofstream(root / "appserver.ini") << "";
  const std::string client = "client program", core = "core package";
  std::ofstream(root / "reference" / "DeskHost.exe", std::ios::binary) << client;
  std::ofstream(root / "reference" / "Core.bpl", std::ios::binary) << core;
  const auto crc = [](const std::string& AData) {
    return std::to_string(
        crc32(0, reinterpret_cast<const Bytef*>(AData.data()), static_cast<uInt>(AData.size())));
  };
  testing_support::TAppServerProcess server({"--root", root.string()});
  const std::string login =
      R"(<SESSIONPROVIDER action="login" LOGIN="nobody" )"
      R"(PASSWORD="ver3:D41D8CD98F00B204E9800998ECF8427E" BUDGET_ID="0" CURDATE="2024-03-01"/>)";
  // The three files cover the three outcomes. DeskHost.exe has the reference's size and CRC and is
  // left out of the reply, Old.bpl is not in the reference and is to be deleted, and Core.bpl is
  // missing from the list and is to be copied.
  const std::string compare =
      R"(<CLIENTUPDATE action="compare_files" zip_result="1"><FILE>)"
      R"(<FILE NAME="DeskHost.exe" SIZE=")" +
      std::to_string(client.size()) + R"(" TIME="2024-03-01T10:00:00.000" CRC=")" + crc(client) +
      R"("/>)"
      R"(<FILE NAME="Old.bpl" SIZE="3" TIME="2024-03-01" CRC="7"/>)"
      R"(</FILE><RESOURCE><RESOURCE NAME="CLIENT"/></RESOURCE></CLIENTUPDATE>)";
  const std::string expected = R"(<CLIENTUPDATE action="compare_files">)"
                               R"(<FILE action="copy" NAME="\Core.bpl" CRC=")" +
                               crc(core) +
                               R"("/><FILE action="delete" NAME="Old.bpl"/></CLIENTUPDATE>)";

  constexpr int kWorkstations = 200;
  // Global setup comes before the threads start, because the lazy setup inside curl_easy_init is
  // not thread-safe in all libcurl versions.
  curl_global_init(CURL_GLOBAL_ALL);
  // Both vectors have their full size from the start and each thread writes just the element of
  // its own index, so no lock is needed.
  std::vector<std::string> failures(kWorkstations), sessions(kWorkstations);
  // Each thread must arrive here once, or the others wait forever. For this reason a failure is
  // noted as text and the thread goes on instead of returning early.
  std::latch answered(kWorkstations);
  std::vector<std::thread> workstations;
  for (int i = 0; i < kWorkstations; ++i)
    workstations.emplace_back([&, i] {
      CURL* curl = curl_easy_init();
      // The limit applies to each request and turns a hanging server into a noted failure, so the
      // latch is still reached.
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
      const auto call = [&](const std::string& ASession, const std::string& ATask) {
        return PostOn(curl, server.Url(), ATask,
                      {"method: job_process", "sessionid: " + ASession,
                       "Content-Type: application/octet-stream"});
      };
      const TReply session = call("0", login);
      // The start value -1 cannot be mistaken for the 0 that means a reused connection.
      long port = 0, reusedPort = 0, newConnections = -1;
      curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &port);
      sessions[i] = SessionOf(session.Body);
      // Without a session the comparison is not sent. The login's reply stands in, and the first
      // branch below reports it.
      const TReply files = sessions[i].empty() ? session : call(sessions[i], compare);
      curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &reusedPort);
      // libcurl counts the connections made by the last transfer alone, so 0 means the second call
      // reused the first one's. The unchanged local port confirms it.
      curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &newConnections);
      if (session.Code != CURLE_OK || sessions[i].empty())
        failures[i] = "login: " + session.Body;
      else if (files.Code != CURLE_OK || files.Body != expected)
        failures[i] = "compare_files: " + files.Body;
      else if (newConnections != 0 || reusedPort != port)
        failures[i] = "the comparison came over a new connection";
      answered.arrive_and_wait();
      // Cleanup closes the connection, so it must come after the wait; otherwise the peak checked
      // below could stay under 200.
      curl_easy_cleanup(curl);
    });
  // The results are read after the joins, when no thread can still be writing them.
  for (std::thread& workstation : workstations) workstation.join();
  for (int i = 0; i < kWorkstations; ++i) EXPECT_EQ(failures[i], "") << "workstation " << i;
  // A set drops duplicates, so its size is 200 if no two workstations were given the same session.
  EXPECT_EQ(std::set<std::string>(sessions.begin(), sessions.end()).size(),
            static_cast<size_t>(kWorkstations));
  // The workstations' connections are closed by now, so the figure needed is the highest count
  // reached, not the present one.
  const std::string stats = RawGet(server.Url("/stats"));
  // Every workstation's connection was open at once.
  const size_t peak = stats.find("peak=");
  ASSERT_NE(peak, std::string::npos) << stats;
  EXPECT_GE(std::stoi(stats.substr(peak + 5)), kWorkstations) << stats;
}

}  // namespace
