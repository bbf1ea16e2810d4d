#include "wire/NServerConn.Corba.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "common/BootLog.h"
#include "common/NStringUtils.h"
#include "common/VarsInit.h"
#include "contract/AppServerContract.h"
#include "errors/NError.h"
#include "platform/ComVariant.h"
#include "platform/FileOps.h"
#include "platform/Folders.h"
#include "platform/TextFold.h"
#include "wire/ClientIniParams.h"
#include "wire/CompressionUtils.h"
#include "wire/KsComObj.h"
#include "wire/NServerConn.CorbaCall.h"
#include "wire/NServerConn.Http.h"

using namespace platform;
using namespace OrbLink;

namespace {

// Object names of the server objects in their corbaloc addresses.
constexpr char kSessionProviderObject[] = "SessionProvider";
constexpr char kDataSetProviderObject[] = "DataSetProvider";
constexpr char kTransactEngineObject[] = "TransactEngine";

// Cuts the list at each ";" and trims the parts. The loop also runs when start equals the text's
// length, so an empty text or a trailing ";" gives one blank part, which is dropped.
std::vector<std::string> SplitEntries(const std::string& AText) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= AText.size()) {
    size_t end = AText.find(';', start);
    if (end == std::string::npos) end = AText.size();
    const std::string entry = Trim(AText.substr(start, end - start));
    if (!entry.empty()) entries.push_back(entry);  // "a;;b;" holds two servers
    start = end + 1;
  }
  return entries;
}

// Gives one address per server, joined by ";": servers h1:900 and h2:900 with object X become
// "corbaloc:iiop:1.2@h1:900/X;corbaloc:iiop:1.2@h2:900/X". An empty list gives an empty text,
// which the constructor treats as a missing address.
std::string BuildLocation(const std::vector<std::string>& AServers, const char* AObject) {
  std::string location;
  for (const std::string& server : AServers) {
    if (!location.empty()) location += ";";
    location += "corbaloc:iiop:1.2@" + server + "/" + AObject;
  }
  return location;
}

// Raises the error of a failed bridge call with the description it left.
[[noreturn]] void RaiseBridgeError(HRESULT ACode, std::string AMessage) {
  if (AMessage.empty()) AMessage = OleErrorText(ACode);
  // Two codes get a fixed message for the user, with the bridge's own text after it. A lost
  // connection is reported as E_ABORT, while a refused certificate keeps its code; any other
  // failure goes on unchanged as EOleException.
  if (ACode == kNoConnection)
    throw ENError(std::string(kNoServerConnectionMsg) + "\r\r" + AMessage, E_ABORT);
  if (ACode == kCertificateRefused)
    throw ENError(std::string(kCertificateRefusedMsg) + "\r\r" + AMessage, kCertificateRefused);
  throw EOleException(AMessage, ACode);
}

// Raises the error of a failed bridge call on AObject.
void Check(HRESULT ACode, IUnknown* AObject) {
  // The description is read from AObject, so callers pass the very object whose method has just
  // failed.
  if (Failed(ACode)) RaiseBridgeError(ACode, ComErrorDescription(AObject));
}

// The object's interface T; fails as a bridge call that answered E_NOINTERFACE.
template <class T>
TComPtr<T> Need(const TComPtr<IUnknown>& AObject) {
  TComPtr<T> result = AObject.Query<T>();
  if (!result) throw EOleException(OleErrorText(E_NOINTERFACE), E_NOINTERFACE);
  return result;
}

// A reply block of the bridge, freed in every case.
struct TReplyBlock {
  // Both fields are filled by the bridge through their addresses. Callers share one instance by
  // pointer; a copy would free the same block a second time.
  int32_t Size = 0;
  uint8_t* Block = nullptr;
  ~TReplyBlock() { CoTaskMemFree(Block); }

