// The CORBA transport of a session: it drives the CORBA bridge library of
// the client installation (orblink.dll), whose ORB object and three server
// objects (session provider, data set provider, transaction engine) talk
// CORBA to the application server. Task documents and replies are the same
// UTF-8 texts as over HTTP, with the same "gzipv2" framing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "contract/OrbLinkIntf.h"
#include "platform/IniFile.h"
#include "wire/ClientIniParams.h"
#include "wire/NServerIntf.h"

// The bridge library's file name; found in any letter case.
inline constexpr char kBridgeLibraryName[] = "OrbLink.dll";
// The settings key ([CORBA]) of the folder searched for the bridge after
// the program's folder (a relative one lies in the program's folder); empty
// (the default): no other folder.
inline constexpr char kBridgeFolderKey[] = "BridgeFolder";
// The settings key ([CORBA]) of the check that the server's SSL certificate
// is issued for the host (name or address) the transport calls: "on" or
// empty (the default) checks; "off: <reason>" does not, and the reason,
// which must be given, goes to the boot log at every SSL connect.
inline constexpr char kSSLHostCheckKey[] = "SSLHostCheck";
// The message that starts the error of a certificate that failed its check
// (the bridge's kCertificateRefused): trying again cannot help.
inline constexpr char kCertificateRefusedMsg[] =
    "Соединение с сервером приложений по SSL отклонено: сертификат не прошёл проверку.";

// The CORBA transport. Operations may run on several threads at once; each
// takes its own reference to the bridge object it calls, so that a Connect
// or Disconnect on the main thread never pulls an object from under a call.
// The calls that reach the server run bounded (RunBridgeCall): at most
// StallTimeout seconds, nor longer than the deadline of their kind of reply
// (ExchangeTimeout for a file part, kOtherExchangeFactor times it for any
// other), and no longer than the session lasts.
// A failing bridge call becomes an EOleException with the bridge's message
// and result code; when the bridge could not reach the server
// (kNoConnection), the ENError E_ABORT "Нет соединения с сервером
// приложений.\r\r" + the bridge's message, as over HTTP; when a
// certificate failed its check (kCertificateRefused), the ENError of that
// code, kCertificateRefusedMsg + "\r\r" + the bridge's message.
// Its replies are bounded as INServerReplyLimit says: a larger reply block, or
// a packed one that would unpack beyond the limit, fails as RaiseReplyTooLarge.
class TCorbaIntf : public INServerConnection, public INServerReplyLimit {
 public:
  // Reads section [CORBA] of AIni, or the client parameter list when AIni is
  // null: the three locations, "Server" for missing ones (one corbaloc
  // address per ";"-separated entry), "UseSSL", "SSLProvider",
  // "BridgeFolder", "SSLHostCheck", "StallTimeout" and "ExchangeTimeout".
  // Fails with ENError
  // "В ini-файле '<file>' не найдены параметры соединения к серверу" when a
  // location stays empty, with ENError naming SSLHostCheck for a value that
  // is neither "on" nor "off: <reason>", with the Exception of
  // ParseStallTimeoutSeconds and ParseExchangeTimeoutSeconds, and as
  // GetClientIniParam. AIni is only read during the call.
  explicit TCorbaIntf(const platform::TMemIniFile* AIni = nullptr);
  // The three locations given directly; SSL off, no bridge folder.
  TCorbaIntf(std::string ASessionProviderLocation, std::string ADataSetProviderLocation,
             std::string ATransactEngineLocation);
  ~TCorbaIntf() override;

