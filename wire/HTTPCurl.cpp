#include "wire/HTTPCurl.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "common/NStringUtils.h"
#include "platform/SignalWatch.h"
#include "platform/TextFold.h"
#include "platform/Variant.h"
#include "wire/PieceBuffer.h"

std::string ProxyPortOrDefault(const std::string& APort) {
  return Trim(APort).empty() ? "80" : APort;
}

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void RaiseCurlStop(const TfxCurlResult& AResult, size_t AMaxBody) {
  if (AResult.Stop == TfxCurlStop::SinkFailed) std::rethrow_exception(AResult.SinkError);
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
  TPieceBuffer Body;  // grows by pieces: a refused body is never held twice
  IfxBodySink* Sink;  // takes a 200 reply's body instead; may be null
  size_t BodyBytes;   // of the current response, on the wire
  long Status;        // of the current response
};

size_t CollectBody(char* AData, size_t ASize, size_t ACount, void* ACollector) {
  auto& collector = *static_cast<TCollector*>(ACollector);
  const size_t n = ASize * ACount;
  collector.Result.Received += static_cast<int64_t>(n);
  // Refused as it arrives: what lies beyond the limit is never held.
  if (n > collector.MaxBody - collector.BodyBytes) {
    collector.Result.Stop = TfxCurlStop::TooLarge;
    return 0;
  }
  collector.BodyBytes += n;
  if (!collector.Sink || collector.Status != 200) {
    collector.Body.Append(AData, n);
    return n;
  }
  try {
    collector.Sink->Write(AData, n);
  } catch (...) {  // never through libcurl: the exchange fails with it afterwards
    collector.Result.SinkError = std::current_exception();
    collector.Result.Stop = TfxCurlStop::SinkFailed;
    return 0;
  }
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
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    result.Reason = second == std::string::npos ? "" : line.substr(second + 1);
    collector.Status =
        std::strtol(line.c_str() + (first == std::string::npos ? 0 : first), nullptr, 10);
  } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
    result.Headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    // The announced length sizes the body's first piece, which is then the
    // body itself; a claim beyond kMaxBodyReserve is not believed in
    // advance, and one beyond the limit ends the exchange before any of the
    // body comes.
    const auto& [name, value] = result.Headers.back();
    int64_t length = 0;
    if (platform::SameText(name, "Content-Length") && platform::TryStrToInt64(value, length) &&
        length > 0) {
      if (static_cast<uint64_t>(length) > collector.MaxBody) {
        result.Stop = TfxCurlStop::TooLarge;
        return 0;
      }
      const size_t first = static_cast<size_t>(std::min<int64_t>(length, kMaxBodyReserve));
      if (collector.Sink && collector.Status == 200)
        collector.Sink->Announce(first);
      else if (collector.Body.Size() == 0)
        collector.Body = TPieceBuffer(first, collector.MaxBody);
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

// Watches an exchange for a stall and for its deadlines: the stall's and the
// deadline's clocks start once the connection stands, the stall clock again
// whenever kStallProgressBytes more have moved, the deadline's never; the
// whole exchange's clock (when it has a bound) at its start.
class TStallWatch {
 public:
  TStallWatch(int AStallSeconds, int ADeadlineSeconds, int ATotalSeconds)
      : FLimit(std::chrono::seconds(AStallSeconds)),
        FDeadline(std::chrono::seconds(ADeadlineSeconds)),
        FTotal(std::chrono::seconds(ATotalSeconds)),
        FStart(std::chrono::steady_clock::now()) {}
  // Whether the exchange has stalled or run out of time; AMoved counts every
  // byte sent and received.
  TfxCurlStop Check(CURL* ACurl, int64_t AMoved) {
    const auto now = std::chrono::steady_clock::now();
    if (FTotal.count() > 0 && now - FStart >= FTotal) return TfxCurlStop::Deadline;
    if (!FConnected) {
      // A new connection stands once its connect time is known, a reused one
      // once the request goes out; connecting has no time limit.
      curl_off_t connectTime = 0;
      curl_easy_getinfo(ACurl, CURLINFO_CONNECT_TIME_T, &connectTime);
      if (connectTime <= 0 && AMoved == 0) return TfxCurlStop::None;
      FConnected = true;
      FConnectedAt = now;
      Restart(now, AMoved);
    }
    if (now - FConnectedAt >= FDeadline) return TfxCurlStop::Deadline;
    if (AMoved - FMoved >= kStallProgressBytes) Restart(now, AMoved);
    return now - FSince >= FLimit ? TfxCurlStop::Stalled : TfxCurlStop::None;
  }

  // Whether the whole exchange has run out of its time.
  bool PastTotal() const {
    return FTotal.count() > 0 && std::chrono::steady_clock::now() - FStart >= FTotal;
  }

 private:
  void Restart(std::chrono::steady_clock::time_point ANow, int64_t AMoved) {
    FSince = ANow;
    FMoved = AMoved;
  }
  std::chrono::steady_clock::duration FLimit, FDeadline, FTotal;
  std::chrono::steady_clock::time_point FStart;
  bool FConnected = false;
  std::chrono::steady_clock::time_point FConnectedAt, FSince;
  int64_t FMoved = 0;
};

// The bounds of one exchange.
struct TBounds {
  int StallSeconds;
  int DeadlineSeconds;
  int TotalSeconds;  // 0: none
};

// The message of an exchange that took longer than its whole bound of ASeconds.
std::string TotalText(int ASeconds) {
  return "Сервер приложений не ответил за " + std::to_string(ASeconds) + " с.";
}

// Drives the exchange until libcurl ends it or a stop applies; its CURLcode.
CURLcode RunTransfer(CURLM* AMulti, CURL* ACurl, TBounds ABounds, TfxCurlResult& AResult) {
  TStallWatch watch(ABounds.StallSeconds, ABounds.DeadlineSeconds, ABounds.TotalSeconds);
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
    curl_easy_getinfo(ACurl, CURLINFO_SIZE_UPLOAD_T, &sent);
    const TfxCurlStop stop = watch.Check(ACurl, AResult.Received + sent);
    if (stop != TfxCurlStop::None) {
      AResult.Stop = stop;
      AResult.Error = stop == TfxCurlStop::Stalled ? StallText(ABounds.StallSeconds)
                      : ABounds.TotalSeconds > 0 && watch.PastTotal()
                          ? TotalText(ABounds.TotalSeconds)
                          : DeadlineText(ABounds.DeadlineSeconds);
      return CURLE_OPERATION_TIMEDOUT;
    }
    if (curl_multi_poll(AMulti, nullptr, 0, kWatchIntervalMs, nullptr) != CURLM_OK)
      return CURLE_FAILED_INIT;
  }
}