  // The bytes, unpacked; fails for a malformed block and, as
  // RaiseReplyTooLarge, for one larger than ALimit packed or unpacked. A
  // packed block is unpacked from where it lies, never copied first.
  std::string Take(size_t ALimit) const {
    if (Size < 0 || (Size > 0 && !Block)) throw Exception("The bridge gave a malformed reply");
    if (static_cast<size_t>(Size) > ALimit) RaiseReplyTooLarge(ALimit);
    const auto* bytes = reinterpret_cast<const char*>(Block);
    const size_t size = static_cast<size_t>(Size);
    const size_t marker = std::strlen(AppServerContract::kPackedPayloadMarker);
    if (size < marker || std::memcmp(bytes, AppServerContract::kPackedPayloadMarker, marker) != 0)
      return std::string(bytes, size);
    try {
      return UnpackGzipMember(bytes + marker, size - marker, ALimit);
    } catch (const EZSizeLimitError&) {
      RaiseReplyTooLarge(ALimit);
    }
  }
};

// "on", empty, or "off: <reason>" (any letter case, blanks around the parts);
// the reason when it is "off", "" when it is "on". Fails for anything else
// and for "off" without a reason.
std::string SSLHostCheckOffReason(const std::string& AValue, const std::string& AFileName) {
  const std::string value = Trim(AValue);
  if (value.empty() || SameText(value, "on")) return "";
  const size_t colon = value.find(':');
  std::string reason = colon == std::string::npos ? "" : Trim(value.substr(colon + 1));
  if (colon != std::string::npos && SameText(Trim(value.substr(0, colon)), "off") &&
      !reason.empty())
    return reason;
  throw ENError(std::string("Параметр ") + kSSLHostCheckKey + " в ini-файле '" + AFileName +
                    "' должен быть \"on\" или \"off: <причина>\" (причина обязательна), а не \"" +
                    value + "\"",
                -1);
}

// A relative bridge folder lies in the program's folder.
std::string BridgeFolderPath(std::string AFolder, const std::string& AProgramFolder) {
  std::replace(AFolder.begin(), AFolder.end(), '\\', '/');
  // An empty folder stays empty, which makes FindBridgeLibrary skip it instead of searching the
  // program's folder twice. Otherwise "bridge" under "/opt/app" becomes "/opt/app/bridge".
  if (AFolder.empty() || AFolder[0] == '/') return AFolder;
  return AProgramFolder + "/" + AFolder;
}

// The bridge's own reply time-out beyond the stall time-out: it ends a call
// the transport has given up on, while the transport's message is the one
// shown.
constexpr int32_t kBridgeReplyGraceMs = 5000;

// Sets the three (four) IService properties this transport gives a server object.
void SetUp(IService* AService, const std::string& ALocation, bool AFourth) {
  TBstr location(ALocation);
  Check(AService->SetLocation(location.Get()), AService);
  Check(AService->SetCallTimeout(-1), AService);
  // Connect asks for this on the data set and engine services, but not on the session service.
  if (AFourth) Check(AService->SetRetryCount(0), AService);
}

}  // namespace

TCorbaIntf::TCorbaIntf(const TMemIniFile* AIni) {
  const auto setting = [AIni](const char* AKey) {
    return AIni ? Trim(AIni->ReadString("CORBA", AKey)) : GetClientIniParam(AKey);
  };
  FSessionProviderLocation = setting("SessionProvider");
  FDataSetProviderLocation = setting("DataSetProvider");
  FTransactEngineLocation = setting("TransactEngine");
  const std::vector<std::string> servers = SplitEntries(setting("Server"));
  if (!servers.empty()) {
    if (FSessionProviderLocation.empty())
      FSessionProviderLocation = BuildLocation(servers, kSessionProviderObject);
    if (FDataSetProviderLocation.empty())
      FDataSetProviderLocation = BuildLocation(servers, kDataSetProviderObject);
    if (FTransactEngineLocation.empty())
      FTransactEngineLocation = BuildLocation(servers, kTransactEngineObject);
  }
  FUseSSL = SameText(setting("UseSSL"), "TRUE");
  FSSLCertificateProviderName = setting("SSLProvider");
  FBridgeFolder = setting(kBridgeFolderKey);
  const std::string fileName = AIni ? AIni->FileName() : ClientIdentity.IniFileName;
  if (FSessionProviderLocation.empty() || FDataSetProviderLocation.empty() ||
      FTransactEngineLocation.empty())
    throw ENError("В ini-файле '" + fileName + "' не найдены параметры соединения к серверу", -1);
  FSSLHostCheckOffReason = ::SSLHostCheckOffReason(setting(kSSLHostCheckKey), fileName);
  FStallTimeoutSeconds = ParseStallTimeoutSeconds(setting(StallTimeoutName));
  FExchangeTimeoutSeconds = ParseExchangeTimeoutSeconds(setting(ExchangeTimeoutName));
}