  // "CORBA".
  std::string GetConnectionMode() override { return "CORBA"; }
  // Finds and registers the bridge when no library is known for its ORB
  // class, creates the ORB object (with the certificate provider's SSL texts
  // for a password login with UseSSL, and, where the bridge offers them, its
  // client options: the host check and a reply time-out a little longer than
  // StallTimeout) and the three server objects. Fails with "Необходимая
  // библиотека "OrbLink.dll" не найдена!", with the errors of KsComObj and
  // with the bridge's; with ENError kCertificateRefused when the provider
  // gives no trusted authorities.
  void Connect(const std::string& AUserName, bool ACertificateLogin) override;
  // Session identifier 0 on the server objects, then releases them and the ORB.
  void Disconnect() override;
  // Gives the server objects the identifier's low 32 bits.
  void SetSessionID(int64_t ASessionID) override;
  // Retry count 0 on the transaction engine.
  void PrepareLogout() override;
  // The task's UTF-8 bytes (packed when ACompress) through ITransactEngineEx;
  // the reply unpacked. Fails with "Ошибка получения интерфейса
  // ITransactEngineEx" when the engine lacks it.
  std::string ProcessJob(const std::string& ATask, bool ACompress) override;
  // The engine's job number for the task.
  int32_t StartJob(const std::string& ATask) override;
  // True for any non-zero answer of the engine.
  bool CancelJob(int32_t AJob_ID) override;
  // The engine's array of six values.
  platform::Variant GetJobStatus(int32_t AJob_ID) override;
  // The finished job's reply bytes through ITransactEngineEx, unpacked.
  std::string FetchJob(int32_t AJob_ID) override;
  // The limit of the replies' size (0: kMaxReplySize). Any thread.
  void SetReplyLimit(size_t ABytes) override;
  // The limit in force. Any thread.
  size_t GetReplyLimit() override { return FReplyLimit.load(); }
  // The kind of the replies from now on, which chooses their deadline. Any thread.
  void SetReplyKind(TNServerReplyKind AKind) override { FReplyKind = AKind; }
  // The kind in force. Any thread.
  TNServerReplyKind GetReplyKind() override { return FReplyKind.load(); }
  // The data set provider's array of three arrays.
  platform::Variant GetMetadata(const std::string& AProviderName) override;

  // The settings the transport was made with.
  const std::string& SessionProviderLocation() const { return FSessionProviderLocation; }
  const std::string& DataSetProviderLocation() const { return FDataSetProviderLocation; }
  const std::string& TransactEngineLocation() const { return FTransactEngineLocation; }
  const std::string& SSLCertificateProviderName() const { return FSSLCertificateProviderName; }
  bool UseSSL() const { return FUseSSL; }
  const std::string& BridgeFolder() const { return FBridgeFolder; }
  // False when SSLHostCheck is "off: <reason>"; the reason is SSLHostCheckOffReason.
  bool SSLHostCheck() const { return FSSLHostCheckOffReason.empty(); }
  const std::string& SSLHostCheckOffReason() const { return FSSLHostCheckOffReason; }

 private:
  template <class T>
  platform::TComPtr<T> Held(const platform::TComPtr<T>& AField) const;
  platform::TComPtr<OrbLink::ITransactEngine> Engine() const;
  platform::TComPtr<OrbLink::ITransactEngineEx> EngineEx() const;
  void ApplySslSettings(const platform::TComPtr<OrbLink::IORBProvider>& AOrb,
                        const std::string& AUserName);
  void ApplyClientOptions(const platform::TComPtr<OrbLink::IORBProvider>& AOrb, bool ASsl);
  // Runs ACall bounded (RunBridgeCall) and raises its failure as the
  // bridge's error taken from AObject.
  void Bounded(platform::IUnknown* AObject, std::function<platform::HRESULT()> ACall) const;

  std::string FSessionProviderLocation;
  std::string FDataSetProviderLocation;
  std::string FTransactEngineLocation;
  std::string FSSLCertificateProviderName;
  bool FUseSSL = false;
  std::string FBridgeFolder;
  std::string FSSLHostCheckOffReason;  // empty: the host is checked
  int FStallTimeoutSeconds = DefaultStallTimeoutSeconds;
  int FExchangeTimeoutSeconds = DefaultExchangeTimeoutSeconds;  // of a file part
  std::atomic<size_t> FReplyLimit{kMaxReplySize};
  std::atomic<TNServerReplyKind> FReplyKind{TNServerReplyKind::Other};

  mutable std::mutex FLock;  // guards the references below (never held during a call)
  platform::TComPtr<OrbLink::IORBProvider> FOrb;
  platform::TComPtr<OrbLink::ISessionProvider> FSessionProvider;
  platform::TComPtr<OrbLink::IDataSetProvider> FDataSetProvider;
  platform::TComPtr<OrbLink::ITransactEngine> FTransactEngine;
};

// The CORBA transport built from AIni's [CORBA] section, or from the client
// parameter list when AIni is null, as the session holds transports. Fails
// as TCorbaIntf's constructor.
std::shared_ptr<INServerConnection> CreateCorbaConnection(const platform::TMemIniFile* AIni);

// The path of the bridge library: kBridgeLibraryName (any letter case) in
// AProgramFolder, else in AFallbackFolder when that is not empty ("\" read
// as "/"; a relative folder lies in AProgramFolder, whatever the current
// folder is). Fails with ENError "Необходимая библиотека "OrbLink.dll" не
// найдена!".
std::string FindBridgeLibrary(const std::string& AProgramFolder,
                              const std::string& AFallbackFolder);
