// The HTTP transport of a session: every operation is one HTTP POST to the
// configured address, naming the server operation ("method") and the session
// ("sessionid"); task documents go out as UTF-8 text, replies come back as
// UTF-8 text, either direction possibly packed with the "gzipv2" framing.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/IniFile.h"
#include "wire/HTTPClient.h"
#include "wire/NServerIntf.h"

// The message that starts the error of an unreachable server (code E_ABORT).
inline constexpr char kNoServerConnectionMsg[] = "Нет соединения с сервером приложений.";

// The HTTP transport. Its operations may run on several threads at once: each
// call carries its own "method" and "sessionid" (per-call header lists), and
// the pooled library gives concurrent calls their own connections. Failures:
// ENError E_ABORT for an unreachable server (a stalled exchange, one past its
// deadline and a connection closed before the reply was whole among them),
// ENError naming the limit for a reply beyond the reply limit (on the wire or
// unpacked), EAbort when the user's session ends, Exception with the status
// text for a status other than 200, the library's and the unpacker's errors.
class TfxHTTPConnection : public INServerConnection, public INServerReplyLimit {
 public:
  // Builds the transport from section [HTTP] of AIni, or from the client
  // parameter list when AIni is null (then fails as GetClientIniParam), with
  // the stall time-out of the setting StallTimeout (fails as
  // ParseStallTimeoutSeconds) and the deadline of ExchangeTimeout (fails as
  // ParseExchangeTimeoutSeconds). Not owned: AIni is only read during the call.
  explicit TfxHTTPConnection(const platform::TMemIniFile* AIni = nullptr);

  // "HTTP".
  std::string GetConnectionMode() override { return "HTTP"; }
  // Does nothing.
  void Connect(const std::string&, bool) override {}
  // Sets the session identifier to 0.
  void Disconnect() override { FSessionID = 0; }
  // Keeps the identifier for the following requests.
  void SetSessionID(int64_t ASessionID) override { FSessionID = ASessionID; }
  // Does nothing.
  void PrepareLogout() override {}
  // ACompress: binary call with the packed task; else form call with "task".
  std::string ProcessJob(const std::string& ATask, bool ACompress) override;
  // The integer after the first job_id=" of the reply; fails with
  // "XMLPr.ExtractVal:\rXML format error!" or EConvertError.
  int32_t StartJob(const std::string& ATask) override;
  // True when the integer after the first ok=" of the reply is above 0;
  // fails as StartJob.
  bool CancelJob(int32_t AJob_ID) override;
  // The reply text as a variant.
  platform::Variant GetJobStatus(int32_t AJob_ID) override;
  // The reply text.
  std::string FetchJob(int32_t AJob_ID) override;
  // The reply text as a variant.
  platform::Variant GetMetadata(const std::string& AProviderName) override;

  // The reply limit of the calls from now on (0: kMaxReplySize).
  void SetReplyLimit(size_t ABytes) override;
  // The reply limit in force.
  size_t GetReplyLimit() override { return FReplyLimit.load(); }
  // The kind of the replies of the calls from now on: a file part's exchange
  // may take ExchangeTimeout seconds once connected, any other
  // kOtherExchangeFactor times as long.
  void SetReplyKind(TNServerReplyKind AKind) override { FReplyKind = AKind; }
  // The kind in force.
  TNServerReplyKind GetReplyKind() override { return FReplyKind.load(); }
  // The deadline in seconds of the calls from now on.
  int Deadline() const;
  // The seconds the whole exchange may take, connecting included, for the
  // reply kind in force (0: no such bound).
  int TotalBound() const;

  // Applies the proxy settings (texts as in the settings file) to the
  // request object. Called while the transport is built; not thread-safe.
  void SetProxy(const std::string& AEnable, const std::string& AServer, const std::string& APort,
                const std::string& AAuthentication, const std::string& AUser,
                const std::string& APassword);
  // One binary call: "method" and "sessionid" headers, octet-stream body;
  // returns the unpacked reply bytes.
  std::string PostBinary(const std::string& AName, const std::string& ABody);
  // One form call: method, sessionid, then AFields; returns the unpacked reply.
  std::string PostForm(const std::string& AName, const TfxHttpParams& AFields);
  // Rethrows AError, replaced by the E_ABORT ENError when the library classes
  // it as an unreachable server (901).
  [[noreturn]] void CheckConnectionError(std::exception_ptr AError);
  // The request object (owned by the transport), for inspection.
  IfxHttpRequest& HTTP() { return *FHTTP; }
  // The address every request is posted to.
  const std::string& URL() const { return FURL; }

 private:
  std::shared_ptr<IfxHttpRequest> FHTTP;
  std::string FURL;
  std::atomic<int64_t> FSessionID{0};
  std::atomic<size_t> FReplyLimit{kMaxReplySize};
  std::atomic<TNServerReplyKind> FReplyKind{TNServerReplyKind::Other};
  int FExchangeTimeout = DefaultExchangeTimeoutSeconds;  // of a file part, in seconds
};