// Takes the addresses as they are: no ini file is read, no server list is expanded and an empty
// address is not refused here.
TCorbaIntf::TCorbaIntf(std::string ASessionProviderLocation, std::string ADataSetProviderLocation,
                       std::string ATransactEngineLocation)
    : FSessionProviderLocation(std::move(ASessionProviderLocation)),
      FDataSetProviderLocation(std::move(ADataSetProviderLocation)),
      FTransactEngineLocation(std::move(ATransactEngineLocation)) {}

TCorbaIntf::~TCorbaIntf() = default;

std::string FindBridgeLibrary(const std::string& AProgramFolder,
                              const std::string& AFallbackFolder) {
  // The program's own folder comes first, so the fallback folder counts only when no bridge
  // library lies beside the program.
  for (const std::string& folder :
       {AProgramFolder, BridgeFolderPath(AFallbackFolder, AProgramFolder)}) {
    if (folder.empty() || !DirectoryExists(folder)) continue;
    std::vector<std::string> names;
    // The name is compared without regard to case, so one folder may hold several matches; after
    // the byte-order sort the upper-case spelling comes before the lower-case one.
    for (const TDirEntry& entry : ListDirectory(folder))
      if (entry.Status.IsRegular && SameText(entry.Name, kBridgeLibraryName))
        names.push_back(entry.Name);
    if (names.empty()) continue;
    std::sort(names.begin(), names.end());  // one choice when several cases are there
    return folder + "/" + names.front();
  }
  throw ENError(std::string("Необходимая библиотека \"") + kBridgeLibraryName + "\" не найдена!",
                -1);
}

// Copies the pointer under the lock and gives the caller its own reference. Disconnect may then
// clear the field on another thread while the caller's object lives on, and no bridge call made
// through the copy holds FLock.
template <class T>
TComPtr<T> TCorbaIntf::Held(const TComPtr<T>& AField) const {
  std::lock_guard<std::mutex> guard(FLock);
  return AField;
}

TComPtr<ITransactEngine> TCorbaIntf::Engine() const {
  TComPtr<ITransactEngine> engine = Held(FTransactEngine);
  if (!engine) throw Exception("The CORBA transport is not connected");
  return engine;
}

// Asks the engine for its extended interface on each call, so nothing beyond FTransactEngine has
// to be kept in step on Connect and Disconnect. It fails like Engine when not connected, and with
// its own message when the bridge lacks the interface.
TComPtr<ITransactEngineEx> TCorbaIntf::EngineEx() const {
  TComPtr<ITransactEngineEx> engine = Engine().Query<ITransactEngineEx>();
  if (!engine) throw Exception("Ошибка получения интерфейса ITransactEngineEx");
  return engine;
}

