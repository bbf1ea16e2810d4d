#include "wire/HTTPLib_Indy.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/NStringUtils.h"
#include "platform/Presenter.h"
#include "platform/TextFold.h"
#include "platform/Variant.h"
#include "wire/HTTPCurl.h"

namespace {

constexpr int kMaxChainDepth = 5;

// The TLS settings a connection is made with.
struct TTlsSettings {
  std::string UserCertFile;
  std::string UserCertPassFile;  // the private key file; "" : the key is in UserCertFile
  std::string UserCertPass;      // a secret: never logged
  std::string CACertFile;
};

// One pooled HTTP client with its own keep-alive connection.
class TfxHttpConnection {
 public:
  explicit TfxHttpConnection(TTlsSettings ASettings) : FTls(std::move(ASettings)) { Connect(); }
  ~TfxHttpConnection() { Release(); }
  TfxHttpConnection(const TfxHttpConnection&) = delete;
  TfxHttpConnection& operator=(const TfxHttpConnection&) = delete;

  // Busy while an exchange runs on it; read and written under the pool lock.
  bool RequestState = false;

  // One exchange; fails as the library does, after disconnecting.
  std::shared_ptr<IfxHttpResponse> Perform(const TfxHttpRequestParams& AParams);

 private:
  void Connect();
  void Disconnect();
  void Release();
  void SetProxy(const TfxHttpRequestParams& AParams);
  curl_slist* MakeHeaders(const TfxHttpRequestParams& AParams) const;
  void SetUpTls();
  std::string ReceivedCookies(const std::string& ASent);
  static CURLcode SetUpSslContext(CURL*, void* ASslCtx, void* AThis);
  static int KeyPassword(char* ABuffer, int ASize, int, void* AThis);

