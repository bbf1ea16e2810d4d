/*
 * Sends GET and POST requests through an exchangeable IfxHttpLib and runs single exchanges on
 * libcurl. A TfxHttpRequest merges its stored settings with the call's arguments in Exchange,
 * which follows redirects by hand so that each new address can be checked first. CurlPerform
 * drives one prepared handle: its callbacks fill a TfxCurlResult while RunTransfer watches for
 * signals and stalls, and RaiseCurlStop turns two of the stops into exceptions. Between them stand
 * helpers for addresses, form values and the proxy from the environment.
 */
#include "wire/HTTPClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/NStringUtils.h"
#include "common/NSysUtils.h"
#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/FileOps.h"
#include "platform/SignalWatch.h"
#include "platform/TextFold.h"
#include "platform/Variant.h"

namespace {

constexpr char kOctetStream[] = "application/octet-stream";
constexpr char kFormUrlEncoded[] = "application/x-www-form-urlencoded;charset=utf-8";
constexpr int kMaxRequests = 5;  // one request and at most four redirects

TfxHttpRequestParams Params(std::string AMethod, std::string AURL, std::string AData,
                            std::string AContentType, std::string ACookies) {
  TfxHttpRequestParams params;
  params.Method = std::move(AMethod);
  params.URL = std::move(AURL);
  params.URLData = std::move(AData);
  params.ContentType = std::move(AContentType);
  params.Cookies = std::move(ACookies);
  return params;
}

class TfxHttpRequest : public IfxHttpRequest {
 public:
  explicit TfxHttpRequest(std::shared_ptr<IfxHttpLib> ALib) : FLib(std::move(ALib)) {}

  std::string GetProxyServer() override { return FProxyServer; }
  void SetProxyServer(const std::string& AValue) override { FProxyServer = AValue; }
  std::string GetProxyPort() override { return FProxyPort; }
  void SetProxyPort(const std::string& AValue) override { FProxyPort = AValue; }
  bool GetProxyAutoAuth() override { return FProxyAutoAuth; }
  void SetProxyAutoAuth(bool AValue) override { FProxyAutoAuth = AValue; }
  std::string GetProxyUserName() override { return FProxyUserName; }
  void SetProxyUserName(const std::string& AValue) override { FProxyUserName = AValue; }
  std::string GetProxyPassword() override { return FProxyPassword; }
  void SetProxyPassword(const std::string& AValue) override { FProxyPassword = AValue; }
  std::string GetContentType() override { return FContentType; }
  void SetContentType(const std::string& AValue) override { FContentType = AValue; }
  TfxNameValueList& GetCustomHeaders() override { return FCustomHeaders; }
  int GetStallTimeout() override { return FStallTimeout; }
  void SetStallTimeout(int ASeconds) override { FStallTimeout = ASeconds; }

  std::shared_ptr<IfxHttpResponse> Get(const std::string& AURL, const std::string& ACookies,
                                       bool& AOk) override {
    return Exchange(Params("GET", AURL, {}, {}, ACookies), nullptr, kMaxReplySize, AOk);
  }
  std::string GetText(const std::string& AURL, const std::string& ACookies, bool& AOk) override {
    auto response = Get(AURL, ACookies, AOk);
    return AOk ? BodyText(*response) : std::string();
  }
  std::string GetText(const std::string& AURL, bool& AOk) override {
    return GetText(AURL, std::string(), AOk);
  }
  bool Download(const std::string& AURL, const std::string& AFileName) override;
  std::shared_ptr<IfxHttpResponse> PostBytes(const std::string& AURL, const std::string& AData,
                                             const std::string& ACookies, bool& AOk,
                                             const TfxNameValueList* AHeaders,
                                             size_t AMaxReply) override {
    return Exchange(Params("POST", AURL, AData, kOctetStream, ACookies), AHeaders, AMaxReply, AOk);
  }
  std::shared_ptr<IfxHttpResponse> PostText(const std::string& AURL, const std::string& AData,
                                            const std::string& ACookies, bool& AOk,
                                            const TfxNameValueList* AHeaders,
                                            size_t AMaxReply) override {
    return Exchange(Params("POST", AURL, AData, kFormUrlEncoded, ACookies), AHeaders, AMaxReply,
                    AOk);
  }
  // ACookies is output only: the request goes out without cookies, and the reply's cookies are
  // stored even when AOk is false.
  std::string PostForText(const std::string& AURL, const std::string& AData, std::string& ACookies,
                          bool& AOk) override {
    auto response = PostText(AURL, AData, std::string(), AOk, nullptr, kMaxReplySize);
    ACookies = response->GetCookies();
    return AOk ? BodyText(*response) : std::string();
  }
  std::string PostForText(const std::string& AURL, const std::string& AData, bool& AOk) override {
    std::string cookies;
    return PostForText(AURL, AData, cookies, AOk);
  }
  bool SameError(const std::exception& AError, int ACode) override {
    return FLib->SameError(AError, ACode);
  }
  bool UseSystemProxy() override { return LookupSystemProxy(FProxyServer, FProxyPort); }
  IfxHttpLib& Lib() override { return *FLib; }

