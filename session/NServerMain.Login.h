// The texts a login sends: the password's form and the work date. The login
// and logout members of TNServer are declared with the class
// (session/NServerMain.h) and defined in NServerMain.Login.cpp.
#pragma once

#include <string>

#include "platform/DateTime.h"

// "ver3:" and the MD5 digest, 32 upper-case hex digits, of the password's
// bytes in the system ANSI code page: the form the server receives.
std::string PasswordDigest(const std::string& APassword);

// The work date as the login's CURDATE: DateTimeToISOText ("YYYY-MM-DD",
// with "T" and the time when the time of day is not midnight; the time alone
// when the date part is zero); "" for zero.
std::string CurDateText(platform::TDateTime AWorkDate);
