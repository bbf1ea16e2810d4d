// The session provider of the reference application server: logins checked
// against the user table of the settings (password form "ver3:" + MD5),
// certificate logins by serial number, the check of open sessions, logout,
// and the table of open sessions that later tasks must name.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <random>
#include <string>

#include "outside/appserver/AppServerConfig.h"

class TAppSessions {
 public:
  TAppSessions();
  // The reply to a SESSIONPROVIDER or PUBLIC task; an "error:" reply for a
  // refused login, an unknown action or session. Thread-safe.
  std::string Handle(const pugi::xml_node& ARoot, const TAppConfig& AConfig);
  // True while the session is open. With ALow32 ASessionID holds only the
  // low 32 bits of the identifier (all a CORBA call carries), which no two
  // open sessions share. Thread-safe.
  bool IsOpen(int64_t ASessionID, bool ALow32 = false);

 private:
  std::string CheckSessionsCount(const pugi::xml_node& ARoot, const TAppConfig& AConfig);
  std::string Login(const pugi::xml_node& ARoot, const TAppConfig& AConfig);
  std::string CertLogin(const pugi::xml_node& ARoot, const TAppConfig& AConfig);
  std::string Logout(const pugi::xml_node& ARoot);
  // Opens a session for the login (folded), closing the login's others
  // unless it is "nobody". The new identifier's low 32 bits are not 0 and
  // differ from those of every open session. Called with FLock held.
  int64_t OpenSession(const std::string& ALogin);

  std::mutex FLock;
  std::map<int64_t, std::string> FSessions;  // id -> folded login
  std::mt19937_64 FRandom;
};
