/*
 * Turns the calls of a request object into exchanges of an HTTP library and prepares the text
 * those exchanges carry. The GET and POST operations, the text and download variants included, end
 * in one Exchange method, which joins the call's own data with the object's settings, asks the
 * library for one reply at a time and follows redirects itself. Success there means a final status
 * of 200 and nothing else. The settings are plain fields read without a lock, so they have to be
 * in place before exchanges run on several threads. The free functions judge and resolve
 * addresses, build form text and read the proxy from the environment.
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

// Fills just what differs from call to call. The proxy, headers, limits and sink keep their
// defaults here and are set by Exchange.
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

// Keeps settings only: an exchange works on its own parameter record, and nothing of a reply is
// stored in the object. The custom headers are the exception to the copying, being lent by
// address, so the list must not change while an exchange runs.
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
  int GetDeadline() override { return FDeadline; }
  void SetDeadline(int ASeconds) override { FDeadline = ASeconds; }

  // The empty bounds make Exchange use kMaxReplySize and the object's own deadline, and the null
  // header list makes it use FCustomHeaders.
  std::shared_ptr<IfxHttpResponse> Get(const std::string& AURL, const std::string& ACookies,
                                       bool& AOk) override {
    return Exchange(Params("GET", AURL, {}, {}, ACookies), nullptr, {}, AOk);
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
                                             const TfxCallBounds& ABounds) override {
    return Exchange(Params("POST", AURL, AData, kOctetStream, ACookies), AHeaders, ABounds, AOk);
  }
  std::shared_ptr<IfxHttpResponse> PostText(const std::string& AURL, const std::string& AData,
                                            const std::string& ACookies, bool& AOk,
                                            const TfxNameValueList* AHeaders,
                                            const TfxCallBounds& ABounds) override {
    return Exchange(Params("POST", AURL, AData, kFormUrlEncoded, ACookies), AHeaders, ABounds, AOk);
  }
  // ACookies is output only: the request is sent without cookies, and the caller's text is
  // replaced by the reply's cookies even when the status is not 200. If the exchange throws, it
  // stays as it was.
  std::string PostForText(const std::string& AURL, const std::string& AData, std::string& ACookies,
                          bool& AOk) override {
    auto response = PostText(AURL, AData, std::string(), AOk, nullptr, {});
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
  // The fields are passed as the outputs directly. This relies on LookupSystemProxy writing them
  // only on success, so a proxy set earlier survives when the environment names none.
  bool UseSystemProxy() override { return LookupSystemProxy(FProxyServer, FProxyPort); }
  IfxHttpLib& Lib() override { return *FLib; }

 private:
  static std::string BodyText(IfxHttpResponse& AResponse) {
    std::istream& in = AResponse.GetDocument();
    // A stream that was read to its end may carry a fail flag, with which seekg does nothing.
    // Clearing the state first lets the body be read from its start again.
    in.clear();
    in.seekg(0);
    return platform::DecodeText(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  std::shared_ptr<IfxHttpResponse> Exchange(TfxHttpRequestParams AParams,
                                            const TfxNameValueList* AHeaders,
                                            const TfxCallBounds& ABounds, bool& AOk);

  std::shared_ptr<IfxHttpLib> FLib;
  std::string FProxyServer, FProxyPort;
  bool FProxyAutoAuth = false;
  std::string FProxyUserName, FProxyPassword;
  // Empty leaves each call its own type; otherwise it wins over the POSTs' constants and is set
  // for GET as well.
  std::string FContentType;
  TfxNameValueList FCustomHeaders;
  int FStallTimeout = DefaultStallTimeoutSeconds;
  int FDeadline = DefaultExchangeTimeoutSeconds * kOtherExchangeFactor;
};

// AParams is a copy, so the redirect loop can rewrite its URL freely. AOk is assigned only on a
// normal return; after an exception it holds what the caller put there.
std::shared_ptr<IfxHttpResponse> TfxHttpRequest::Exchange(TfxHttpRequestParams AParams,
                                                          const TfxNameValueList* AHeaders,
                                                          const TfxCallBounds& ABounds, bool& AOk) {
  AParams.ProxyServer = FProxyServer;
  AParams.ProxyPort = FProxyPort;
  AParams.ProxyAutoAuth = FProxyAutoAuth;
  AParams.ProxyUserName = FProxyUserName;
  AParams.ProxyPassword = FProxyPassword;
  // The call's list replaces the object's, they are not merged: a list that is given but empty
  // sends none of FCustomHeaders.
  AParams.CustomHeaders = AHeaders ? AHeaders : &FCustomHeaders;
  // A zero limit stands for the default and not for "no body", just as a deadline of zero or less
  // below falls back to FDeadline.
  AParams.MaxReplySize = ABounds.MaxReply == 0 ? kMaxReplySize : ABounds.MaxReply;
  AParams.StallTimeout = FStallTimeout;
  AParams.Deadline = ABounds.Deadline > 0 ? ABounds.Deadline : FDeadline;
  AParams.BodySink = ABounds.Sink;
  AParams.Total = ABounds.Total;
  if (!FContentType.empty()) AParams.ContentType = FContentType;
  if (!IsHttpUrl(AParams.URL))
    throw platform::Exception("HTTP: the address \"" + AParams.URL +
                              "\" is neither http nor https");
  std::shared_ptr<IfxHttpResponse> response;
  // Every pass sends the same record with only the URL changed, so a redirected POST stays a POST
  // with its body, and the time and size limits count for each request, not for the whole chain.
  // Only 301 and 302 are followed; another 3xx status ends the loop and gives AOk false.
  for (int i = 0; i < kMaxRequests; ++i) {
    response = FLib->DoRequest(AParams);
    const int status = response->GetStatusCode();
    if (status != 301 && status != 302) break;
    if (i + 1 == kMaxRequests) break;  // the fifth redirect comes back as it is
    // The body and headers go only where plain HTTP(S) leads.
    const std::string location = Trim(FindValue(response->GetHeaders(), "Location"));
    // The base is the address of the latest hop, not of the first request, because AParams.URL
    // moves along with each redirect.
    const std::string next = ResolveLocation(AParams.URL, location);
    // A Location that could not be resolved comes back as "", which has no scheme, so it ends here
    // too.
    if (!IsHttpUrl(next))
      throw platform::Exception("HTTP: redirect to \"" + location +
                                "\", an address that is neither http nor https");
    AParams.URL = next;
  }
  AOk = response->GetStatusCode() == 200;
  return response;
}

// The file is written only after a 200 reply, so another status or a failed exchange leaves an
// existing file of that name alone.
bool TfxHttpRequest::Download(const std::string& AURL, const std::string& AFileName) {
  bool ok = false;
  auto response = Get(AURL, {}, ok);
  if (!ok) return false;
  // A reply held in memory gives up its body by move, which spares a second copy of a large
  // download. Other response types are read through their stream.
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
  // The ranges follow the ASCII punctuation blocks between digits and letters. '@' lies between
  // '?' and 'A' in neither range, so it stays as it is, and so do the bytes of non-ASCII UTF-8
  // text.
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

// An absolute address is returned unchecked, whatever its scheme; the caller has to test the
// result with IsHttpUrl, as Exchange does.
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
  // The text belongs to libcurl and has been copied by now; after a failed step it is still null,
  // which curl_free accepts.
  curl_free(text);
  curl_url_cleanup(url);
  return resolved;
}

// An entry with an empty value and a missing entry look the same to the caller.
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

// A match changes only the value: the entry keeps its place and the spelling it was first given.
// Setting "Id" to 1 and then "ID" to 2 leaves one entry, "Id" with 2.
void TfxHttpParams::SetValue(const std::string& AName, const platform::Variant& AValue) {
  for (auto& [name, value] : FParams) {
    if (platform::SameText(name, AName)) {
      value = AValue;
      return;
    }
  }
  FParams.emplace_back(AName, AValue);
}

void TfxHttpParams::AddParams(const TfxHttpParams& AOther) {
  for (const auto& [name, value] : AOther.FParams) SetValue(name, value);
}

std::string EscapeFormValue(const std::string& AText) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // An escape adds two bytes, so this leaves room for about one in eight characters: 100 bytes
  // reserve 125, enough for 12 escapes. Beyond that the string simply grows.
  out.reserve(AText.size() + AText.size() / 4);
  for (unsigned char c : AText) {
    if (!NeedsEscape(c)) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    // The high four bits come first: '&' is 0x26 and becomes "%26". A space becomes "%20" and not
    // '+', and a literal '+' or '%' is escaped as well, so the result decodes in one way only.
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Null and empty differ on the wire: a = 1, b null and c empty give "a=1&b&c=". Names are written
// as they stand, without escaping.
std::string TfxHttpParams::QueryText() const {
  std::string text;
  for (const auto& [name, value] : FParams) {
    if (!text.empty()) text += '&';
    text += name;
    if (value.IsNull()) continue;
    text += '=';
    // A date goes round EscapeFormValue, which would turn any '-' or ':' in it into "%2D" or
    // "%3A".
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
  if (const size_t at = value.rfind('@'); at != std::string::npos) value = value.substr(at + 1);
  // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:3128" gives the host "[::1]", brackets kept, and the port "3128". Without a closing
  // bracket the whole text is the host and the port is empty.
  if (!value.empty() && value[0] == '[') {
    const size_t close = value.find(']');
    AHost = value.substr(0, close == std::string::npos ? value.size() : close + 1);
    const std::string rest = close == std::string::npos ? "" : value.substr(close + 1);
    APort = Trim(rest.empty() || rest[0] != ':' ? "" : rest.substr(1));
  } else {
    SplitAtChar(value, APort, ':', AHost);
  }
  return !AHost.empty();
}

// The first variable that is not empty decides: if its value holds no host, the other one is not
// tried. Parsing into locals keeps the caller's values untouched unless the result is true.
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

// RunTransfer stores this as the exchange's error, and CurlFailureText passes it on as it is, so
// it has to read as a complete message.
std::string StallText(int ASeconds) {
  return "Сервер приложений не передаёт данные дольше " + std::to_string(ASeconds) +
         " с (настройка " + StallTimeoutName + ").";
}
