// The HTTP request layer between the HTTP transport of the session and an
// HTTP library: the request object (proxy settings, content type, custom
// headers; GET, POST and download following redirects), the library
// interface with its two implementations (HTTPLib_Indy, HTTPLib_WinHttp),
// the form parameter list and the system proxy lookup.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Variant.h"
#include "wire/ClientIniParams.h"
#include "wire/NServerIntf.h"

// A name=value list: custom request headers, response headers.
using TfxNameValueList = std::vector<std::pair<std::string, std::string>>;

// The value of the first entry whose name matches in any case; "" if none.
std::string FindValue(const TfxNameValueList& AList, const std::string& AName);

// The scheme of an address in lower case ("http"); "" when the text does not
// begin with one (a relative address).
std::string UrlScheme(const std::string& AURL);

// True for an http or https address: the only ones requests go to and
// redirects are followed to.
bool IsHttpUrl(const std::string& AURL);

// The address a redirect's Location leads to from the request's address
// ABase: an absolute one as it stands, a relative one resolved against ABase
// (path, "../", "//host", "?query"). "" when it cannot be resolved.
std::string ResolveLocation(const std::string& ABase, const std::string& ALocation);

// The error class of a server that cannot be reached (refused, reset, aborted).
inline constexpr int kHttpErrorNoConnection = 901;

// The kinds of transport failure an exchange may end with.
enum class TfxFailure {
  Other,              // anything else
  NoConnection,       // no connection could be made (refused, unreachable)
  NameNotFound,       // the name of the server (or of the proxy) did not resolve
  ConnectionLost,     // the connection closed or broke before the reply was whole
  TimedOut,           // a stall, the deadline, or the library's own time limit
  ServerCertificate,  // the server's certificate failed a check
  ClientCertificate,  // our certificate or key cannot be used, or the server refused it
  Secure              // the TLS handshake failed otherwise
};

// A transport-level failure of an HTTP library: the message (a Russian
// sentence for its kind, then the library's own words), the operating
// system's error number when one caused it (0 otherwise) and its kind.
class EHttpSocketError : public platform::Exception {
 public:
  EHttpSocketError(std::string AMessage, int AErrno, TfxFailure AKind = TfxFailure::Other)
      : Exception(std::move(AMessage)), Errno(AErrno), Kind(AKind) {}
  int Errno;
  TfxFailure Kind;
};

// An HTTP status of 400 or more that the library raises; Message is the status line.
class EHttpProtocolError : public platform::Exception {
 public:
  EHttpProtocolError(std::string AStatusLine, int ACode)
      : Exception(std::move(AStatusLine)), ErrorCode(ACode) {}
  int ErrorCode;
};

// Less than this many bytes moving (sent or received) in the stall time-out
// counts as a stall: a peer that trickles a byte now and then is as stuck as
// one that sends nothing.
inline constexpr int64_t kStallProgressBytes = 1024;

// The message of an exchange in which less than kStallProgressBytes moved
// for ASeconds, naming the setting that bounds it.
std::string StallText(int ASeconds);

// The message of an exchange stopped because the user's session ends.
inline constexpr char kSessionEndsText[] =
    "Обмен с сервером приложений прерван: сеанс пользователя завершается.";

// Takes the body of a 200 reply as it arrives, instead of the response
// holding it: a transport that unpacks its replies as they come never holds
// them packed. Called on the exchange's thread.
class IfxBodySink {
 public:
  virtual ~IfxBodySink() = default;
  // A new exchange begins: what was taken before is dropped.
  virtual void Restart() = 0;
  // The reply announces ABytes of body (its Content-Length), before any of it.
  virtual void Announce(size_t ABytes) = 0;
  // The next bytes of the body; an exception ends the exchange and is what
  // the exchange fails with.
  virtual void Write(const char* AData, size_t ASize) = 0;
};

// What bounds one POST and where its reply goes.
struct TfxCallBounds {
  size_t MaxReply = kMaxReplySize;  // most body bytes taken in, on the wire
  int Deadline = 0;                 // seconds once connected; 0: the object's GetDeadline
  IfxBodySink* Sink = nullptr;      // takes a 200 reply's body (borrowed); null: the response
  int Total = 0;                    // seconds from the start, connecting included; 0: none
};

// Everything one exchange needs.
struct TfxHttpRequestParams {
  std::string Method;                               // "GET" or "POST"
  std::string URL;                                  // target address
  std::string URLData;                              // request body bytes (empty for GET)
  std::string ContentType;                          // Content-Type; "" sends none
  std::string Cookies;                              // "name=value" items separated by ";"
  const TfxNameValueList* CustomHeaders = nullptr;  // borrowed; null: none
  std::string ProxyServer;                          // "" : no proxy for this exchange
  std::string ProxyPort;
  bool ProxyAutoAuth = false;
  std::string ProxyUserName;
  std::string ProxyPassword;                      // a secret: never logged
  size_t MaxReplySize = kMaxReplySize;            // most body bytes taken in
  int StallTimeout = DefaultStallTimeoutSeconds;  // seconds of a stall that end it
  // Seconds the exchange may take once connected, however steadily it moves.
  int Deadline = DefaultExchangeTimeoutSeconds * kOtherExchangeFactor;
  IfxBodySink* BodySink = nullptr;  // takes a 200 reply's body; null: the response holds it
  // Seconds the whole exchange may take, connecting included; 0: no such bound.
  int Total = 0;
};

