// What the two HTTP libraries over libcurl share: one bounded exchange on an
// easy handle (a body limit, the stall time-out, a deadline, the end of the
// user's session), and the kinds of failure it can end with, each told to the
// user in a Russian sentence before libcurl's own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "wire/HTTPClient.h"

// Why an exchange was stopped before libcurl ended it.
enum class TfxCurlStop {
  None,         // it ran to its end (or failed by itself)
  TooLarge,     // the body (or its announced length) went beyond the limit
  Stalled,      // too little moved for the stall time-out
  Deadline,     // it took longer than its deadline
  SessionEnds,  // the user's session ends (platform::SignalArrived)
  SinkFailed,   // the body's sink refused it (SinkError)
};

// What one libcurl exchange produced.
struct TfxCurlResult {
  int Code = 0;  // the CURLcode; 0 for success
  TfxCurlStop Stop = TfxCurlStop::None;
  int64_t Received = 0;    // header and body bytes received
  std::string Error;       // libcurl's message for a failure (ours for a stop)
  int Errno = 0;           // the system error behind a failure, 0 when none
  long VerifyResult = 0;   // OpenSSL's verdict on the server's certificate (X509_V_OK: 0)
  long StatusCode = 0;     // HTTP status of the final response
  std::string StatusLine;  // "HTTP/1.1 200 OK"
  std::string Reason;      // "OK"
  TfxNameValueList Headers;
  std::string Body;              // empty when a sink took it
  std::exception_ptr SinkError;  // what the sink failed with
};

// Runs one exchange on a configured libcurl easy handle (CURL*) through the
// multi handle (CURLM*) that keeps its connections, collecting the last
// response's status line, headers and body: at most AMaxBody bytes of body
// (grown by pieces, never holding it twice; a 200 reply's body goes to ASink
// instead when one is given), stopped when less than
// kStallProgressBytes moved for AStallSeconds once connected, when it has
// taken ADeadlineSeconds once connected, when it has taken ATotalSeconds
// from its start, connecting included (0: no such bound), or when the user's
// session ends (checked every tenth of a second). Never fails: the outcome
// is in the result.
TfxCurlResult CurlPerform(void* ACurl, void* AMulti, size_t AMaxBody, int AStallSeconds,
                          int ADeadlineSeconds, IfxBodySink* ASink, int ATotalSeconds = 0);

// Raises what an exchange stopped for a too large body, the session's end or
// its sink's failure ends in (RaiseReplyTooLarge with AMaxBody,
// platform::EAbort with kSessionEndsText, what the sink failed with);
// nothing for the other outcomes.
void RaiseCurlStop(const TfxCurlResult& AResult, size_t AMaxBody);

// The kind of a failed exchange (Code not 0, no RaiseCurlStop outcome).
TfxFailure CurlFailureKind(const TfxCurlResult& AResult);

// The message of a failed exchange: the Russian sentence of its kind (the
// check a certificate failed named; AProxy: the exchange went through a
// proxy), a carriage return and libcurl's message. A stall or a deadline,
// whose own message is Russian already, is that message alone.
std::string CurlFailureText(const TfxCurlResult& AResult, bool AProxy);

// The proxy port to connect to: the given one, or "80" (the HTTP port) when
// it is empty.
std::string ProxyPortOrDefault(const std::string& APort);

// Initialises libcurl once per process; any thread.
void CurlGlobalInit();