// A TLS alert by which the server refused the connection: libcurl names
// OpenSSL's reason ("... alert unknown ca", "... alert certificate required").
bool IsTlsAlert(const std::string& AMessage) {
  return AMessage.find(" alert ") != std::string::npos;
}

// An alert that refuses the certificate we gave, or asks for one.
bool RefusesOurCertificate(const std::string& AMessage) {
  for (const char* reason : {"alert bad certificate", "alert unknown ca", "alert certificate",
                             "alert handshake failure", "alert access denied"})
    if (AMessage.find(reason) != std::string::npos) return true;
  return false;
}

// The check the server's certificate failed: OpenSSL's verdict on its
// chain, or, with the chain good, libcurl's check of the host name.
std::string FailedServerCheck(long AVerifyResult, const std::string& AMessage) {
  switch (AVerifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
      return "сертификат сервера выдан центром сертификации, которому нет доверия "
             "(настройка CACertificate).";
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "срок действия сертификата сервера истёк или ещё не начался.";
    case X509_V_ERR_CERT_REVOKED:
      return "сертификат сервера отозван.";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      break;
    default:
      // libcurl checks the host itself ("... does not match target host name").
      if (AMessage.find("host name") == std::string::npos)
        return "сертификат сервера не прошёл проверку.";
  }
  return "сертификат сервера выдан не для того имени или адреса, по которому к нему "
         "обращаются.";
}

}  // namespace

TfxFailure CurlFailureKind(const TfxCurlResult& AResult) {
  if (AResult.Stop == TfxCurlStop::Stalled || AResult.Stop == TfxCurlStop::Deadline)
    return TfxFailure::TimedOut;
  switch (AResult.Code) {
    case CURLE_COULDNT_CONNECT:
      return TfxFailure::NoConnection;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TfxFailure::NameNotFound;
    case CURLE_OPERATION_TIMEDOUT:
      return TfxFailure::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
      return TfxFailure::ServerCertificate;
    case CURLE_SSL_CERTPROBLEM:
      return TfxFailure::ClientCertificate;
    case CURLE_SSL_CONNECT_ERROR:
      if (RefusesOurCertificate(AResult.Error)) return TfxFailure::ClientCertificate;
      // A connection reset in the middle of the handshake is lost, not refused.
      if (AResult.Errno == ECONNRESET || AResult.Errno == ECONNABORTED || AResult.Errno == EPIPE)
        return TfxFailure::ConnectionLost;
      return TfxFailure::Secure;
    case CURLE_SSL_CACERT_BADFILE:
      return TfxFailure::Secure;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // A server that refuses us over TLS 1.3 says so once the handshake is
      // over, in what libcurl reads as a failed receive.
      if (IsTlsAlert(AResult.Error))
        return RefusesOurCertificate(AResult.Error) ? TfxFailure::ClientCertificate
                                                    : TfxFailure::Secure;
      return TfxFailure::ConnectionLost;
    default:
      return TfxFailure::Other;
  }
}

