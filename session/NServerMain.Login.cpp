// Opening and closing the user's session on the server: password,
// certificate and anonymous logins with the check of open sessions, and the
// logout; the login texts (password form, work date).
#include "session/NServerMain.Login.h"

#include <openssl/evp.h>

#include <QString>

#include "common/BootLog.h"
#include "common/NSysUtils.h"
#include "common/NXMLUtils.h"
#include "contract/AppServerContract.h"
#include "dialogs/NLib.Dlgs.h"
#include "errors/NError.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "session/NServerMain.Replies.h"
#include "session/NServerMain.h"
#include "tasks/NServerExec.h"

namespace AC = AppServerContract;

namespace {

// A session request of the server object, with one attribute per parameter.
std::shared_ptr<INServerTask> SessionTask(
    TNServer* AServer, const char* AObject, const char* AAction,
    std::initializer_list<std::pair<const char*, std::string>> AParams) {
  auto task = GetNServerTaskIntf(AServer, 1, AObject, AAction);
  for (const auto& [name, value] : AParams) task->SetAttribute(name, value);
  return task;
}

// Sends the request, waiting, and returns the reply's root element.
TXMLNode RunSessionTask(const std::shared_ptr<INServerTask>& ATask) {
  return LoadXMLRoot(ATask->Exec());
}

std::string ReplyAttr(const TXMLNode& ARoot, const char* AName) {
  std::string value;
  GetAttrStr(ARoot, AName, value);
  return value;
}

}  // namespace

std::string PasswordDigest(const std::string& APassword) {
  // The digest is taken over bytes, so the encoding matters: ASCII passwords have the same bytes
  // in UTF-8 and ANSI, but other letters do not, and hashing the UTF-8 form would give a different
  // digest.
  const std::string bytes = platform::Utf8ToAnsi(APassword);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success and sets length to the bytes written, 16 for MD5, so the loop
  // below appends 32 digits after the prefix.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw platform::Exception("MD5 digest failed");
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "ver3:";
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3F gives "3" (0x3F >> 4 = 3), then "F" (0x3F & 15 = 15). The
    // bytes are unsigned, so both indices stay within 0 to 15.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::string CurDateText(platform::TDateTime AWorkDate) {
  // A zero date part contributes no date and no "T", so a time of day alone
  // is written as it is; a zero value is "".
  return DateTimeToISOText(AWorkDate);
}

// Asks whether the user has an open session already and, when the server
// lets it be replaced, whether the user wants that.
static void CheckSessionsCount(TNServer* AServer, const std::string& ALogin,
                               const std::string& ACertSN, const std::string& AFingerPrint) {
  // A password login passes ALogin and no fingerprint, a certificate login the reverse. ACertSN is
  // not sent; it only appears in the messages below.
  const TXMLNode reply =
      RunSessionTask(SessionTask(AServer, AC::kSessionProviderRoot, AC::kCheckSessionsCountAction,
                                 {{"LOGIN", ALogin}, {"CERTFINGERPRINT", AFingerPrint}}));
  // Only the exact text "1" counts as an open session; any other value lets the login go on.
  if (ReplyAttr(reply, "session_already_exists") != "1") return;
  // An empty ALogin marks a certificate login. The pair fills the two %s of either message: the
  // kind of identity, then its value.
  const std::vector<std::string> args = {ALogin.empty() ? "сертификатом" : "логином",
                                         ALogin.empty() ? ACertSN : ALogin};
  if (ReplyAttr(reply, "can_overwrite_session") == "0") {
    ENError error(FormatMessage("Для пользователя с %s '%s' уже существует открытая сессия. "
                                "Вход в систему невозможен.",
                                args),
                  kNoErrorCode);
    throw error;
  }
  // Nothing is closed here. A refusal raises EAbort, which the caller's catch block passes on
  // after disconnecting, so no login request is sent.
  if (!TDlg::Confirm("Для пользователя с %s '%s' уже существует открытая сессия, которая будет "
                     "закрыта в случае создания новой. Продолжить с закрытием старой сессии?",
                     args))
    throw platform::EAbort();
}

void TNServer::Open(const std::string& AUserName, const std::string& APassword, int64_t ABudget_ID,
                    platform::TDateTime AWorkDate) {
  // An empty new password means no change: NEW_PASSWORD is then left out of the request.
  Open(AUserName, APassword, std::string(), ABudget_ID, AWorkDate);
}

