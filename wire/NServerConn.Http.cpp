/*
 * Turns each server operation into one HTTP POST and hands back the reply's text, unpacked. An
 * operation goes through PostForm, or through PostBinary when its task is packed; both stream the
 * body into a TReplySink and let TakeReply produce the content. Exchange failures pass through
 * CheckConnectionError, which separates an unreachable server from other errors. The session
 * identifier, reply limit and reply kind are atomics read as a call is made, so they must be set
 * before the call they are meant for.
 */
#include "wire/NServerConn.Http.h"

#include <iterator>
#include <memory>

#include "common/NStringUtils.h"
#include "common/NXMLUtils.h"
#include "contract/AppServerContract.h"
#include "errors/NError.h"
#include "platform/TextFold.h"
#include "wire/ClientIniParams.h"
#include "wire/CompressionUtils.h"
#include "wire/HTTPLib_Indy.h"
#include "wire/HTTPLib_WinHttp.h"

namespace AC = AppServerContract;

namespace {

// The item's value in a small reply: the integer after name="..." .
int32_t ReplyItem(const std::string& AReply, const std::string& AName) {
  // The search text includes the opening quote, so for job_id="17" the integer is taken from
  // between the quotes: 17.
  return ExtractIntVal(AReply, AName + "=\"", "\"");
}

// A reply's body as it arrives, unpacked as it comes (TPayloadReader): the
// packed bytes are never held, and content beyond the limit, plain or
// unpacked, is refused as it arrives (RaiseReplyTooLarge).
class TReplySink : public IfxBodySink {
 public:
  // Restart makes the first reader, so Write and Finish have one even if no length is ever
  // announced; a later Restart drops what was taken so far.
  explicit TReplySink(size_t ALimit) : FLimit(ALimit) { Restart(); }
  void Restart() override { FReader = std::make_unique<TPayloadReader>(FLimit); }
  // The announced length sizes the content's first piece: a plain reply is
  // then that piece itself.
  void Announce(size_t ABytes) override {
    // Replaces the reader, so this has to come before the first Write of a body; content already
    // taken would be lost.
    FReader = std::make_unique<TPayloadReader>(FLimit, ABytes);
  }
  void Write(const char* AData, size_t ASize) override {
    try {
      FReader->Write(AData, ASize);
    } catch (const EZSizeLimitError&) {
      RaiseReplyTooLarge(FLimit);
    }
  }
  // The content; fails as UnpackPayload.
  std::string Finish() {
    // The limit can also be exceeded here, when the reader completes the content, hence the same
    // translation of the error as in Write.
    try {
      return FReader->Finish();
    } catch (const EZSizeLimitError&) {
      RaiseReplyTooLarge(FLimit);
    }
  }

