// The reference application server spoken to with plain libcurl, so that a
// fault of the server is not mistaken for one of the client's layers.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/AppServerProcess.h"
#include "wire/CompressionUtils.h"

namespace {

// Code and Status tell two kinds of failure apart: a dropped connection shows in Code, while an
// HTTP 500 leaves Code at CURLE_OK, because curl is not asked to treat error statuses as failures.
struct TReply {
  CURLcode Code = CURLE_OK;
  long Status = 0;
  std::string Body;
  std::string Location;
};

// Makes one blocking POST with a fresh handle. Redirects are not followed, so a 301 comes back as
// the reply itself and its target can be checked.
TReply RawPost(const std::string& url, const std::string& body,
               const std::vector<std::string>& headers = {}) {
  TReply reply;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // A proxy named in the environment would otherwise be used by curl.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // curl keeps this pointer without copying, so body must live until the transfer ends. The size
  // is given explicitly because a packed body holds zero bytes, where curl's own strlen would
  // stop.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // The plus sign turns the lambda into a plain function pointer, which a variadic call needs.
  // Returning anything but s * n would abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, s * n);
        return s * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.Body);
  reply.Code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.Status);
  // The text belongs to the handle, so it is copied before the cleanup.
  char* location = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
  if (location) reply.Location = location;
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

// The field goes in without escaping; a caller whose value contains an ampersand has to write it
// as %26.
std::string Form(const std::string& method, const std::string& field) {
  return "method=" + method + "&sessionid=77&" + field;
}

TEST(AppServerTest, AnswersFormAndBinaryCallsAndPacksRepliesOnRequest) {
  testing_support::TAppServerProcess server;
  const std::string task = R"(<T action="echo" note="Сумма"/>)";
  EXPECT_EQ(RawPost(server.Url(), Form("job_process", "task=" + task)).Body, task);

  // The 9000 bytes of padding take the body over the 8192 that PackPayload leaves plain.
  std::string big = R"(<T action="echo" zip_result="1" pad=")" + std::string(9000, 'x') + "\"/>";
  std::string packed = big;
  PackPayload(packed);
  const TReply binary =
      RawPost(server.Url(), packed,
              {"method: job_process", "sessionid: 78", "Content-Type: application/octet-stream"});
  ASSERT_EQ(binary.Body.substr(0, 6), "gzipv2");
  std::string unpacked = binary.Body;
  UnpackPayload(unpacked);
  EXPECT_EQ(unpacked, big);

  const auto log = server.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].at("op"), "job_process");
  // The form call carries its method in the body, so the header entry is empty; the binary call
  // below sends it as a header.
  EXPECT_EQ(log[0].at("hdr_method"), "");
  EXPECT_EQ(log[0].at("sessionid"), "77");
  EXPECT_EQ(log[1].at("hdr_method"), "job_process");
  EXPECT_EQ(log[1].at("sessionid"), "78");
  EXPECT_EQ(log[1].at("packed"), "1");
}

TEST(AppServerTest, RunsLongJobsThatCanBeCancelled) {
  testing_support::TAppServerProcess server;
  const auto call = [&](const std::string& method, const std::string& field) {
    return RawPost(server.Url(), Form(method, field)).Body;
  };
  // The result is decoded twice: %26lt; becomes &lt; as a form field and then < as an XML
  // attribute, which gives the <DONE/> fetched below.
  EXPECT_EQ(call("job_start", R"(task=<T steps="2" step_ms="1" result="%26lt;DONE/%26gt;"/>)"),
            R"(<RESULT job_id="1"/>)");
  // Five steps of 10 s keep job 2 running until it is cancelled.
  EXPECT_EQ(call("job_start", R"(task=<T steps="5" step_ms="10000"/>)"), R"(<RESULT job_id="2"/>)");
  std::string status;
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
  // Two jobs were started above, so this one gets number 3.
  EXPECT_EQ(call("job_process", R"(task=<T action="long"/>)"), "job started:3");
  EXPECT_EQ(call("job_process", "task=not xml").substr(0, 6), "error:");
}

TEST(AppServerTest, RedirectsFailsAndDropsConnectionsWhenTold) {
  testing_support::TAppServerProcess server;
  // The number after the status counts the redirects left: 1 leads to 0, and 0 leads to the path
  // behind it.
  const TReply redirect = RawPost(server.Url("/redirect/301/1/app"), "x");
  EXPECT_EQ(redirect.Status, 301);
  EXPECT_EQ(redirect.Location, server.Url("/redirect/301/0/app"));
  EXPECT_EQ(RawPost(server.Url("/redirect/302/0/app"), "x").Location, server.Url("/app"));
  EXPECT_EQ(RawPost(server.Url("/status/500"), "x").Status, 500);
  EXPECT_NE(RawPost(server.Url("/close"), "x").Code, CURLE_OK);
}

}  // namespace