// Collects the user's certificate, key, key password and authorities from the named provider
// class, then hands them to the ORB. The provider is created by class name, so its library must
// have been registered beforehand. Everything is fetched before the first ORB setting changes, so
// a provider failure leaves the ORB's SSL settings untouched.
void TCorbaIntf::ApplySslSettings(const TComPtr<IORBProvider>& AOrb, const std::string& AUserName) {
  const TComPtr<ICertificateProvider> provider =
      Need<ICertificateProvider>(CreateClassObjectByName(FSSLCertificateProviderName));
  const TBstr user(AUserName);
  TBstr certificate, key, password, authorities;
  Check(provider->GetCertificate(user.Get(), certificate.Out()), provider.Get());
  Check(provider->GetPrivateKey(user.Get(), key.Out()), provider.Get());
  Check(provider->GetPrivateKeyPassword(user.Get(), password.Out()), provider.Get());
  Check(provider->GetCACertificates(authorities.Out()), provider.Get());
  // A blank list ends the connection with the certificate-refused code before SSL is even switched
  // on, rather than going on with no authority to check the server against.
  if (Trim(authorities.Utf8()).empty())
    throw ENError("Поставщик сертификатов \"" + FSSLCertificateProviderName +
                      "\" не дал ни одного доверенного центра сертификации: сертификат сервера "
                      "приложений проверить нечем, соединение по SSL невозможно.",
                  kCertificateRefused);
  const TComPtr<IORBSSLSettings> ssl = AOrb.Query<IORBSSLSettings>();
  if (!ssl) throw EOleException(OleErrorText(E_NOINTERFACE), E_NOINTERFACE);
  Check(ssl->SetUseSSL(VARIANT_TRUE), ssl.Get());
  Check(ssl->SetCertificate(certificate.Get()), ssl.Get());
  Check(ssl->SetPrivateKey(key.Get()), ssl.Get());
  Check(ssl->SetPrivateKeyPassword(password.Get()), ssl.Get());
  Check(ssl->SetCACertificates(authorities.Get()), ssl.Get());
}

void TCorbaIntf::ApplyClientOptions(const TComPtr<IORBProvider>& AOrb, bool ASsl) {
  // Logged before the bridge is asked for its options, so a disabled host check leaves a trace
  // with its reason even when the bridge cannot apply it.
  if (ASsl && !SSLHostCheck())
    BootLog(std::string("CORBA: the server's host name is not checked against its SSL "
                        "certificate (") +
            kSSLHostCheckKey + "): " + FSSLHostCheckOffReason);
  const TComPtr<IORBClientOptions> options = AOrb.Query<IORBClientOptions>();
  // The interface is optional: without it Connect goes on, and neither the reply time-out nor the
  // host check setting is passed to the bridge.
  if (!options) {
    if (ASsl && !SSLHostCheck())
      BootLog("CORBA: the bridge offers no way to turn its host name check off");
    return;
  }
  // Seconds become milliseconds plus the grace period: a stall time-out of 60 s gives 65000 ms, so
  // the wait in Bounded runs out first.
  Check(options->SetReplyTimeout(FStallTimeoutSeconds * 1000 + kBridgeReplyGraceMs), options.Get());
  if (ASsl)
    Check(options->SetSSLHostCheck(SSLHostCheck() ? VARIANT_TRUE : VARIANT_FALSE), options.Get());
}

void TCorbaIntf::Bounded(IUnknown* AObject, std::function<HRESULT()> ACall) const {
  // The bridge tells nothing of the bytes moving: a call is bounded by the
  // stall time-out as a whole, and by the deadline of its kind of reply.
  const TNServerReplyKind kind = FReplyKind.load();
  const int deadline = kind == TNServerReplyKind::FilePart ? FExchangeTimeoutSeconds
                       : kind == TNServerReplyKind::Logout
                           ? kLogoutSeconds
                           : FExchangeTimeoutSeconds * kOtherExchangeFactor;
  const bool stall = FStallTimeoutSeconds <= deadline;
  const TBridgeOutcome outcome =
      RunBridgeCall(std::move(ACall), TComPtr<IUnknown>(AObject),
                    std::chrono::seconds(stall ? FStallTimeoutSeconds : deadline),
                    stall ? NoReplyText(FStallTimeoutSeconds) : DeadlineText(deadline));
  if (Failed(outcome.Code)) RaiseBridgeError(outcome.Code, outcome.Description);
}

