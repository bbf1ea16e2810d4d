/*
 * Reaches the application server through the COM classes of a CORBA bridge library: an ORB and
 * three server objects for sessions, data sets and jobs. The constructor only works out addresses
 * and settings; Connect creates and configures the objects, the request methods forward to them,
 * and Disconnect drops them. Job requests go to the transact engine, metadata requests to the data
 * set provider. The object pointers are shared state: they are written under FLock and read as
 * copies taken under FLock, so bridge calls run outside the lock. Failed HRESULTs become
 * exceptions in Check.
 */
#include "server/NServerConn.Corba.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "common/NStringUtils.h"
#include "common/VarsInit.h"
#include "jobs/errors/NError.h"
#include "platform/ComVariant.h"
#include "platform/FileOps.h"
#include "platform/Folders.h"
#include "platform/TextFold.h"
#include "server/ClientIniParams.h"
#include "server/CompressionUtils.h"
#include "server/KsComObj.h"
#include "server/NServerConn.Http.h"

using namespace platform;
using namespace OrbLink;

namespace {

// Object names of the server objects in their corbaloc addresses.
constexpr char kSessionProviderObject[] = "SessionProvider";
constexpr char kDataSetProviderObject[] = "DataSetProvider";
constexpr char kTransactEngineObject[] = "TransactEngine";

std::vector<std::string> SplitEntries(const std::string& AText) {
  std::vector<std::string> entries;
  size_t start = 0;
  // The bound is inclusive, so an empty text or one ending in ";" gets a last pass with an empty
  // entry, which is dropped; start = end + 1 then passes size() and ends the loop.
  while (start <= AText.size()) {
    size_t end = AText.find(';', start);
    if (end == std::string::npos) end = AText.size();
    const std::string entry = Trim(AText.substr(start, end - start));
    if (!entry.empty()) entries.push_back(entry);  // "a;;b;" holds two servers
    start = end + 1;
  }
  return entries;
}

// Gives one address per server in the order listed: servers a and b with SessionProvider give two
// entries joined by ";", ending in "@a/SessionProvider" and "@b/SessionProvider". No servers give
// "".
std::string BuildLocation(const std::vector<std::string>& AServers, const char* AObject) {
  std::string location;
  for (const std::string& server : AServers) {
    if (!location.empty()) location += ";";
    location += "corbaloc:iiop:1.2@" + server + "/" + AObject;
  }
  return location;
}

// Raises the error of a failed bridge call on AObject.
void Check(HRESULT ACode, IUnknown* AObject) {
  if (Succeeded(ACode)) return;
  // The description tied to the object is preferred; the general text for the code stands in when
  // there is none.
  std::string message = ComErrorDescription(AObject);
  if (message.empty()) message = OleErrorText(ACode);
  // A lost connection gets its own exception type, so callers can tell it from the other bridge
  // errors, which arrive as EOleException.
  if (ACode == kNoConnection)
    throw ENError(std::string(kNoServerConnectionMsg) + "\r\r" + message, E_ABORT);
  throw EOleException(message, ACode);
}

// The object's interface T; fails as a bridge call that answered E_NOINTERFACE.
template <class T>
TComPtr<T> Need(const TComPtr<IUnknown>& AObject) {
  TComPtr<T> result = AObject.Query<T>();
  if (!result) throw EOleException(OleErrorText(E_NOINTERFACE), E_NOINTERFACE);
  return result;
}

// A reply block of the bridge, freed in every case.
std::string TakeBlock(int32_t ASize, uint8_t* ABlock) {
  struct TFree {
    void operator()(uint8_t* p) const { CoTaskMemFree(p); }
  };
  // Ownership is taken before the size check, so the block is freed even when that check throws. A
  // null block passes only with size 0.
  const std::unique_ptr<uint8_t, TFree> block(ABlock);
  if (ASize < 0 || (ASize > 0 && !ABlock)) throw Exception("The bridge gave a malformed reply");
  return ASize ? std::string(reinterpret_cast<const char*>(ABlock), static_cast<size_t>(ASize))
               : std::string();
}

// Sets the three (four) IService properties this transport gives a server object.
void SetUp(IService* AService, const std::string& ALocation, bool AFourth) {
  TBstr location(ALocation);
  Check(AService->SetLocation(location.Get()), AService);
  Check(AService->SetCallTimeout(-1), AService);
  // Connect asks for this on the data set provider and the transact engine, but not on the session
  // provider, whose retry count is left alone.
  if (AFourth) Check(AService->SetRetryCount(0), AService);
}

}  // namespace