std::string CurlFailureText(const TfxCurlResult& AResult, bool AProxy) {
  if (AResult.Stop == TfxCurlStop::Stalled || AResult.Stop == TfxCurlStop::Deadline)
    return AResult.Error;
  std::string sentence;
  switch (CurlFailureKind(AResult)) {
    case TfxFailure::NoConnection:
      if (AResult.Errno == ECONNREFUSED)
        sentence = AProxy ? "Прокси-сервер не принимает соединения (не запущен или указан не тот "
                            "порт)."
                          : "Сервер приложений не принимает соединения (не запущен или указан не "
                            "тот порт).";
      else
        sentence =
            AProxy ? "Прокси-сервер недоступен по сети." : "Сервер приложений недоступен по сети.";
      break;
    case TfxFailure::NameNotFound:
      sentence = AResult.Code == CURLE_COULDNT_RESOLVE_PROXY
                     ? "Не удалось найти прокси-сервер по его имени."
                     : "Не удалось найти сервер приложений по его имени.";
      break;
    case TfxFailure::ConnectionLost:
      sentence = AResult.Code == CURLE_GOT_NOTHING
                     ? "Сервер приложений закрыл соединение, не ответив на запрос."
                     : "Соединение с сервером приложений оборвалось до конца ответа.";
      break;
    case TfxFailure::TimedOut:
      sentence = "Сервер приложений не ответил вовремя.";
      break;
    case TfxFailure::ServerCertificate:
      sentence = "Соединение с сервером приложений по SSL отклонено: " +
                 FailedServerCheck(AResult.VerifyResult, AResult.Error);
      break;
    case TfxFailure::ClientCertificate:
      sentence = AResult.Code == CURLE_SSL_CERTPROBLEM
                     ? "Не удалось загрузить сертификат или закрытый ключ клиента "
                       "(настройки ClientCertificate, ClientPrivateKey)."
                     : "Соединение с сервером приложений по SSL отклонено: сервер не принял "
                       "сертификат клиента.";
      break;
    case TfxFailure::Secure:
      sentence = AResult.Code == CURLE_SSL_CACERT_BADFILE
                     ? "Не удалось прочитать файл доверенных центров сертификации "
                       "(настройка CACertificate)."
                     : "Не удалось установить соединение с сервером приложений по SSL.";
      break;
    case TfxFailure::Other:
      sentence = "Ошибка обмена с сервером приложений.";
      break;
  }
  return sentence + "\r" + AResult.Error;
}

TfxCurlResult CurlPerform(void* ACurl, void* AMulti, size_t AMaxBody, int AStallSeconds,
                          int ADeadlineSeconds, IfxBodySink* ASink, int ATotalSeconds) {
  CURL* curl = static_cast<CURL*>(ACurl);
  CURLM* multi = static_cast<CURLM*>(AMulti);
  TfxCurlResult result;
  TCollector collector{result, AMaxBody, TPieceBuffer(0, AMaxBody), ASink, 0, 0};
  if (ASink) ASink->Restart();
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &collector);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  CURLcode code = CURLE_FAILED_INIT;
  if (curl_multi_add_handle(multi, curl) == CURLM_OK) {
    code = RunTransfer(multi, curl, {AStallSeconds, ADeadlineSeconds, ATotalSeconds}, result);
    curl_multi_remove_handle(multi, curl);
  }
  result.Code = code;
  if (code != CURLE_OK && result.Error.empty()) {
    result.Error = *error ? error : curl_easy_strerror(code);
    result.Errno = FailureErrno(curl, result.Error);
  }
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result.VerifyResult);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.StatusCode);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // What failed keeps nothing of its body.
  if (code == CURLE_OK) result.Body = collector.Body.Take();
  return result;
}
