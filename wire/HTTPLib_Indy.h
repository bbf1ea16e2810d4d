// The pooled HTTP library: a lock-protected pool of keep-alive connections
// (a new one only when every pooled connection is busy), HTTP/1.1, proxies
// with Basic or automatic authentication, and TLS 1.2 with a client
// certificate whose key password may be asked of the user.
#pragma once

#include <memory>

#include "wire/HTTPClient.h"

// Caption and prompt of the input box that asks for the client key's password.
inline constexpr char kKeyPasswordCaption[] = "Запрос пароля на использование ключа";
inline constexpr char kKeyPasswordPrompt[] = "Пароль для защиты ключа";

// A new library with an empty pool. Its DoRequest may run on several threads
// at once, each exchange on its own pooled connection; it fails with
// EHttpSocketError (transport, TLS), EHttpProtocolError (status 400 or more)
// and Exception (bad method), and as IfxHttpLib says for a reply beyond its
// limit, a stall, its deadline and the end of the session. SameError(e, 901)
// is true for an EHttpSocketError of a refused, reset, aborted or timed-out
// connection (a stall and a deadline are ones) and of one the server closed
// before or in the middle of its reply.
std::shared_ptr<IfxHttpLib> CreateIndyHttpLib();