// An object's own address entry wins; "Server" only fills the addresses still empty. With
// Server=a;b and a DataSetProvider entry, that entry is kept and the other two addresses are built
// for a and b. With a null AIni the values come from GetClientIniParam instead of the "CORBA"
// section. Nothing is connected here.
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
  // Only TRUE switches SSL on; another value, such as "1", or a missing entry leaves it off.
  FUseSSL = SameText(setting("UseSSL"), "TRUE");
  FSSLCertificateProviderName = setting("SSLProvider");
  FBridgeFolder = setting(kBridgeFolderKey);
  // Each address must be known by now, from its own entry or from "Server": Connect passes them on
  // without checking them again.
  if (FSessionProviderLocation.empty() || FDataSetProviderLocation.empty() ||
      FTransactEngineLocation.empty())
    throw ENError("В ini-файле '" + (AIni ? AIni->FileName() : ClientIdentity.IniFileName) +
                      "' не найдены параметры соединения к серверу",
                  -1);
}

// Takes the three addresses as given: no settings are read, and the completeness check of the
// other constructor does not run.
TCorbaIntf::TCorbaIntf(std::string ASessionProviderLocation, std::string ADataSetProviderLocation,
                       std::string ATransactEngineLocation)
    : FSessionProviderLocation(std::move(ASessionProviderLocation)),
      FDataSetProviderLocation(std::move(ADataSetProviderLocation)),
      FTransactEngineLocation(std::move(ATransactEngineLocation)) {}

TCorbaIntf::~TCorbaIntf() = default;

