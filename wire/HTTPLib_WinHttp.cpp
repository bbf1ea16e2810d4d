#include "wire/HTTPLib_WinHttp.h"

#include <curl/curl.h>

#include <climits>
#include <cstdlib>

#include "platform/Exceptions.h"
#include "wire/HTTPCurl.h"

namespace {

// Error codes of the per-exchange library, as signed 32-bit values.
constexpr int kTimeout = static_cast<int>(0x80072EE2u);
constexpr int kInternalError = static_cast<int>(0x80072EE4u);
constexpr int kNameNotResolved = static_cast<int>(0x80072EE7u);
constexpr int kConnectionError = static_cast<int>(0x80072EFEu);
constexpr int kSecureFailure = static_cast<int>(0x80072F8Fu);

class TfxHttpLib : public IfxHttpLib {
 public:
  std::shared_ptr<IfxHttpResponse> DoRequest(const TfxHttpRequestParams& AParams) override;
  bool SameError(const std::exception& AError, int ACode) override {
    const auto* error = dynamic_cast<const platform::EOleException*>(&AError);
    // A connection the server closed or broke before its reply was whole is
    // as gone as one that could not be made.
    return ACode == kHttpErrorNoConnection && error &&
           (error->ErrorCode == kWinHttpCannotConnect || error->ErrorCode == kTimeout ||
            error->ErrorCode == kConnectionError);
  }
  void SSLConfigure(const std::string& AUserCertFile, const std::string&, const std::string&,
                    const std::string&) override {
    FClientCertLocation = AUserCertFile;
  }

 private:
  std::string FClientCertLocation;
};

// The easy handle of one exchange and the multi handle that drives it,
// freed with its header list.
struct TExchange {
  CURL* Curl = curl_easy_init();
  CURLM* Multi = curl_multi_init();
  curl_slist* Headers = nullptr;
  ~TExchange() {
    curl_easy_cleanup(Curl);
    if (Multi) curl_multi_cleanup(Multi);
    curl_slist_free_all(Headers);
  }
  void Add(const std::string& AHeader) { Headers = curl_slist_append(Headers, AHeader.c_str()); }
};

void SetProxy(CURL* ACurl, const TfxHttpRequestParams& AParams) {
  if (AParams.ProxyServer.empty()) {
    curl_easy_setopt(ACurl, CURLOPT_PROXY, "");  // direct, whatever the environment says
    return;
  }
  // Host, ":" and port; without a port the HTTP port, as the system's own
  // client takes it (never libcurl's SOCKS habit of 1080).
  const std::string proxy = AParams.ProxyServer + ":" + ProxyPortOrDefault(AParams.ProxyPort);
  curl_easy_setopt(ACurl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(ACurl, CURLOPT_NOPROXY, "");  // an empty bypass list
  if (AParams.ProxyAutoAuth) {
    // The logged-on user's credentials (a Kerberos ticket), offered always.
    curl_easy_setopt(ACurl, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE);
    curl_easy_setopt(ACurl, CURLOPT_PROXYUSERPWD, ":");
  } else {
    curl_easy_setopt(ACurl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    curl_easy_setopt(ACurl, CURLOPT_PROXYUSERNAME, AParams.ProxyUserName.c_str());
    curl_easy_setopt(ACurl, CURLOPT_PROXYPASSWORD, AParams.ProxyPassword.c_str());
  }
}

std::shared_ptr<IfxHttpResponse> TfxHttpLib::DoRequest(const TfxHttpRequestParams& AParams) {
  CurlGlobalInit();
  TExchange exchange;
  CURL* curl = exchange.Curl;
  if (!curl || !exchange.Multi)
    throw platform::EOleException("Cannot create an HTTP request", kInternalError);
  if (!FClientCertLocation.empty())
    curl_easy_setopt(curl, CURLOPT_SSLCERT, FClientCertLocation.c_str());
  // The user's trusted authorities: OpenSSL's SSL_CERT_FILE when set.
  if (const char* store = std::getenv("SSL_CERT_FILE"); store && *store)
    curl_easy_setopt(curl, CURLOPT_CAINFO, store);
  curl_easy_setopt(curl, CURLOPT_URL, AParams.URL.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // No time limits for resolving and connecting: they wait as long as it
  // takes (the longest limit libcurl knows; 0 would mean its default of
  // 300 s). Once connected, the stall time-out of the exchange applies.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  if (AParams.Method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, AParams.URLData.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(AParams.URLData.size()));
  } else if (AParams.Method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, AParams.Method.c_str());
  }
  exchange.Add("Accept-Encoding: identity");
  // Through a proxy the body waits for its go-ahead (see the pooled library).
  exchange.Add(AParams.ProxyServer.empty() ? "Expect:" : "Expect: 100-continue");
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 250L);
  exchange.Add("Content-Type:" + (AParams.ContentType.empty() ? "" : " " + AParams.ContentType));
  if (!AParams.Cookies.empty()) exchange.Add("Cookie: " + AParams.Cookies);
  if (AParams.CustomHeaders)
    for (const auto& [name, value] : *AParams.CustomHeaders)
      exchange.Add(value.empty() ? name + ";" : name + ": " + value);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, exchange.Headers);
  SetProxy(curl, AParams);
  TfxCurlResult result =
      CurlPerform(curl, exchange.Multi, AParams.MaxReplySize, AParams.StallTimeout,
                  AParams.Deadline, AParams.BodySink, AParams.Total);
  if (result.Code != CURLE_OK) {
    RaiseCurlStop(result, AParams.MaxReplySize);
    const int code = WinHttpErrorCode(result);
    throw platform::EOleException(CurlFailureText(result, !AParams.ProxyServer.empty()) +
                                      "\rError code: " + std::to_string(code),
                                  code);
  }
  std::string cookies = FindValue(result.Headers, "Set-Cookie");
  return std::make_shared<TfxHttpResponseData>(static_cast<int>(result.StatusCode), result.Reason,
                                               std::move(result.Headers), std::move(cookies),
                                               std::move(result.Body));
}

}  // namespace

int WinHttpErrorCode(const TfxCurlResult& AResult) {
  switch (CurlFailureKind(AResult)) {
    case TfxFailure::NoConnection:
      return kWinHttpCannotConnect;
    case TfxFailure::NameNotFound:
      return AResult.Code == CURLE_COULDNT_RESOLVE_PROXY ? kWinHttpCannotConnect : kNameNotResolved;
    case TfxFailure::TimedOut:
      return kTimeout;
    case TfxFailure::ServerCertificate:
    case TfxFailure::ClientCertificate:
    case TfxFailure::Secure:
      return kSecureFailure;
    case TfxFailure::ConnectionLost:
      return kConnectionError;
    case TfxFailure::Other:
      break;
  }
  return kInternalError;
}

std::shared_ptr<IfxHttpLib> CreateWinHttpLib() { return std::make_shared<TfxHttpLib>(); }