// The reply of one exchange. Released by its last user; thread-confined.
class IfxHttpResponse {
 public:
  static constexpr char IID[] = "{51A95A78-9589-4CDF-9C1B-49E4278106FB}";
  virtual ~IfxHttpResponse() = default;
  // The body as a readable stream, owned by the response.
  virtual std::istream& GetDocument() = 0;
  // The response headers; names match in any case (see FindValue).
  virtual const TfxNameValueList& GetHeaders() = 0;
  // The cookies as "name=value" items joined with "; ".
  virtual std::string GetCookies() = 0;
  // The final HTTP status code.
  virtual int GetStatusCode() = 0;
  // The status text as the library gives it.
  virtual std::string GetStatusText() = 0;
};

// A response held in memory; what both libraries return.
class TfxHttpResponseData : public IfxHttpResponse {
 public:
  // Takes the parts of a received response; the body becomes its document.
  TfxHttpResponseData(int AStatusCode, std::string AStatusText, TfxNameValueList AHeaders,
                      std::string ACookies, std::string ABody);
  std::istream& GetDocument() override { return FDocument; }
  const TfxNameValueList& GetHeaders() override { return FHeaders; }
  std::string GetCookies() override { return FCookies; }
  int GetStatusCode() override { return FStatusCode; }
  std::string GetStatusText() override { return FStatusText; }
  // Moves the body out without copying it; the document is empty afterwards.
  std::string TakeDocument() { return std::move(FDocument).str(); }

 private:
  int FStatusCode;
  std::string FStatusText;
  TfxNameValueList FHeaders;
  std::string FCookies;
  std::istringstream FDocument;
};

// An HTTP library. DoRequest may be called from several threads at once.
// Every exchange is bounded: a body beyond MaxReplySize is refused as it
// arrives (RaiseReplyTooLarge), less than kStallProgressBytes moving for
// StallTimeout seconds once connected, or the exchange taking longer than
// Deadline seconds once connected, fails it as an unreachable server
// (SameError 901), and the end of the user's session (platform::SignalArrived)
// stops it within a tenth of a second with platform::EAbort(kSessionEndsText).
class IfxHttpLib {
 public:
  static constexpr char IID[] = "{38FF56D7-D712-4426-81FD-6908DBF26F27}";
  virtual ~IfxHttpLib() = default;
  // One exchange without following redirects; fails with the library's errors.
  virtual std::shared_ptr<IfxHttpResponse> DoRequest(const TfxHttpRequestParams& AParams) = 0;
  // True when AError belongs to the class ACode (only kHttpErrorNoConnection exists).
  virtual bool SameError(const std::exception& AError, int ACode) = 0;
  // TLS settings for the connections made from then on; not thread-safe.
  virtual void SSLConfigure(const std::string& AUserCertFile, const std::string& AUserCertPassFile,
                            const std::string& AUserCertPass, const std::string& ACACertFile) = 0;
};