void TNServer::Open(const std::string& AUserName, const std::string& APassword,
                    const std::string& ANewPassword, int64_t ABudget_ID,
                    platform::TDateTime AWorkDate) {
  // Stands before the try block: inside it, a call made while a session is open would reach the
  // catch block, which clears the state and disconnects that session.
  CheckInactive();
  if (!FIntf) Init(static_cast<const platform::TMemIniFile*>(nullptr));
  // This copy keeps the transport alive through the requests and the user prompt, and makes the
  // catch block disconnect the same object that was connected.
  const std::shared_ptr<INServerConnection> intf = FIntf;
  try {
    intf->Connect(AUserName, false);
    CheckSessionsCount(this, AUserName, std::string(), std::string());
    auto login = GetNServerTaskIntf(this, 1, AC::kSessionProviderRoot, AC::kLoginAction);
    login->SetAttribute("LOGIN", AUserName);
    login->SetAttribute("PASSWORD", PasswordDigest(APassword));
    if (!ANewPassword.empty()) login->SetAttribute("NEW_PASSWORD", PasswordDigest(ANewPassword));
    login->SetAttribute("BUDGET_ID", std::to_string(ABudget_ID));
    login->SetAttribute("CURDATE", CurDateText(AWorkDate));
    const TXMLNode reply = RunSessionTask(login);
    // A reply without a usable number fails here with EConvertError, before the user name, budget
    // and work date are changed.
    FSessionID = platform::StrToInt64(ReplyAttr(reply, "SESSION_ID"));
    FUserName = AUserName;
    FBudget_ID = ABudget_ID;
    FWorkDate = AWorkDate;
    intf->SetSessionID(FSessionID);
    // Set last, once the transport knows the session number, so Active() is not true for a
    // half-opened session.
    FActive = true;
  } catch (...) {
    FActive = false;
    FSessionID = 0;
    intf->Disconnect();
    throw;
  }
}

void TNServer::OpenCert(const std::string& AUserName, const std::string& AKeyPhrase,
                        const std::string& ASignedPhrase, const std::string& ACertSN,
                        const std::string& ACertIssuerSN, const std::string& ACertFingerPrint,
                        const std::string& ACertEncodedBlob, int64_t ABudget_ID,
                        platform::TDateTime AWorkDate) {
  CheckInactive();
  if (!FIntf) Init(static_cast<const platform::TMemIniFile*>(nullptr));
  const std::shared_ptr<INServerConnection> intf = FIntf;
  try {
    intf->Connect(AUserName, true);
    // The reply's content is not used; an exception from this step ends the attempt before the
    // session check and the login.
    RunSessionTask(SessionTask(this, AC::kPublicRoot, AC::kVerifyCertAction,
                               {{"signFormat", "0"}, {"cert", ACertEncodedBlob}}));
    CheckSessionsCount(this, std::string(), ACertSN, ACertFingerPrint);
    const TXMLNode reply =
        RunSessionTask(SessionTask(this, AC::kSessionProviderRoot, AC::kCertLoginAction,
                                   {{"LOGIN", AUserName},
                                    {"KEYPHRASE", AKeyPhrase},
                                    {"SIGNEDPHRASE", ASignedPhrase},
                                    {"CERTSN", ACertSN},
                                    {"CERTISSUERSN", ACertIssuerSN},
                                    {"CERTIFICATE", ACertEncodedBlob},
                                    {"BUDGET_ID", std::to_string(ABudget_ID)},
                                    {"CURDATE", CurDateText(AWorkDate)}}));
    // Parsed into a local first, so a bad number leaves the session's fields untouched.
    const int64_t sessionID = platform::StrToInt64(ReplyAttr(reply, "SESSION_ID"));
    // The name comes from the reply, not from AUserName as in the password login.
    FUserName = ReplyAttr(reply, "USER_NAME");
    FSessionID = sessionID;
    FBudget_ID = ABudget_ID;
    FWorkDate = AWorkDate;
    intf->SetSessionID(FSessionID);
  } catch (...) {
    // FActive needs no reset here: CheckInactive found it false, and it is set only after the try
    // block.
    FSessionID = 0;
    intf->Disconnect();
    throw;
  }
  FActive = true;
}

void TNServer::OpenNoBody() {
  // An open session of this user in any letter case is kept, whatever its budget and work date.
  if (FActive && QString::fromStdString(FUserName).toLower() == "nobody") return;
  // With false, a failed logout of the previous user does not stop the new login; without an open
  // session this does nothing.
  Close(false);
  Open("nobody", std::string(), 0, platform::DateOf(platform::Now()));
}

void TNServer::Close(bool ARaiseMode) {
  if (!FActive) return;
  // Raises the lock depth during the logout, so AcquireInteractive returns false until the
  // matching EnableInteractive below.
  DisableInteractive();
  std::exception_ptr failure;
  const std::shared_ptr<INServerConnection> intf = FIntf;
  try {
    if (intf) {
      intf->PrepareLogout();
      // A server that does not answer the logout at once is not waited for:
      // the session ends here in any case.
      const TNServerReplyLimitScope bound(*this, ReplyLimit(), TNServerReplyKind::Logout);
      auto logout = GetNServerTaskIntf(this, 1, AC::kSessionProviderRoot, AC::kLogoutAction);
      // Needs the number of the session being ended, which is why FSessionID is cleared only after
      // both try blocks.
      logout->SetAttribute("SESSION_ID", std::to_string(FSessionID));
      logout->Exec();
    }
  } catch (const std::exception& e) {
    BootLog("NServer logout error: " + GetErrorText(e));
    // Kept rather than thrown, so that the transport is still disconnected and the state cleared.
    failure = std::current_exception();
  }
  try {
    if (intf) intf->Disconnect();
  } catch (...) {
    // The first failure wins: a logout error is not replaced by a later disconnect error.
    if (!failure) failure = std::current_exception();
  }
  EnableInteractive();
  FActive = false;
  FSessionID = 0;
  // Comes after the state is cleared, so a caller that receives the exception already finds the
  // session closed.
  if (failure && ARaiseMode) std::rethrow_exception(failure);
}