 private:
  static std::string BodyText(IfxHttpResponse& AResponse) {
    std::istream& in = AResponse.GetDocument();
    // clear() comes first because seekg() does nothing on a stream whose failbit is set.
    in.clear();
    in.seekg(0);
    return platform::DecodeText(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  std::shared_ptr<IfxHttpResponse> Exchange(TfxHttpRequestParams AParams,
                                            const TfxNameValueList* AHeaders, size_t AMaxReply,
                                            bool& AOk);

  std::shared_ptr<IfxHttpLib> FLib;
  std::string FProxyServer, FProxyPort;
  bool FProxyAutoAuth = false;
  std::string FProxyUserName, FProxyPassword;
  // Empty means the type the calling method chose.
  std::string FContentType;
  TfxNameValueList FCustomHeaders;
  int FStallTimeout = DefaultStallTimeoutSeconds;
};

// Repeats the request at the address of each 301 or 302 until another status arrives or
// kMaxRequests are spent. The loop changes only the URL, so a redirected POST is still a POST with
// its body, cookies and headers. Other redirects such as 307 go back to the caller with AOk false.
std::shared_ptr<IfxHttpResponse> TfxHttpRequest::Exchange(TfxHttpRequestParams AParams,
                                                          const TfxNameValueList* AHeaders,
                                                          size_t AMaxReply, bool& AOk) {
  AParams.ProxyServer = FProxyServer;
  AParams.ProxyPort = FProxyPort;
  AParams.ProxyAutoAuth = FProxyAutoAuth;
  AParams.ProxyUserName = FProxyUserName;
  AParams.ProxyPassword = FProxyPassword;
  // The caller's headers replace the stored ones; the two lists are not merged.
  AParams.CustomHeaders = AHeaders ? AHeaders : &FCustomHeaders;
  AParams.MaxReplySize = AMaxReply == 0 ? kMaxReplySize : AMaxReply;
  AParams.StallTimeout = FStallTimeout;
  // A stored content type overrides the one passed in by Get, PostBytes or PostText.
  if (!FContentType.empty()) AParams.ContentType = FContentType;
  if (!IsHttpUrl(AParams.URL))
    throw platform::Exception("HTTP: the address \"" + AParams.URL +
                              "\" is neither http nor https");
  std::shared_ptr<IfxHttpResponse> response;
  for (int i = 0; i < kMaxRequests; ++i) {
    response = FLib->DoRequest(AParams);
    const int status = response->GetStatusCode();
    if (status != 301 && status != 302) break;
    if (i + 1 == kMaxRequests) break;  // the fifth redirect comes back as it is
    // The body and headers go only where plain HTTP(S) leads.
    const std::string location = Trim(FindValue(response->GetHeaders(), "Location"));
    const std::string next = ResolveLocation(AParams.URL, location);
    // ResolveLocation gives "" for an address it cannot resolve, which fails here too.
    if (!IsHttpUrl(next))
      throw platform::Exception("HTTP: redirect to \"" + location +
                                "\", an address that is neither http nor https");
    AParams.URL = next;
  }
  // Only 200 counts as success: a 204 or 206 leaves AOk false, yet the response is still returned.
  AOk = response->GetStatusCode() == 200;
  return response;
}

bool TfxHttpRequest::Download(const std::string& AURL, const std::string& AFileName) {
  bool ok = false;
  auto response = Get(AURL, {}, ok);
  if (!ok) return false;
  if (auto* data = dynamic_cast<TfxHttpResponseData*>(response.get())) {
    platform::WriteNewFile(AFileName, data->TakeDocument());
  } else {
    std::istream& in = response->GetDocument();
    platform::WriteNewFile(AFileName, std::string((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>()));
  }
  return true;
}

// The characters a form value never carries unescaped.
bool NeedsEscape(unsigned char c) {
  // Letters, digits, "@" and bytes outside printable ASCII pass as they are: "_" is escaped, while
  // "é" stays its two UTF-8 bytes.
  return c == ' ' || (c >= '!' && c <= '/') || (c >= ':' && c <= '?') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

}  // namespace

std::string UrlScheme(const std::string& AURL) {
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (AURL.empty() || !alpha(AURL[0])) return {};
  for (size_t i = 1; i < AURL.size(); ++i) {
    const char c = AURL[i];
    if (c == ':') return platform::FoldCase(AURL.substr(0, i));
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

bool IsHttpUrl(const std::string& AURL) {
  const std::string scheme = UrlScheme(AURL);
  return scheme == "http" || scheme == "https";
}

std::string ResolveLocation(const std::string& ABase, const std::string& ALocation) {
  if (!UrlScheme(ALocation).empty()) return ALocation;
  CURLU* url = curl_url();
  if (!url) throw std::bad_alloc();
  std::string resolved;
  char* text = nullptr;
  if (curl_url_set(url, CURLUPART_URL, ABase.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, ALocation.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK)
    resolved = text;
  curl_free(text);
  curl_url_cleanup(url);
  return resolved;
}

std::string FindValue(const TfxNameValueList& AList, const std::string& AName) {
  for (const auto& [name, value] : AList)
    if (platform::SameText(name, AName)) return value;
  return {};
}

TfxHttpResponseData::TfxHttpResponseData(int AStatusCode, std::string AStatusText,
                                         TfxNameValueList AHeaders, std::string ACookies,
                                         std::string ABody)
    : FStatusCode(AStatusCode),
      FStatusText(std::move(AStatusText)),
      FHeaders(std::move(AHeaders)),
      FCookies(std::move(ACookies)),
      FDocument(std::move(ABody)) {}

std::shared_ptr<IfxHttpRequest> CreateHttpRequest(std::shared_ptr<IfxHttpLib> ALib) {
  return std::make_shared<TfxHttpRequest>(std::move(ALib));
}

void TfxHttpParams::SetValue(const std::string& AName, const platform::Variant& AValue) {
  // A known name keeps its place and its first spelling, so the order of the query text does not
  // change.
  for (auto& [name, value] : FParams) {
    if (platform::SameText(name, AName)) {
      value = AValue;
      return;
    }
  }
  FParams.emplace_back(AName, AValue);
}

void TfxHttpParams::AddParams(const TfxHttpParams& AOther) {
  // On a name held by both, the value of AOther wins.
  for (const auto& [name, value] : AOther.FParams) SetValue(name, value);
}

// A space becomes %20, not "+", and a literal "+" becomes %2B.
std::string EscapeFormValue(const std::string& AText) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(AText.size() + AText.size() / 4);
  for (unsigned char c : AText) {
    if (!NeedsEscape(c)) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Joins the parameters in the order they were first set: a null value gives the bare name, an
// empty one "name=". With a null a and b = "x y" the text is "a&b=x%20y". Names and dates go in
// without escaping.
std::string TfxHttpParams::QueryText() const {
  std::string text;
  for (const auto& [name, value] : FParams) {
    if (!text.empty()) text += '&';
    text += name;
    if (value.IsNull()) continue;
    text += '=';
    if (value.Type() == platform::VarType::Date)
      text += DateTimeToISOText(value.ToDateTime());
    else
      text += EscapeFormValue(value.IsEmpty() ? std::string() : value.ToString());
  }
  return text;
}

bool ParseSystemProxy(const std::string& AValue, std::string& AHost, std::string& APort) {
  std::string value = Trim(AValue);
  if (const size_t scheme = value.find("://"); scheme != std::string::npos)
    value = value.substr(scheme + 3);
  if (const size_t slash = value.find('/'); slash != std::string::npos) value.resize(slash);
  // Searched from the right, because a password may itself contain "@".
  if (const size_t at = value.rfind('@'); at != std::string::npos) value = value.substr(at + 1);
  if (!value.empty() && value[0] == '[') {
    // A bracketed IPv6 address has colons of its own, so the port is looked for only after "]":
    // "[::1]:8080" gives host "[::1]" and port "8080".
    const size_t close = value.find(']');
    AHost = value.substr(0, close == std::string::npos ? value.size() : close + 1);
    const std::string rest = close == std::string::npos ? "" : value.substr(close + 1);
    APort = Trim(rest.empty() || rest[0] != ':' ? "" : rest.substr(1));
  } else {
    SplitAtChar(value, APort, ':', AHost);
  }
  return !AHost.empty();
}

// The first variable that is set and not empty decides: when http_proxy holds no host, HTTP_PROXY
// is not tried. Locals take the parts so that the caller's values stay as they were when the
// result is false.
bool LookupSystemProxy(std::string& AHost, std::string& APort) {
  for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      std::string host, port;
      if (!ParseSystemProxy(value, host, port)) return false;
      AHost = host;
      APort = port;
      return true;
    }
  }
  return false;
}

std::string ProxyPortOrDefault(const std::string& APort) {
  return Trim(APort).empty() ? "80" : APort;
}

void CurlGlobalInit() {
  static std::once_flag once;
  // call_once lets threads arrive together: one initialises, the others wait until it is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string StallText(int ASeconds) {
  return "Сервер приложений не передаёт данные дольше " + std::to_string(ASeconds) +
         " с (настройка " + StallTimeoutName + ").";
}

// Returns normally for any other stop, a stall included, so the caller still has to look at Stop,
// Code and Error.
void RaiseCurlStop(const TfxCurlResult& AResult, size_t AMaxBody) {
  if (AResult.Stop == TfxCurlStop::TooLarge) RaiseReplyTooLarge(AMaxBody);
  if (AResult.Stop == TfxCurlStop::SessionEnds) throw platform::EAbort(kSessionEndsText);
}

namespace {

// The most memory a reply's announced length reserves before it arrives.
constexpr int64_t kMaxBodyReserve = int64_t{64} << 20;
// libcurl's receive buffer: a 100000-byte part in a few reads, not a dozen.
constexpr long kReceiveBufferSize = 256 * 1024;
// How often a running exchange looks at the signals and the stall watch.
constexpr int kWatchIntervalMs = 100;

// What the callbacks of one exchange fill.
struct TCollector {
  TfxCurlResult& Result;
  size_t MaxBody;
};

// libcurl's write callback: returning anything but the byte count ends the transfer. Body never
// grows beyond MaxBody, so the subtraction cannot wrap; with a limit of 100 and 90 bytes held, 10
// more are taken and 11 are refused.
size_t CollectBody(char* AData, size_t ASize, size_t ACount, void* ACollector) {
  auto& collector = *static_cast<TCollector*>(ACollector);
  const size_t n = ASize * ACount;
  collector.Result.Received += static_cast<int64_t>(n);
  // Refused as it arrives: what lies beyond the limit is never held.
  if (n > collector.MaxBody - collector.Result.Body.size()) {
    collector.Result.Stop = TfxCurlStop::TooLarge;
    return 0;
  }
  collector.Result.Body.append(AData, n);
  return n;
}

// A status line starts a new response (after a redirect, a 100 Continue or
// a proxy's CONNECT reply): only the last one's headers are kept.
size_t CollectHeader(char* AData, size_t ASize, size_t ACount, void* ACollector) {
  auto& collector = *static_cast<TCollector*>(ACollector);
  auto& result = collector.Result;
  result.Received += static_cast<int64_t>(ASize * ACount);
  std::string line(AData, ASize * ACount);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    result.StatusLine = line;
    result.Headers.clear();
    // Reason is what follows the second space: "HTTP/1.1 404 Not Found" has spaces at 8 and 12 and
    // gives "Not Found", while a line without a second space gives "". The npos test keeps npos +
    // 1 from wrapping to 0 and searching from the start.
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    result.Reason = second == std::string::npos ? "" : line.substr(second + 1);
  } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
    result.Headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    // The announced length sizes the body once instead of growing it by
    // copies; a claim beyond kMaxBodyReserve is not believed in advance, and
    // one beyond the limit ends the exchange before any of the body comes.
    const auto& [name, value] = result.Headers.back();
    int64_t length = 0;
    if (platform::SameText(name, "Content-Length") && platform::TryStrToInt64(value, length) &&
        length > 0) {
      if (static_cast<uint64_t>(length) > collector.MaxBody) {
        result.Stop = TfxCurlStop::TooLarge;
        return 0;
      }
      result.Body.reserve(static_cast<size_t>(std::min<int64_t>(length, kMaxBodyReserve)));
    }
  }
  return ASize * ACount;
}

// The system error behind a failed exchange: libcurl's record of it, or the
// errno whose text its message carries.
int FailureErrno(CURL* ACurl, const std::string& AMessage) {
  long osErrno = 0;
  curl_easy_getinfo(ACurl, CURLINFO_OS_ERRNO, &osErrno);
  if (osErrno != 0) return static_cast<int>(osErrno);
  for (int code : {ECONNRESET, ECONNABORTED, ECONNREFUSED, EPIPE})
    if (AMessage.find(std::strerror(code)) != std::string::npos) return code;
  return 0;
}

// Watches an exchange for a stall: the clock starts once the connection
// stands, and starts again whenever kStallProgressBytes more have moved.
class TStallWatch {
 public:
  explicit TStallWatch(int ASeconds) : FLimit(std::chrono::seconds(ASeconds)) {}
  // True when the exchange has stalled; AMoved counts every byte sent and received.
  bool Stalled(CURL* ACurl, int64_t AMoved) {
    // A steady clock, so that setting the system time neither causes nor hides a stall.
    const auto now = std::chrono::steady_clock::now();
    if (!FConnected) {
      // A new connection stands once its connect time is known, a reused one
      // once the request goes out; connecting has no time limit.
      curl_off_t connectTime = 0;
      curl_easy_getinfo(ACurl, CURLINFO_CONNECT_TIME_T, &connectTime);
      if (connectTime <= 0 && AMoved == 0) return false;
      FConnected = true;
      Restart(now, AMoved);
    }
    // Smaller movements add up, because FMoved keeps the count of the last restart: with a
    // threshold of, say, 1000, two steps of 600 bytes restart the clock at the second. A trickle
    // that takes longer than the limit to reach the threshold is a stall.
    if (AMoved - FMoved >= kStallProgressBytes) Restart(now, AMoved);
    return now - FSince >= FLimit;
  }

 private:
  void Restart(std::chrono::steady_clock::time_point ANow, int64_t AMoved) {
    FSince = ANow;
    FMoved = AMoved;
  }
  std::chrono::steady_clock::duration FLimit;
  bool FConnected = false;
  std::chrono::steady_clock::time_point FSince;
  int64_t FMoved = 0;
};

// Drives the exchange until libcurl ends it or a stop applies; its CURLcode.
CURLcode RunTransfer(CURLM* AMulti, CURL* ACurl, int AStallSeconds, TfxCurlResult& AResult) {
  // Each round performs, looks for the end, then for a signal, then for a stall, and only then
  // waits. The end comes first, so an exchange that has finished is kept even if a signal arrived
  // meanwhile.
  TStallWatch watch(AStallSeconds);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(AMulti, &running) != CURLM_OK) return CURLE_FAILED_INIT;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(AMulti, &queued))
      if (message->msg == CURLMSG_DONE && message->easy_handle == ACurl)
        return message->data.result;
    if (running == 0) return CURLE_FAILED_INIT;  // ended without a word: never wait on it
    if (platform::SignalArrived()) {
      AResult.Stop = TfxCurlStop::SessionEnds;
      AResult.Error = kSessionEndsText;
      return CURLE_ABORTED_BY_CALLBACK;
    }
    curl_off_t sent = 0;
    // The callbacks count only what arrives, so sent bytes come from libcurl; otherwise a long
    // upload would pass for a stall.
    curl_easy_getinfo(ACurl, CURLINFO_SIZE_UPLOAD_T, &sent);
    if (watch.Stalled(ACurl, AResult.Received + sent)) {
      AResult.Stop = TfxCurlStop::Stalled;
      AResult.Error = StallText(AStallSeconds);
      return CURLE_OPERATION_TIMEDOUT;
    }
    // Returns early on socket activity, so the interval delays no data; it only bounds how late a
    // signal or stall is noticed.
    if (curl_multi_poll(AMulti, nullptr, 0, kWatchIntervalMs, nullptr) != CURLM_OK)
      return CURLE_FAILED_INIT;
  }
}

}  // namespace

// Runs one exchange on an easy handle the caller has prepared and still owns, as it does the multi
// handle. libcurl's failures are reported in the result, not thrown: Stop for a limit, a stall or
// a signal, Code and Error for the rest. The callbacks and their data are set on each call because
// collector and error live in this frame.
TfxCurlResult CurlPerform(void* ACurl, void* AMulti, size_t AMaxBody, int AStallSeconds) {
  CURL* curl = static_cast<CURL*>(ACurl);
  CURLM* multi = static_cast<CURLM*>(AMulti);
  TfxCurlResult result;
  TCollector collector{result, AMaxBody};
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collector);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  CURLcode code = CURLE_FAILED_INIT;
  // The multi handle holds the connection cache, so passing the same one again lets a later
  // exchange reuse a connection.
  if (curl_multi_add_handle(multi, curl) == CURLM_OK) {
    code = RunTransfer(multi, curl, AStallSeconds, result);
    curl_multi_remove_handle(multi, curl);
  }
  result.Code = code;
  // A text set by RunTransfer for a stall or a signal is kept. After a refused body Error holds
  // libcurl's message, and Stop tells that the limit was the cause.
  if (code != CURLE_OK && result.Error.empty()) {
    result.Error = *error ? error : curl_easy_strerror(code);
    result.Errno = FailureErrno(curl, result.Error);
  }
  // Stays 0 when no response line arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.StatusCode);
  // error ends with this function, so the handle must not keep its address.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  return result;
}