// The first folder holding a match wins, so a copy beside the program hides one in the fallback
// folder. Empty names and missing folders are skipped. The name is compared without regard to
// case, and the path returned uses the spelling found on disk, which matters where file names are
// case-sensitive.
std::string FindBridgeLibrary(const std::string& AProgramFolder,
                              const std::string& AFallbackFolder) {
  for (const std::string& folder : {AProgramFolder, AFallbackFolder}) {
    if (folder.empty() || !DirectoryExists(folder)) continue;
    std::vector<std::string> names;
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

// The caller works on its own reference after the lock is released. A Disconnect on another thread
// then clears only the field, and a slow bridge call does not keep other threads waiting for
// FLock.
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

// Goes through Engine, so a transport that is not connected is reported as such before the
// extended interface is asked for.
TComPtr<ITransactEngineEx> TCorbaIntf::EngineEx() const {
  TComPtr<ITransactEngineEx> engine = Engine().Query<ITransactEngineEx>();
  if (!engine) throw Exception("Ошибка получения интерфейса ITransactEngineEx");
  return engine;
}

// All four credentials are fetched before the first setter runs, so a provider that fails leaves
// the ORB's SSL settings untouched. The user name selects the certificate, key and password; the
// CA certificates do not depend on it.
void TCorbaIntf::ApplySslSettings(const TComPtr<IORBProvider>& AOrb, const std::string& AUserName) {
  const TComPtr<ICertificateProvider> provider =
      Need<ICertificateProvider>(CreateClassObjectByName(FSSLCertificateProviderName));
  const TBstr user(AUserName);
  TBstr certificate, key, password, authorities;
  Check(provider->GetCertificate(user.Get(), certificate.Out()), provider.Get());
  Check(provider->GetPrivateKey(user.Get(), key.Out()), provider.Get());
  Check(provider->GetPrivateKeyPassword(user.Get(), password.Out()), provider.Get());
  Check(provider->GetCACertificates(authorities.Out()), provider.Get());
  const TComPtr<IORBSSLSettings> ssl = AOrb.Query<IORBSSLSettings>();
  if (!ssl) throw EOleException(OleErrorText(E_NOINTERFACE), E_NOINTERFACE);
  Check(ssl->SetUseSSL(VARIANT_TRUE), ssl.Get());
  Check(ssl->SetCertificate(certificate.Get()), ssl.Get());
  Check(ssl->SetPrivateKey(key.Get()), ssl.Get());
  Check(ssl->SetPrivateKeyPassword(password.Get()), ssl.Get());
  Check(ssl->SetCACertificates(authorities.Get()), ssl.Get());
}

// The order matters: the classes must be registered before one can be created, and the ORB is
// initialized and given its SSL settings before the server objects are made. Each server object is
// configured first and stored afterwards, so another thread cannot pick up one without its
// address.
void TCorbaIntf::Connect(const std::string& AUserName, bool ACertificateLogin) {
  std::string known;
  // The library is searched for and registered only when the ORB class is still unknown, so a
  // later Connect skips this step.
  if (!LibraryOfClass(CLSID_ORBProvider, known))
    RegisterLibraryClasses(FindBridgeLibrary(ExeFolder(), FBridgeFolder));

  const TComPtr<IORBProvider> orb = Need<IORBProvider>(CreateClassObject(CLSID_ORBProvider));
  Check(orb->Initialize(kORBClientMode), orb.Get());
  {
    std::lock_guard<std::mutex> guard(FLock);
    FOrb = orb;
  }
  // A certificate login skips these settings even when UseSSL is on.
  if (!ACertificateLogin && FUseSSL) ApplySslSettings(orb, AUserName);

  const auto dataSet = Need<IDataSetProvider>(CreateClassObject(CLSID_DataSetProvider));
  SetUp(dataSet.Get(), FDataSetProviderLocation, true);
  {
    std::lock_guard<std::mutex> guard(FLock);
    FDataSetProvider = dataSet;
  }
  const auto engine = Need<ITransactEngine>(CreateClassObject(CLSID_TransactEngine));
  SetUp(engine.Get(), FTransactEngineLocation, true);
  {
    std::lock_guard<std::mutex> guard(FLock);
    FTransactEngine = engine;
    // On a repeated Connect the earlier session provider goes in the same locked step that brings
    // in the new engine, so the two are not seen together if creating the new provider fails.
    FSessionProvider.Reset();
  }
  const auto session = Need<ISessionProvider>(CreateClassObject(CLSID_SessionProvider));
  SetUp(session.Get(), FSessionProviderLocation, false);
  std::lock_guard<std::mutex> guard(FLock);
  FSessionProvider = session;
}

void TCorbaIntf::Disconnect() {
  // Must come first: it needs the objects still held, and it takes FLock itself through Held.
  // Called under the guard below, it would lock a non-recursive mutex twice.
  SetSessionID(0);
  std::lock_guard<std::mutex> guard(FLock);
  FDataSetProvider.Reset();
  FTransactEngine.Reset();
  FSessionProvider.Reset();
  FOrb.Reset();
}

void TCorbaIntf::SetSessionID(int64_t ASessionID) {
  // The bridge takes 32 bits, so only the low half of the number is passed on: 4294967301
  // (0x100000005) is sent as 5.
  const auto low = static_cast<int32_t>(static_cast<uint32_t>(ASessionID & 0xFFFFFFFF));
  IService* services[3] = {};
  // These copies keep the objects alive while the loop uses the raw pointers in services. Objects
  // not held are null and skipped, so the call is harmless before Connect and after Disconnect.
  TComPtr<ISessionProvider> session = Held(FSessionProvider);
  TComPtr<ITransactEngine> engine = Held(FTransactEngine);
  TComPtr<IDataSetProvider> dataSet = Held(FDataSetProvider);
  services[0] = session.Get();
  services[1] = engine.Get();
  services[2] = dataSet.Get();
  for (IService* service : services)
    if (service) Check(service->SetSessionID(low), service);
}

// Does nothing when no engine is held, so it may be called without a connection.
void TCorbaIntf::PrepareLogout() {
  if (TComPtr<ITransactEngine> engine = Held(FTransactEngine))
    Check(engine->SetRetryCount(0), engine.Get());
}

std::string TCorbaIntf::ProcessJob(const std::string& ATask, bool ACompress) {
  std::string body = ATask;
  if (ACompress) PackPayload(body);
  // Checked after packing, because the packed size is what must fit the bridge's 32-bit length.
  // PackPayload works in place, hence the copy of ATask.
  if (body.size() > INT32_MAX) throw Exception("The task is larger than 2 GB");
  const TComPtr<ITransactEngineEx> engine = EngineEx();
  int32_t size = 0;
  uint8_t* block = nullptr;
  const HRESULT hr =
      engine->ProcessJobEx(static_cast<int32_t>(body.size()),
                           reinterpret_cast<const uint8_t*>(body.data()), &size, &block);
  // Check throws on failure, so a block that came with a failed call has to be freed before it. On
  // success TakeBlock becomes the owner.
  if (Failed(hr)) CoTaskMemFree(block);
  Check(hr, engine.Get());
  std::string reply = TakeBlock(size, block);
  // Runs whatever ACompress says: that flag governs the request only.
  UnpackPayload(reply);
  return reply;
}

// The task travels as a BSTR through the base interface, without the packing that ProcessJob
// offers.
int32_t TCorbaIntf::StartJob(const std::string& ATask) {
  const TComPtr<ITransactEngine> engine = Engine();
  const TBstr task(ATask);
  int32_t job = 0;
  Check(engine->StartJob(task.Get(), &job), engine.Get());
  return job;
}

bool TCorbaIntf::CancelJob(int32_t AJob_ID) {
  const TComPtr<ITransactEngine> engine = Engine();
  VARIANT_BOOL cancelled = VARIANT_FALSE;
  Check(engine->CancelJob(AJob_ID, &cancelled), engine.Get());
  // Compared with 0 because VARIANT_TRUE is -1, not 1.
  return cancelled != 0;
}

Variant TCorbaIntf::GetJobStatus(int32_t AJob_ID) {
  const TComPtr<ITransactEngine> engine = Engine();
  TVariantHolder status;
  Check(engine->GetJobStatus(AJob_ID, &status), engine.Get());
  return VariantFromCom(status.Get());
}

std::string TCorbaIntf::FetchJob(int32_t AJob_ID) {
  const TComPtr<ITransactEngineEx> engine = EngineEx();
  int32_t size = 0;
  uint8_t* block = nullptr;
  const HRESULT hr = engine->FetchJobEx(AJob_ID, &size, &block);
  // Same ownership rule as in ProcessJob: free on failure here, otherwise leave the block to
  // TakeBlock.
  if (Failed(hr)) CoTaskMemFree(block);
  Check(hr, engine.Get());
  std::string reply = TakeBlock(size, block);
  UnpackPayload(reply);
  return reply;
}

// The one request served by the data set provider, so it makes its own connection check instead of
// using Engine.
Variant TCorbaIntf::GetMetadata(const std::string& AProviderName) {
  const TComPtr<IDataSetProvider> dataSet = Held(FDataSetProvider);
  if (!dataSet) throw Exception("The CORBA transport is not connected");
  const TBstr name(AProviderName);
  TVariantHolder metadata;
  Check(dataSet->GetMetadata(name.Get(), &metadata), dataSet.Get());
  return VariantFromCom(metadata.Get());
}

// Missing addresses already fail here, in the constructor; bridge errors can appear only from
// Connect on.
std::shared_ptr<INServerConnection> CreateCorbaConnection(const TMemIniFile* AIni) {
  return std::make_shared<TCorbaIntf>(AIni);
}