  CURL* FHttp = nullptr;
  CURLM* FMulti = nullptr;         // keeps the client's keep-alive connection
  bool FTlsReady = false;          // the TLS handler is set on the client
  bool FAskedPass = false;         // the key password came from the user
  bool FProxyAccepted = false;     // a request went through the proxy on this client
  bool FPromptedThisLoad = false;  // asked during the current key load
  TTlsSettings FTls;
};

void TfxHttpConnection::Connect() {
  CurlGlobalInit();
  FHttp = curl_easy_init();
  FMulti = curl_multi_init();
  if (!FHttp || !FMulti) {
    Release();
    throw platform::Exception("HTTP (INDY): cannot create an HTTP client");
  }
  curl_easy_setopt(FHttp, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(FHttp, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(FHttp, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(FHttp, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(FHttp, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(FHttp, CURLOPT_COOKIEFILE, "");  // a cookie store of its own
  curl_easy_setopt(FHttp, CURLOPT_EXPECT_100_TIMEOUT_MS, 250L);
  FTlsReady = false;
  FProxyAccepted = false;
}

void TfxHttpConnection::Release() {
  curl_easy_cleanup(FHttp);
  if (FMulti) curl_multi_cleanup(FMulti);  // closes the connection it keeps
  FHttp = nullptr;
  FMulti = nullptr;
}

void TfxHttpConnection::Disconnect() {
  Release();
  Connect();
}

void TfxHttpConnection::SetProxy(const TfxHttpRequestParams& AParams) {
  // An empty host means no proxy at all (the environment's included).
  curl_easy_setopt(FHttp, CURLOPT_PROXY, AParams.ProxyServer.c_str());
  if (AParams.ProxyServer.empty()) return;
  // A port that is no number is 80, and so is an empty one (the HTTP port,
  // never libcurl's SOCKS habit of 1080).
  int32_t port = 0;
  if (!platform::TryStrToInt(ProxyPortOrDefault(AParams.ProxyPort), port)) port = 80;
  curl_easy_setopt(FHttp, CURLOPT_PROXYPORT, static_cast<long>(port));
  if (AParams.ProxyAutoAuth) {
    // Answer a challenge with the schemes that need no stored password;
    // Basic credentials are never sent unasked.
    curl_easy_setopt(FHttp, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE);
    curl_easy_setopt(FHttp, CURLOPT_PROXYUSERNAME, "");
    curl_easy_setopt(FHttp, CURLOPT_PROXYPASSWORD, "");
  } else {
    curl_easy_setopt(FHttp, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(FHttp, CURLOPT_PROXYUSERNAME, AParams.ProxyUserName.c_str());
    curl_easy_setopt(FHttp, CURLOPT_PROXYPASSWORD, AParams.ProxyPassword.c_str());
  }
}

curl_slist* TfxHttpConnection::MakeHeaders(const TfxHttpRequestParams& AParams) const {
  curl_slist* list = curl_slist_append(nullptr, "Accept: */*");
  // Through a proxy the body waits for its go-ahead: a proxy that refuses
  // the request (407) closes the connection without reading the body, and
  // the reset that unread bytes cause would swallow its answer.
  // Once the proxy has let one request through, bodies go at once.
  const bool wait = !AParams.ProxyServer.empty() && !FProxyAccepted;
  list = curl_slist_append(list, wait ? "Expect: 100-continue" : "Expect:");
  // "Content-Type:" alone keeps libcurl from sending a default one.
  list = curl_slist_append(list, ("Content-Type: " + AParams.ContentType).c_str());
  if (AParams.CustomHeaders)
    for (const auto& [name, value] : *AParams.CustomHeaders)
      list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  return list;
}

int TfxHttpConnection::KeyPassword(char* ABuffer, int ASize, int, void* AThis) {
  auto& self = *static_cast<TfxHttpConnection*>(AThis);
  if (self.FTls.UserCertPass.empty()) {
    if (self.FPromptedThisLoad) return -1;  // the user cancelled during this load
    self.FPromptedThisLoad = true;
    std::string answer;
    if (!platform::Presenter().InputBox(kKeyPasswordCaption, kKeyPasswordPrompt, answer, true))
      return -1;
    self.FTls.UserCertPass = answer;  // kept for this connection's later handshakes
    self.FAskedPass = true;
  }
  const int length = static_cast<int>(std::min<size_t>(self.FTls.UserCertPass.size(), ASize));
  // OpenSSL takes the pass phrase by its length, without a terminating NUL.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(ABuffer, self.FTls.UserCertPass.data(), length);
  return length;
}

CURLcode TfxHttpConnection::SetUpSslContext(CURL*, void* ASslCtx, void* AThis) {
  auto& self = *static_cast<TfxHttpConnection*>(AThis);
  SSL_CTX* ctx = static_cast<SSL_CTX*>(ASslCtx);
  SSL_CTX_set_verify_depth(ctx, kMaxChainDepth);
  if (self.FTls.UserCertFile.empty()) return CURLE_OK;
  const std::string& keyFile =
      self.FTls.UserCertPassFile.empty() ? self.FTls.UserCertFile : self.FTls.UserCertPassFile;
  self.FPromptedThisLoad = false;
  SSL_CTX_set_default_passwd_cb(ctx, KeyPassword);
  SSL_CTX_set_default_passwd_cb_userdata(ctx, AThis);
  const bool loaded =
      SSL_CTX_use_certificate_chain_file(ctx, self.FTls.UserCertFile.c_str()) == 1 &&
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_check_private_key(ctx) == 1;
  SSL_CTX_set_default_passwd_cb(ctx, nullptr);
  if (loaded) return CURLE_OK;
  // A wrong answer is not kept: the next handshake asks again.
  if (self.FAskedPass) self.FTls.UserCertPass.clear();
  return CURLE_SSL_CERTPROBLEM;
}

void TfxHttpConnection::SetUpTls() {
  curl_easy_setopt(FHttp, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_2) | CURL_SSLVERSION_MAX_TLSv1_2);
  curl_easy_setopt(FHttp, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(FHttp, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!FTls.CACertFile.empty()) curl_easy_setopt(FHttp, CURLOPT_CAINFO, FTls.CACertFile.c_str());
  curl_easy_setopt(FHttp, CURLOPT_SSL_CTX_FUNCTION, SetUpSslContext);
  curl_easy_setopt(FHttp, CURLOPT_SSL_CTX_DATA, this);
  FTlsReady = true;
}

// The cookie store's cookies as name=value items, after the ones sent.
std::string TfxHttpConnection::ReceivedCookies(const std::string& ASent) {
  std::string cookies = ASent;
  curl_slist* list = nullptr;
  curl_easy_getinfo(FHttp, CURLINFO_COOKIELIST, &list);
  for (curl_slist* item = list; item; item = item->next) {
    // Netscape format: domain, tailmatch, path, secure, expires, name, value.
    std::vector<std::string> fields;
    std::string line = item->data;
    for (size_t start = 0, tab;; start = tab + 1) {
      tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) break;
    }
    if (fields.size() >= 7) AppendWithSeparator(cookies, fields[5] + "=" + fields[6], "; ");
  }
  curl_slist_free_all(list);
  return cookies;
}

// "a=1;b=2" as sent in a Cookie header: "a=1; b=2".
std::string CookieHeader(const std::string& ACookies) {
  std::string header;
  size_t start = 0;
  while (start <= ACookies.size()) {
    size_t end = ACookies.find(';', start);
    if (end == std::string::npos) end = ACookies.size();
    AppendWithSeparator(header, Trim(ACookies.substr(start, end - start)), "; ");
    start = end + 1;
  }
  return header;
}

std::shared_ptr<IfxHttpResponse> TfxHttpConnection::Perform(const TfxHttpRequestParams& AParams) {
  if (AParams.Method != "POST" && AParams.Method != "GET")
    throw platform::Exception("HTTP (INDY): invalid request method \"" + AParams.Method + "\"");
  if (AParams.Method == "GET" && !AParams.URLData.empty())
    throw platform::Exception("not impemented");
  SetProxy(AParams);
  curl_slist* headers = MakeHeaders(AParams);
  curl_easy_setopt(FHttp, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(FHttp, CURLOPT_COOKIELIST, "ALL");
  const std::string cookies = CookieHeader(AParams.Cookies);
  curl_easy_setopt(FHttp, CURLOPT_COOKIE, cookies.empty() ? nullptr : cookies.c_str());
  if (!FTlsReady && AParams.URL.size() >= 6 &&
      platform::SameText(AParams.URL.substr(0, 6), "https:"))
    SetUpTls();
  curl_easy_setopt(FHttp, CURLOPT_URL, AParams.URL.c_str());
  if (AParams.Method == "POST") {
    curl_easy_setopt(FHttp, CURLOPT_POST, 1L);
    curl_easy_setopt(FHttp, CURLOPT_POSTFIELDS, AParams.URLData.data());
    curl_easy_setopt(FHttp, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(AParams.URLData.size()));
  } else {
    curl_easy_setopt(FHttp, CURLOPT_HTTPGET, 1L);
  }
  TfxCurlResult result = CurlPerform(FHttp, FMulti, AParams.MaxReplySize, AParams.StallTimeout,
                                     AParams.Deadline, AParams.BodySink, AParams.Total);
  curl_easy_setopt(FHttp, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  if (result.Code != CURLE_OK) {
    Disconnect();
    RaiseCurlStop(result, AParams.MaxReplySize);
    const TfxFailure kind = CurlFailureKind(result);
    // A stall or a deadline is a connection that timed out.
    throw EHttpSocketError(CurlFailureText(result, !AParams.ProxyServer.empty()),
                           kind == TfxFailure::TimedOut ? ETIMEDOUT : result.Errno, kind);
  }
  if (result.StatusCode >= 400) {
    Disconnect();
    throw EHttpProtocolError(result.StatusLine, static_cast<int>(result.StatusCode));
  }
  FProxyAccepted = !AParams.ProxyServer.empty();
  return std::make_shared<TfxHttpResponseData>(static_cast<int>(result.StatusCode),
                                               result.StatusLine, std::move(result.Headers),
                                               ReceivedCookies(cookies), std::move(result.Body));
}

class TfxHttpLib : public IfxHttpLib {
 public:
  std::shared_ptr<IfxHttpResponse> DoRequest(const TfxHttpRequestParams& AParams) override;
  bool SameError(const std::exception& AError, int ACode) override;
  void SSLConfigure(const std::string& AUserCertFile, const std::string& AUserCertPassFile,
                    const std::string& AUserCertPass, const std::string& ACACertFile) override {
    FTls = {AUserCertFile, AUserCertPassFile, AUserCertPass, ACACertFile};
  }

 private:
  TfxHttpConnection& Acquire();
  void Release(TfxHttpConnection& AConnection);
  // Takes the connection out of the pool and frees it.
  void Drop(TfxHttpConnection& AConnection);

  std::mutex FLock;  // guards FConnections and each connection's RequestState
  std::vector<std::unique_ptr<TfxHttpConnection>> FConnections;
  TTlsSettings FTls;
};

TfxHttpConnection& TfxHttpLib::Acquire() {
  std::lock_guard<std::mutex> lock(FLock);
  for (auto it = FConnections.rbegin(); it != FConnections.rend(); ++it) {
    if (!(*it)->RequestState) {
      (*it)->RequestState = true;
      return **it;
    }
  }
  FConnections.push_back(std::make_unique<TfxHttpConnection>(FTls));
  FConnections.back()->RequestState = true;
  return *FConnections.back();
}

void TfxHttpLib::Release(TfxHttpConnection& AConnection) {
  std::lock_guard<std::mutex> lock(FLock);
  AConnection.RequestState = false;
}

std::shared_ptr<IfxHttpResponse> TfxHttpLib::DoRequest(const TfxHttpRequestParams& AParams) {
  TfxHttpConnection& connection = Acquire();
  try {
    auto response = connection.Perform(AParams);
    Release(connection);
    return response;
  } catch (const std::exception& e) {
    // A connection the server refused, reset or let time out leaves the
    // pool: the next exchange takes one that stands (or a new one when all
    // are busy) instead of opening one more where a standing one is free.
    if (SameError(e, kHttpErrorNoConnection))
      Drop(connection);
    else
      Release(connection);
    throw;
  } catch (...) {
    Release(connection);
    throw;
  }
}

void TfxHttpLib::Drop(TfxHttpConnection& AConnection) {
  std::unique_ptr<TfxHttpConnection> dropped;  // freed outside the lock
  std::lock_guard<std::mutex> lock(FLock);
  for (auto it = FConnections.begin(); it != FConnections.end(); ++it)
    if (it->get() == &AConnection) {
      dropped = std::move(*it);
      FConnections.erase(it);
      return;
    }
}

bool TfxHttpLib::SameError(const std::exception& AError, int ACode) {
  if (ACode != kHttpErrorNoConnection) return false;
  const auto* error = dynamic_cast<const EHttpSocketError*>(&AError);
  if (!error) return false;
  // A server that closes the connection before or in the middle of its reply
  // is as gone as one that resets it (what a server process that dies does).
  if (error->Kind == TfxFailure::ConnectionLost || error->Kind == TfxFailure::TimedOut) return true;
  if (error->Kind != TfxFailure::Other && error->Kind != TfxFailure::NoConnection) return false;
  return error->Errno == ECONNABORTED || error->Errno == ECONNRESET ||
         error->Errno == ECONNREFUSED || error->Errno == ETIMEDOUT;
}

}  // namespace

std::shared_ptr<IfxHttpLib> CreateIndyHttpLib() { return std::make_shared<TfxHttpLib>(); }
