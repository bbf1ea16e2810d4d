// The per-exchange HTTP library: a new client for every exchange, sent with
// "Accept-Encoding: identity", no time limits for connecting (the stall
// time-out once connected) and no automatic redirects; a
// fixed proxy when one is set; the client certificate from its location.
#pragma once

#include <memory>

#include "wire/HTTPClient.h"

// The error code of a server that cannot be reached.
inline constexpr int kWinHttpCannotConnect = static_cast<int>(0x80072EFDu);

// A new library. DoRequest may run on several threads at once; it fails with
// platform::EOleException whose message ends with "\rError code: " and the
// code in signed decimal (a stall or a deadline with the time-out code
// 0x80072EE2), and as IfxHttpLib says for a reply beyond its limit and the
// end of the session. SameError(e, 901) is true for the codes
// kWinHttpCannotConnect, of a time-out and of a connection closed or broken
// before the reply was whole (0x80072EFE). SSLConfigure keeps only the certificate location: a
// PEM file holding the client certificate and its unencrypted key.
std::shared_ptr<IfxHttpLib> CreateWinHttpLib();

struct TfxCurlResult;

// The error code of a failed libcurl exchange: cannot connect, name not
// resolved, time-out (a stall and a deadline among them), secure failure
// (certificates, TLS), connection error (closed or broken before the reply
// was whole), internal error for the rest.
int WinHttpErrorCode(const TfxCurlResult& AResult);