 private:
  const size_t FLimit;
  std::unique_ptr<TPayloadReader> FReader;
};

// The reply of a call: what the sink took, unless the library gave the body
// to its response instead.
std::string TakeReply(const std::shared_ptr<IfxHttpResponse>& AResponse, bool AOk,
                      TReplySink& ASink, size_t ALimit) {
  if (!AOk) throw platform::Exception(AResponse->GetStatusText());
  std::string body = ASink.Finish();
  // A library that gave the body to its response instead: handed on as it
  // is, without a copy, a packed one unpacked to no more than the limit.
  std::string held;
  if (auto* data = dynamic_cast<TfxHttpResponseData*>(AResponse.get())) {
    held = data->TakeDocument();
  } else {
    std::istream& in = AResponse->GetDocument();
    held.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Nothing in the response means that the sink took the body or that the reply was empty; the
  // sink's content is right in both cases.
  if (held.empty()) return body;
  try {
    // These bytes never passed through the sink, so the limit has to be applied again while
    // unpacking in place.
    UnpackPayload(held, ALimit);
  } catch (const EZSizeLimitError&) {
    RaiseReplyTooLarge(ALimit);
  }
  return held;
}

}  // namespace

TfxHTTPConnection::TfxHTTPConnection(const platform::TMemIniFile* AIni) {
  const auto setting = [AIni](const char* AKey) {
    return AIni ? Trim(AIni->ReadString("HTTP", AKey)) : GetClientIniParam(AKey);
  };
  // Any other value, an empty one included, selects the Indy library.
  const bool winHttp = platform::SameText(setting("HttpLib"), "WINHTTP");
  // The request object must exist before SetProxy and the settings below, which all act on it.
  FHTTP = CreateHttpRequest(winHttp ? CreateWinHttpLib() : CreateIndyHttpLib());
  FURL = setting("URL");
  SetProxy(setting("ProxyEnable"), setting("ProxyServer"), setting("ProxyPort"),
           setting("ProxyAuthentication"), setting("ProxyUser"), setting("ProxyPassword"));
  FHTTP->Lib().SSLConfigure(setting("ClientCertificate"), setting("ClientPrivateKey"),
                            setting("ClientPrivateKeyPass"), setting("CACertificate"));
  FHTTP->SetStallTimeout(ParseStallTimeoutSeconds(setting(StallTimeoutName)));
  FExchangeTimeout = ParseExchangeTimeoutSeconds(setting(ExchangeTimeoutName));
  // The request's general deadline; PostBinary and PostForm pass their own, chosen by reply kind.
  FHTTP->SetDeadline(FExchangeTimeout * kOtherExchangeFactor);
}

int TfxHTTPConnection::Deadline() const {
  switch (FReplyKind.load()) {
    case TNServerReplyKind::FilePart:
      return FExchangeTimeout;
    case TNServerReplyKind::Logout:
      return kLogoutSeconds;
    default:
      return FExchangeTimeout * kOtherExchangeFactor;
  }
}

// A logout is bounded with connecting included, so a server that cannot be reached holds up the
// end of a session no longer than kLogoutSeconds.
int TfxHTTPConnection::TotalBound() const {
  return FReplyKind.load() == TNServerReplyKind::Logout ? kLogoutSeconds : 0;
}

void TfxHTTPConnection::SetReplyLimit(size_t ABytes) {
  // Calls already running keep the limit they read at their start.
  FReplyLimit = ABytes == 0 ? kMaxReplySize : ABytes;
}

void TfxHTTPConnection::SetProxy(const std::string& AEnable, const std::string& AServer,
                                 const std::string& APort, const std::string& AAuthentication,
                                 const std::string& AUser, const std::string& APassword) {
  // An explicit TRUE, or an empty switch with a server named, turns the proxy on. So "" with a
  // server goes on, "FALSE" with a server returns, and "TRUE" without one uses the system proxy.
  if (!platform::SameText(AEnable, "TRUE") && !(AEnable.empty() && !AServer.empty())) return;
  if (!AServer.empty()) {
    FHTTP->SetProxyServer(AServer);
    FHTTP->SetProxyPort(APort);
  } else {
    FHTTP->UseSystemProxy();  // sets host and port when the user has one
  }
  // A value other than these leaves the request's proxy authentication as it was.
  if (AAuthentication.empty() || platform::SameText(AAuthentication, "AUTO")) {
    FHTTP->SetProxyAutoAuth(true);
  } else if (platform::SameText(AAuthentication, "TRUE") ||
             platform::SameText(AAuthentication, "MANUAL")) {
    FHTTP->SetProxyAutoAuth(false);
    FHTTP->SetProxyUserName(AUser);
    FHTTP->SetProxyPassword(APassword);
  }
}

std::string TfxHTTPConnection::PostBinary(const std::string& AName, const std::string& ABody) {
  // Headers of this call alone: concurrent calls never share them.
  const TfxNameValueList headers = {{AC::kMethodField, AName},
                                    {AC::kSessionIdField, std::to_string(FSessionID.load())}};
  // Read once, so that the sink, the request and TakeReply apply the same limit even if
  // SetReplyLimit runs meanwhile.
  const size_t limit = FReplyLimit.load();
  TReplySink sink(limit);
  std::shared_ptr<IfxHttpResponse> response;
  bool ok = false;
  try {
    response =
        FHTTP->PostBytes(FURL, ABody, "", ok, &headers, {limit, Deadline(), &sink, TotalBound()});
    // Thrown inside the try so that CheckConnectionError judges a failed status too.
    if (!ok) throw platform::Exception(response->GetStatusText());
  } catch (...) {
    // Does not return, so response is set whenever TakeReply is reached.
    CheckConnectionError(std::current_exception());
  }
  return TakeReply(response, ok, sink, limit);
}

std::string TfxHTTPConnection::PostForm(const std::string& AName, const TfxHttpParams& AFields) {
  TfxHttpParams params;
  params.SetValue(AC::kMethodField, AName);
  params.SetValue(AC::kSessionIdField, FSessionID.load());
  params.AddParams(AFields);
  // Empty because the method and session travel among the form fields here, not as headers as in
  // PostBinary.
  const TfxNameValueList none;
  const size_t limit = FReplyLimit.load();
  TReplySink sink(limit);
  std::shared_ptr<IfxHttpResponse> response;
  bool ok = false;
  try {
    response = FHTTP->PostText(FURL, params.QueryText(), "", ok, &none,
                               {limit, Deadline(), &sink, TotalBound()});
    if (!ok) throw platform::Exception(response->GetStatusText());
  } catch (...) {
    CheckConnectionError(std::current_exception());
  }
  return TakeReply(response, ok, sink, limit);
}

void TfxHTTPConnection::CheckConnectionError(std::exception_ptr AError) {
  try {
    std::rethrow_exception(std::move(AError));
  } catch (const std::exception& e) {
    if (FHTTP->SameError(e, kHttpErrorNoConnection))
      throw ENError(std::string(kNoServerConnectionMsg) + "\r\r" + e.what(), E_ABORT);
    // A bare throw keeps the original exception's type, which callers may tell apart; throwing e
    // would cut it down to std::exception.
    throw;
  }
}

std::string TfxHTTPConnection::ProcessJob(const std::string& ATask, bool ACompress) {
  if (ACompress) {
    // PackPayload works in place, so it needs a copy of the constant task.
    std::string body = ATask;
    PackPayload(body);
    return PostBinary(AC::kProcessJobMethod, body);
  }
  TfxHttpParams fields;
  fields.SetValue(AC::kTaskField, ATask);
  return PostForm(AC::kProcessJobMethod, fields);
}

int32_t TfxHTTPConnection::StartJob(const std::string& ATask) {
  TfxHttpParams fields;
  fields.SetValue(AC::kTaskField, ATask);
  return ReplyItem(PostForm(AC::kStartJobMethod, fields), AC::kJobIdItem);
}

bool TfxHTTPConnection::CancelJob(int32_t AJob_ID) {
  TfxHttpParams fields;
  fields.SetValue(AC::kJobIdField, AJob_ID);
  // ok="1" gives true, ok="0" false; a reply without the item raises an error rather than giving
  // false.
  return ReplyItem(PostForm(AC::kCancelJobMethod, fields), AC::kCancelOkItem) > 0;
}

platform::Variant TfxHTTPConnection::GetJobStatus(int32_t AJob_ID) {
  TfxHttpParams fields;
  fields.SetValue(AC::kJobIdField, AJob_ID);
  // A text here, where the CORBA transport gives an array of six values: code reading the status
  // must accept both forms.
  return platform::Variant(PostForm(AC::kGetJobStatusMethod, fields));
}

std::string TfxHTTPConnection::FetchJob(int32_t AJob_ID) {
  TfxHttpParams fields;
  fields.SetValue(AC::kJobIdField, AJob_ID);
  // The reply limit and kind in force at this moment govern the fetch, so a file part's kind must
  // be set beforehand to get its shorter deadline.
  return PostForm(AC::kFetchJobMethod, fields);
}

platform::Variant TfxHTTPConnection::GetMetadata(const std::string& AProviderName) {
  TfxHttpParams fields;
  fields.SetValue(AC::kProviderNameField, AProviderName);
  // Also a text, unlike the CORBA transport's array of three arrays.
  return platform::Variant(PostForm(AC::kGetMetadataMethod, fields));
}
