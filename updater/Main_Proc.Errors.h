// The top-level error box and the text of an error for the user.
#pragma once

#include <exception>
#include <string>

// The text of an error for the user: the composed message of an ENError,
// otherwise the error's message.
std::string ErrorTextOf(std::exception_ptr error);

// The top-level error handler: every error but the silent abort (EAbort) is
// shown in an error box with the application's title; the message of an
// ENError is its composed text.
void ShowException(const std::exception_ptr& error);
