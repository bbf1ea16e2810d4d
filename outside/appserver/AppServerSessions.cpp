#include "outside/appserver/AppServerSessions.h"

#include <algorithm>

#include "outside/appserver/AppServerNames.h"
#include "outside/appserver/AppServerReply.h"

namespace {

// The password form of the empty password: the anonymous user's.
constexpr char kEmptyPassword[] = "ver3:D41D8CD98F00B204E9800998ECF8427E";
// Compared with folded logins, so it must be spelled in its folded form.
constexpr char kAnonymous[] = "nobody";

// What a CORBA call carries of a session identifier.
int32_t Low32(int64_t AID) { return static_cast<int32_t>(static_cast<uint32_t>(AID)); }

}  // namespace

TAppSessions::TAppSessions() : FRandom(std::random_device{}()) {}

bool TAppSessions::IsOpen(int64_t ASessionID, bool ALow32) {
  std::lock_guard<std::mutex> lock(FLock);
  // A full identifier is the map's key, so one lookup is enough; the low half needs the scan
  // below.
  if (!ALow32) return FSessions.count(ASessionID) != 0;
  // OpenSession gives out no identifier whose low half is 0, so 0 means "no session".
  if (ASessionID == 0) return false;
  return std::any_of(FSessions.begin(), FSessions.end(), [&](const auto& AItem) {
    // Both sides are narrowed to int32_t, so the sign does not matter: -1 and 4294967295 both
    // match an identifier ending in FFFFFFFF.
    return Low32(AItem.first) == static_cast<int32_t>(ASessionID);
  });
}

std::string TAppSessions::Handle(const pugi::xml_node& ARoot, const TAppConfig& AConfig) {
  const std::string root = ARoot.name();
  const std::string action = Attr(ARoot, "action");
  if (root == "PUBLIC" && action == "verify_cert") {
    if (Attr(ARoot, "signFormat") != "0" || Attr(ARoot, "cert").empty())
      return ServerErrorReply("Сертификат не прошёл проверку");
    return "<PUBLIC result=\"ok\"/>";
  }
  if (root != "SESSIONPROVIDER")
    return ServerErrorReply("Unknown action \"" + action + "\" of " + root);
  if (action == "check_sessions_count") return CheckSessionsCount(ARoot, AConfig);
  if (action == "login") return Login(ARoot, AConfig);
  if (action == "crtlogin") return CertLogin(ARoot, AConfig);
  if (action == "logout") return Logout(ARoot);
  return ServerErrorReply("Unknown action \"" + action + "\" of " + root);
}

std::string TAppSessions::CheckSessionsCount(const pugi::xml_node& ARoot,
                                             const TAppConfig& AConfig) {
  const std::string login = FoldName(Attr(ARoot, "LOGIN"));
  const std::string key = login.empty() ? FoldName(Attr(ARoot, "CERTFINGERPRINT")) : login;
  std::string exists = "0", canOverwrite = "1";
  const auto configured = AConfig.OpenSessions.find(key);
  if (configured != AConfig.OpenSessions.end()) {
    exists = "1";
    canOverwrite = configured->second == "0" ? "0" : "1";
  } else if (!login.empty() && login != kAnonymous) {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& [id, owner] : FSessions)
      if (owner == login) exists = "1";
  }
  return "<SESSIONPROVIDER session_already_exists=\"" + exists + "\" can_overwrite_session=\"" +
         canOverwrite + "\"/>";
}

// The login's old sessions go first, then the new identifier is drawn, so a login other than
// "nobody" holds one session at a time.
int64_t TAppSessions::OpenSession(const std::string& ALogin) {
  if (ALogin != kAnonymous)
    std::erase_if(FSessions, [&](const auto& item) { return item.second == ALogin; });
  const auto taken = [&](int64_t AID) {
    return Low32(AID) == 0 ||
           std::any_of(FSessions.begin(), FSessions.end(),
                       [&](const auto& AItem) { return Low32(AItem.first) == Low32(AID); });
  };
  // 0 counts as taken, so the loop draws at least once. The shift leaves 63 random bits, which
  // keeps the identifier from being negative.
  int64_t id = 0;
  while (taken(id)) id = static_cast<int64_t>(FRandom() >> 1);
  FSessions[id] = ALogin;
  return id;
}

std::string TAppSessions::Login(const pugi::xml_node& ARoot, const TAppConfig& AConfig) {
  const std::string login = FoldName(Attr(ARoot, "LOGIN"));
  const auto user = AConfig.Users.find(login);
  std::string expected;
  if (user != AConfig.Users.end())
    expected = user->second;
  else if (login == kAnonymous)
    expected = kEmptyPassword;
  if (expected.empty() || Attr(ARoot, "PASSWORD") != expected)
    return ServerErrorReply("Неверное имя пользователя или пароль");
  std::lock_guard<std::mutex> lock(FLock);
  return "<SESSIONPROVIDER SESSION_ID=\"" + std::to_string(OpenSession(login)) + "\"/>";
}

std::string TAppSessions::CertLogin(const pugi::xml_node& ARoot, const TAppConfig& AConfig) {
  const auto cert = AConfig.Certificates.find(Attr(ARoot, "CERTSN"));
  if (cert == AConfig.Certificates.end() || Attr(ARoot, "SIGNEDPHRASE").empty() ||
      Attr(ARoot, "CERTIFICATE").empty())
    return ServerErrorReply("Сертификат не зарегистрирован");
  std::lock_guard<std::mutex> lock(FLock);
  const int64_t id = OpenSession(FoldName(cert->second));
  return "<SESSIONPROVIDER SESSION_ID=\"" + std::to_string(id) + "\" USER_NAME=\"" +
         XmlAttr(cert->second) + "\"/>";
}

std::string TAppSessions::Logout(const pugi::xml_node& ARoot) {
  const int64_t id = ARoot.attribute("SESSION_ID").as_llong(0);
  std::lock_guard<std::mutex> lock(FLock);
  if (FSessions.erase(id) == 0) return ServerErrorReply("Сессия не найдена");
  return "<SESSIONPROVIDER/>";
}