void TCorbaIntf::Connect(const std::string& AUserName, bool ACertificateLogin) {
  std::string known;
  // The library is searched for and registered only while the ORB class is unknown, so a second
  // Connect or an earlier registration uses what is already there.
  if (!LibraryOfClass(CLSID_ORBProvider, known))
    RegisterLibraryClasses(FindBridgeLibrary(ExeFolder(), FBridgeFolder));

  const TComPtr<IORBProvider> orb = Need<IORBProvider>(CreateClassObject(CLSID_ORBProvider));
  Check(orb->Initialize(kORBClientMode), orb.Get());
  {
    std::lock_guard<std::mutex> guard(FLock);
    FOrb = orb;
  }
  // A certificate login goes without the ORB's SSL settings even when UseSSL is true; the
  // certificate provider is then not asked at all.
  const bool ssl = !ACertificateLogin && FUseSSL;
  if (ssl) ApplySslSettings(orb, AUserName);
  // The ORB is fully configured before the first service object is created.
  ApplyClientOptions(orb, ssl);

  const auto dataSet = Need<IDataSetProvider>(CreateClassObject(CLSID_DataSetProvider));
  SetUp(dataSet.Get(), FDataSetProviderLocation, true);
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Stored only after SetUp has succeeded, so another thread sees either the previous object or
    // one that already has its address. The engine and the session service follow the same
    // pattern.
    FDataSetProvider = dataSet;
  }
  const auto engine = Need<ITransactEngine>(CreateClassObject(CLSID_TransactEngine));
  SetUp(engine.Get(), FTransactEngineLocation, true);
  {
    std::lock_guard<std::mutex> guard(FLock);
    FTransactEngine = engine;
    // The previous session service is dropped under the same lock that publishes the new engine,
    // so no thread finds the new engine beside the old session service while its successor is
    // being set up.
    FSessionProvider.Reset();
  }
  const auto session = Need<ISessionProvider>(CreateClassObject(CLSID_SessionProvider));
  SetUp(session.Get(), FSessionProviderLocation, false);
  std::lock_guard<std::mutex> guard(FLock);
  FSessionProvider = session;
}

void TCorbaIntf::Disconnect() {
  // Must come first and outside the lock: it needs the services that the resets below release, and
  // it takes FLock itself through Held, which would deadlock on a mutex already held here.
  SetSessionID(0);
  std::lock_guard<std::mutex> guard(FLock);
  FDataSetProvider.Reset();
  FTransactEngine.Reset();
  FSessionProvider.Reset();
  FOrb.Reset();
}

void TCorbaIntf::SetSessionID(int64_t ASessionID) {
  // The services take a 32-bit number, so only the low half is passed on: 0x100000005 becomes 5,
  // and 0xFFFFFFFF becomes -1.
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(ASessionID & 0xFFFFFFFF));
  IService* services[3] = {};
  TComPtr<ISessionProvider> session = Held(FSessionProvider);
  TComPtr<ITransactEngine> engine = Held(FTransactEngine);
  TComPtr<IDataSetProvider> dataSet = Held(FDataSetProvider);
  services[0] = session.Get();
  services[1] = engine.Get();
  services[2] = dataSet.Get();
  // Services that are not connected are skipped, so the call does nothing before Connect. The
  // local pointers above keep the objects alive while the raw ones are used, and the first service
  // to fail ends the loop.
  for (IService* service : services)
    if (service) Check(service->SetSessionID(low), service);
}

void TCorbaIntf::PrepareLogout() {
  // Does nothing when there is no engine, unlike the job calls, which fail when not connected.
  if (TComPtr<ITransactEngine> engine = Held(FTransactEngine))
    Check(engine->SetRetryCount(0), engine.Get());
}