// The request object over one library. Its settings are written once, before
// concurrent use; the exchanges themselves may run on several threads.
class IfxHttpRequest {
 public:
  static constexpr char IID[] = "{16F6EA72-475D-4870-9463-39D5ED896A04}";
  virtual ~IfxHttpRequest() = default;
  // Proxy host; "" : no proxy for the exchanges.
  virtual std::string GetProxyServer() = 0;
  // Sets the proxy host; call before concurrent use.
  virtual void SetProxyServer(const std::string& AValue) = 0;
  // Proxy port as text ("" : the library's default).
  virtual std::string GetProxyPort() = 0;
  // Sets the proxy port; call before concurrent use.
  virtual void SetProxyPort(const std::string& AValue) = 0;
  // True: the library answers the proxy's challenge itself, no Basic credentials.
  virtual bool GetProxyAutoAuth() = 0;
  // Sets automatic proxy authentication; call before concurrent use.
  virtual void SetProxyAutoAuth(bool AValue) = 0;
  // User name for manual proxy authentication.
  virtual std::string GetProxyUserName() = 0;
  // Sets the user name; call before concurrent use.
  virtual void SetProxyUserName(const std::string& AValue) = 0;
  // Password for manual proxy authentication (a secret: never log it).
  virtual std::string GetProxyPassword() = 0;
  // Sets the password; call before concurrent use.
  virtual void SetProxyPassword(const std::string& AValue) = 0;
  // When not empty it replaces the content type of every exchange.
  virtual std::string GetContentType() = 0;
  // Sets that content type; call before concurrent use.
  virtual void SetContentType(const std::string& AValue) = 0;
  // The owned header list, for the caller to fill (not thread-safe).
  virtual TfxNameValueList& GetCustomHeaders() = 0;
  // Seconds an exchange may go with less than kStallProgressBytes moving
  // once connected; DefaultStallTimeoutSeconds for a new object.
  virtual int GetStallTimeout() = 0;
  // Sets that time-out (at least 1); call before concurrent use.
  virtual void SetStallTimeout(int ASeconds) = 0;
  // Seconds an exchange may take once connected, however steadily its bytes
  // move (the POSTs may give their own); DefaultExchangeTimeoutSeconds *
  // kOtherExchangeFactor for a new object.
  virtual int GetDeadline() = 0;
  // Sets that deadline (at least 1); call before concurrent use.
  virtual void SetDeadline(int ASeconds) = 0;
  // GET; AOk is true when the final status is 200. Fails with the library's
  // errors, and with Exception for an address, or a redirect to one, that is
  // neither http nor https (a relative Location is resolved first).
  virtual std::shared_ptr<IfxHttpResponse> Get(const std::string& AURL, const std::string& ACookies,
                                               bool& AOk) = 0;
  // As above; on success the body decoded as text (platform::DecodeText), else "".
  virtual std::string GetText(const std::string& AURL, const std::string& ACookies, bool& AOk) = 0;
  // As above without cookies.
  virtual std::string GetText(const std::string& AURL, bool& AOk) = 0;
  // GET; on success the body is written to AFileName (made anew, see
  // platform::WriteNewFile; fails with EOSError). False for another status.
  virtual bool Download(const std::string& AURL, const std::string& AFileName) = 0;
  // POST of bytes as "application/octet-stream". AHeaders, when given, is
  // sent instead of the object's custom headers (per-call headers); ABounds
  // bound the reply (a body beyond MaxReply bytes fails as
  // RaiseReplyTooLarge) and the exchange's time, and may send a 200 reply's
  // body to a sink (the response's document is then empty). The other
  // operations take in at most kMaxReplySize.
  virtual std::shared_ptr<IfxHttpResponse> PostBytes(const std::string& AURL,
                                                     const std::string& AData,
                                                     const std::string& ACookies, bool& AOk,
                                                     const TfxNameValueList* AHeaders = nullptr,
                                                     const TfxCallBounds& ABounds = {}) = 0;
  // POST of UTF-8 form text as "application/x-www-form-urlencoded;charset=utf-8".
  virtual std::shared_ptr<IfxHttpResponse> PostText(const std::string& AURL,
                                                    const std::string& AData,
                                                    const std::string& ACookies, bool& AOk,
                                                    const TfxNameValueList* AHeaders = nullptr,
                                                    const TfxCallBounds& ABounds = {}) = 0;
  // As PostText; on success the body as text and the response cookies.
  virtual std::string PostForText(const std::string& AURL, const std::string& AData,
                                  std::string& ACookies, bool& AOk) = 0;
  // As above without the cookies: on success the body as text, else "".
  virtual std::string PostForText(const std::string& AURL, const std::string& AData, bool& AOk) = 0;
  // Asks the library whether the error belongs to the class ACode.
  virtual bool SameError(const std::exception& AError, int ACode) = 0;
  // Takes proxy host and port from the system proxy; true when one was found.
  virtual bool UseSystemProxy() = 0;
  // The library (for SSLConfigure).
  virtual IfxHttpLib& Lib() = 0;
};

// Creates a request object over the library it then owns alone.
std::shared_ptr<IfxHttpRequest> CreateHttpRequest(std::shared_ptr<IfxHttpLib> ALib);

// A form parameter list; names unique in any case, order kept.
class TfxHttpParams {
 public:
  // Removes every entry.
  void Clear() { FParams.clear(); }
  // Replaces the value of the entry of that name (any case) or appends one.
  void SetValue(const std::string& AName, const platform::Variant& AValue);
  // Sets every entry of the other list, in its order.
  void AddParams(const TfxHttpParams& AOther);
  // The entries joined with "&": name, then "=" and the escaped value (date-
  // times as wire text, unescaped); a null value writes the name alone.
  std::string QueryText() const;
  // Number of entries.
  size_t Count() const { return FParams.size(); }

 private:
  std::vector<std::pair<std::string, platform::Variant>> FParams;
};

// Escapes the characters space ! " # $ % & ' ( ) * + , - . / : ; < = > ? [ \ ]
// ^ _ ` { | } ~ as "%XX"; everything else, non-ASCII bytes included, stays.
std::string EscapeFormValue(const std::string& AText);

// Splits a system proxy setting into host and port: "[::1]:3128",
// "host:port" or "host" (empty port); a "scheme://" prefix, user
// information and a path are dropped. True when a host is there.
bool ParseSystemProxy(const std::string& AValue, std::string& AHost, std::string& APort);

// The user's system proxy: the environment's http_proxy (or HTTP_PROXY) read
// with ParseSystemProxy. False when none is set. Never fails.
bool LookupSystemProxy(std::string& AHost, std::string& APort);