std::string TCorbaIntf::ProcessJob(const std::string& ATask, bool ACompress) {
  auto body = std::make_shared<std::string>(ATask);
  if (ACompress) PackPayload(*body);
  // Measured after packing, because this is the length sent and ProcessJobEx takes it as a signed
  // 32-bit number; a larger task may still fit once packed.
  if (body->size() > INT32_MAX) throw Exception("The task is larger than 2 GB");
  const TComPtr<ITransactEngineEx> engine = EngineEx();
  auto reply = std::make_shared<TReplyBlock>();
  // The lambda holds the engine, the body and the reply block by value, so the pointers passed to
  // the bridge stay valid for as long as the call runs.
  Bounded(engine.Get(), [engine, body, reply] {
    return engine->ProcessJobEx(static_cast<int32_t>(body->size()),
                                reinterpret_cast<const uint8_t*>(body->data()), &reply->Size,
                                &reply->Block);
  });
  return reply->Take(FReplyLimit.load());
}

int32_t TCorbaIntf::StartJob(const std::string& ATask) {
  const TComPtr<ITransactEngine> engine = Engine();
  auto task = std::make_shared<TBstr>(ATask);
  auto job = std::make_shared<int32_t>(0);
  Bounded(engine.Get(), [engine, task, job] { return engine->StartJob(task->Get(), job.get()); });
  return *job;
}

bool TCorbaIntf::CancelJob(int32_t AJob_ID) {
  const TComPtr<ITransactEngine> engine = Engine();
  auto cancelled = std::make_shared<VARIANT_BOOL>(VARIANT_FALSE);
  Bounded(engine.Get(),
          [engine, AJob_ID, cancelled] { return engine->CancelJob(AJob_ID, cancelled.get()); });
  // Tested against zero and not compared with 1, because VARIANT_TRUE is -1.
  return *cancelled != 0;
}

Variant TCorbaIntf::GetJobStatus(int32_t AJob_ID) {
  const TComPtr<ITransactEngine> engine = Engine();
  auto status = std::make_shared<TVariantHolder>();
  Bounded(engine.Get(),
          [engine, AJob_ID, status] { return engine->GetJobStatus(AJob_ID, &*status); });
  // Converted only after Bounded has returned without an error, when the holder has been filled
  // in.
  return VariantFromCom(status->Get());
}

void TCorbaIntf::SetReplyLimit(size_t ABytes) {
  // 0 restores the default limit. The value is read when a reply is unpacked, so a change also
  // applies to a call that is already waiting.
  FReplyLimit = ABytes == 0 ? kMaxReplySize : ABytes;
}

std::string TCorbaIntf::FetchJob(int32_t AJob_ID) {
  const TComPtr<ITransactEngineEx> engine = EngineEx();
  auto reply = std::make_shared<TReplyBlock>();
  Bounded(engine.Get(), [engine, AJob_ID, reply] {
    return engine->FetchJobEx(AJob_ID, &reply->Size, &reply->Block);
  });
  // Unpacked as in ProcessJob, under the limit in force when the reply arrives.
  return reply->Take(FReplyLimit.load());
}

Variant TCorbaIntf::GetMetadata(const std::string& AProviderName) {
  const TComPtr<IDataSetProvider> dataSet = Held(FDataSetProvider);
  // Checked here because Engine looks only at the engine, while this call goes to the data set
  // service.
  if (!dataSet) throw Exception("The CORBA transport is not connected");
  auto name = std::make_shared<TBstr>(AProviderName);
  auto metadata = std::make_shared<TVariantHolder>();
  Bounded(dataSet.Get(),
          [dataSet, name, metadata] { return dataSet->GetMetadata(name->Get(), &*metadata); });
  return VariantFromCom(metadata->Get());
}

std::shared_ptr<INServerConnection> CreateCorbaConnection(const TMemIniFile* AIni) {
  // Only settings are read at this point: bad ones throw here, and the bridge is not touched until
  // Connect.
  return std::make_shared<TCorbaIntf>(AIni);
}
