#include "update/ClientUpdateClasses.Server.h"

#include <algorithm>
#include <cerrno>

#include "common/BootLog.h"
#include "common/NSysUtils.h"
#include "common/NXMLUtils.h"
#include "common/ProgressWindow.h"
#include "common/TransferProgress.h"
#include "common/XMLUtils.h"
#include "contract/AppServerContract.h"
#include "errors/NError.h"
#include "install/ClientUpdateClasses.Transaction.h"
#include "install/ClientUpdateUtils.h"
#include "install/UpdateRun.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/TextFold.h"
#include "platform/UIThread.h"
#include "session/NServerMain.Replies.h"
#include "session/NServerMain.h"
#include "update/ClientUpdateClasses.ServerParams.h"

namespace AC = AppServerContract;

namespace {

// Where the bridge library the server sends is stored instead of itself.
constexpr char kBridgeWireName[] = "\\ORBLINK.DLL";
constexpr char kStagedBridgeName[] = "_ORBLINK.DLL";

// The entries of a comparison reply that copy or delete a file.
int FileActionCount(const std::vector<pugi::xml_node>& AFiles) {
  return static_cast<int>(std::count_if(AFiles.begin(), AFiles.end(), [](const pugi::xml_node& f) {
    const std::string_view action = f.attribute("action").as_string();
    return action == AC::kFileCopyAction || action == AC::kFileDeleteAction;
  }));
}

// CRC of a comparison entry: the low 32 bits of a decimal 64-bit number; 0
// when absent, empty or no number.
uint32_t EntryCRC(const pugi::xml_node& AEntry) {
  int64_t value = 0;
  if (!platform::TryStrToInt64(AEntry.attribute("CRC").as_string(), value)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

// A name of the server's as the progress shows it: without the leading "\\"
// that the server may give, as the local list names files.
std::string ShownFileName(const std::string& AName) {
  const size_t first = AName.find_first_not_of("\\/");
  return first == std::string::npos ? AName : AName.substr(first);
}

// The first bytes of a file (up to four).
std::string FirstBytes(const std::string& APath) {
  platform::TFileReader reader(APath);
  char bytes[4];
  size_t total = 0;
  while (total < sizeof bytes) {
    const size_t n = reader.Read(bytes + total, sizeof bytes - total);
    if (n == 0) break;
    total += n;
  }
  return std::string(bytes, total);
}

// True when the staged file AHave an earlier run left (this user's, or
// another's who may update the installation) holds the CRC-32 and has, or
// can be given, its mode: that of the file AOld it replaces, else a new
// file's by its first bytes. One that this user cannot read or give its mode
// (another user's, private to them or of another mode) is not reusable:
// logged, false.
bool TakeStaged(const std::string& AStaged, const platform::TFileStatus& AHave, uint32_t ACRC,
                const platform::TFileStatus& AOld, unsigned AUmask) {
  try {
    if (FileCRC32(AStaged) != ACRC) return false;
    const unsigned mode = AOld.IsRegular ? AOld.Mode : NewFileMode(FirstBytes(AStaged), AUmask);
    if (AHave.Mode != mode) platform::SetFileMode(AStaged, mode);
    return true;
  } catch (const platform::EOSError& e) {
    BootLog("The staged file " + AStaged + " is not reusable: " + e.Message);
    return false;
  }
}

// True when this user may resume the kept bytes ACut: read them, write on at
// their end and give the file its mode, as the fetch does once it is whole.
// Another member's, private to them or only the group's to write, is not
// resumable: logged, false.
bool CanResume(const std::string& ACut, const platform::TFileStatus& AKept) {
  try {
    platform::TFileReader reader(ACut, false);
    platform::TFileWriter writer(ACut, platform::TFileWriter::AppendExisting);
    platform::SetFileMode(ACut, AKept.Mode);
    return true;
  } catch (const platform::EOSError& e) {
    BootLog("The kept part of " + ACut + " is not resumable: " + e.Message);
    return false;
  }
}

// The bytes an earlier run kept of the target's file cut short (target +
// kCutSuffix), moved to the unfinished name APart (journaled before) to be
// resumed there; 0 when there are none to resume: none kept, a link or
// empty file in that name, bytes this user may not resume, or no CRC-32
// (ACRC 0) to check the whole file against at the end, and then whatever
// has the name is removed.
int64_t TakeKept(const std::string& ATarget, const std::string& APart, uint32_t ACRC) {
  const std::string cut = ATarget + kCutSuffix;
  const platform::TFileStatus kept = platform::GetLinkStatus(cut);
  if (!kept.Exists) return 0;
  if (ACRC != 0 && kept.IsRegular && kept.Size > 0 && CanResume(cut, kept)) {
    if (platform::GetLinkStatus(APart).Exists) platform::DeleteFile(APart);
    if (platform::MoveFileNoReplace(cut, APart)) return kept.Size;
    BootLog(platform::MakeOSError("Cannot rename " + cut + " to " + APart, errno).Message);
  }
  if (!platform::DeleteFile(cut))
    BootLog("Cannot remove " + cut + ": " + platform::MakeOSError("", errno).Message);
  return 0;
}

}  // namespace

std::string SafeServerFileName(const std::string& AName) {
  const auto refuse = [&]() -> std::string {
    RaiseLoggedError("Сервер указал недопустимое имя файла: " + AName);
  };
  std::string name = AName;
  std::replace(name.begin(), name.end(), '/', '\\');
  // "\\server\share" is a network path; "/..." is absolute here; "C:" a drive.
  if (AName.rfind("\\\\", 0) == 0 || AName.rfind("//", 0) == 0 || AName.rfind('/', 0) == 0 ||
      (AName.size() >= 2 && AName[1] == ':'))
    return refuse();
  std::string safe, part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '\\') {
      part += name[i];
      continue;
    }
    if (part == "..") return refuse();
    // Empty parts (a leading or doubled "\\") and "." stay inside: dropped.
    if (!part.empty() && part != ".") safe += (safe.empty() ? "" : "\\") + part;
    part.clear();
  }
  if (safe.empty()) return refuse();
  // The journal of the transaction that this very run keeps, and the lock it
  // holds the installation with.
  if (safe.find('\\') == std::string::npos && IsInstallationOwnFile(safe)) return refuse();
  // The transaction's own staged names: a file of such a name would be taken
  // for one, moved and removed by the staging of its neighbour.
  if (IsStagingName(safe)) return refuse();
  return safe;
}

TUpdateFromServer::TUpdateFromServer(TUpdateRun& ARun, const std::string& AResourceList,
                                     TNServer& AServer)
    : TUpdateEngine(ARun, AResourceList), FServer(AServer) {}

TNServer& TUpdateFromServer::Session() { return FUpdateServer ? *FUpdateServer : FServer; }

TUpdateFromServer::~TUpdateFromServer() {
  try {
    EndUpdate();
  } catch (const std::exception& e) {
    // A destructor must not throw; the session is gone either way.
    BootLog(std::string("Update server session: ") + e.what());
  }
}

void TUpdateFromServer::BeginUpdate() {
  BootLog("Update from server...");
  std::unique_ptr<TNServer> server;
  if (!GetUpdateServerConnection(server)) return;
  FUpdateServer = std::move(server);
}

void TUpdateFromServer::EndUpdate() {
  if (!FUpdateServer) return;
  BootLog("Switching back to main server..");
  FUpdateServer.reset();
}

bool TUpdateFromServer::HasChanges() {
  FRun.CheckBegun();
  const TXMLNode reply = CompareFiles(FResNames);
  return reply && FirstReplyElement(reply.Node, AC::kFileElement);
}

TXMLNode TUpdateFromServer::CompareFiles(const std::vector<std::string>& names) {
  const TXMLNode root = NewXMLRoot(AC::kClientUpdateRoot);
  root.Node.append_attribute(AC::kActionAttr).set_value(AC::kCompareFilesAction);
  const TXMLNode files = root.Wrap(root.Node.append_child(AC::kFileElement));
  AddLocalFiles(GetResourceMasks(names), files);
  pugi::xml_node resources = root.Node.append_child("RESOURCE");
  for (const std::string& name : names)
    resources.append_child("RESOURCE").append_attribute("NAME").set_value(name.c_str());
  return DocumentRoot(ProcessTaskResult(ExecTaskXML(Session(), NodeXML(root))));
}

void TUpdateFromServer::AddLocalFiles(const std::vector<std::string>& masks,
                                      const TXMLNode& AContainer) {
  FRun.CheckBegun();
  if (!platform::DirectoryExists(FExePath))
    RaiseLoggedError("Указанный путь: " + FExePath + " не доступен. ");
  TFilesList list;
  if (!list.BuildFileList(masks, FExePath)) return;
  for (int i = 0; i < list.Count(); ++i) {
    // A file that several masks match is one local file: listed once.
    if (i > 0 && platform::SameText(list.Strings(i), list.Strings(i - 1))) continue;
    TFileInfo& info = *list.GetData(i);
    pugi::xml_node entry = AContainer.Node.append_child(AC::kFileElement);
    entry.append_attribute("NAME").set_value(list.Strings(i).c_str());
    entry.append_attribute("SIZE").set_value(std::to_string(info.Size()).c_str());
    entry.append_attribute("TIME").set_value(DateTimeToISOText(info.FileTime()).c_str());
    entry.append_attribute("CRC").set_value(std::to_string(info.CRC32()).c_str());
  }
}

unsigned TUpdateFromServer::Umask() {
  if (FUmask < 0) FUmask = static_cast<int>(platform::ProcessUmask());
  return static_cast<unsigned>(FUmask);
}

TInstallPathResolver& TUpdateFromServer::Resolver() {
  if (!FResolver) FResolver = std::make_unique<TInstallPathResolver>(FExePath);
  return *FResolver;
}

// The comparison: its entries say what the update does. The window shows
// only when there is something to do, its bar a step per entry.
TUpdateEngine::TUpdatePlan TUpdateFromServer::PrepareUpdate(const std::vector<std::string>& names) {
  BootLog("Synchronize...");
  FReply = CompareFiles(names);
  FFiles.clear();
  if (FReply) FFiles = CollectReplyElements(FReply.Node, AC::kFileElement);
  BootLog("Changed files: " + std::to_string(FFiles.size()));
  return {!FFiles.empty(), static_cast<int>(FFiles.size())};
}

void TUpdateFromServer::StageChanges(TUpdaterTransaction& ATransaction,
                                     const std::shared_ptr<IProgressWindow>& AWindow) {
  // The bytes of the files are not known before they have arrived: the bar
  // follows the entries done.
  FProgress = std::make_unique<TTransferProgress>(AWindow, FileActionCount(FFiles), -1, "получен");
  // Files still in progress are abandoned (the fetcher goes) before the
  // rollback.
  TServerFileFetcher fetcher(
      Session(), FilesInFlight(), Umask(),
      [this, &ATransaction](const TServerFileFetch& f) {
        ATransaction.AddFinished(f.Part, f.WrittenCRC);
        ++FFigures.Copied;
        FProgress->FileFinished(ShownFileName(f.Name));
      },
      [this](const TServerFileFetch& f, int64_t n) {
        FFigures.Bytes += n;
        FProgress->BytesMoved(ShownFileName(f.Name), n);
      },
      Session().PartsInFlight());
  FFigures.Begun = !FFiles.empty();
  PlanStaging(FFiles);
  // A deletion only moves a file aside, at once: deletions follow the
  // copies, so that the progress tells the files in flight, then what goes.
  std::vector<std::pair<std::string, std::string>> deletions;  // path, name
  for (const pugi::xml_node& file : FFiles) {
    const std::string action = file.attribute("action").as_string();
    const std::string name = file.attribute("NAME").as_string();
    if (action == AC::kFileDeleteAction)
      deletions.emplace_back(Resolver().Resolve(SafeServerFileName(name)), name);
    else if (action == AC::kFileCopyAction)
      StartDownload(fetcher, name, EntryCRC(file));
    else
      FProgress->Skipped();  // an entry of another action changes nothing
  }
  fetcher.Finish();
  for (const auto& [path, name] : deletions) {
    MoveAsideForReplace(path);
    ++FFigures.Deleted;
    FProgress->Deleted(ShownFileName(name));
  }
}

void TUpdateFromServer::EndUpdateWork() {
  FProgress.reset();
  FResolver.reset();
  FFiles.clear();
  FReply = {};
}

int TUpdateFromServer::FilesInFlight() {
  const int width = Session().FilesInFlight();
  BootLog("Files fetched at once: " + std::to_string(width) + ", parts of a file: " +
          std::to_string(Session().PartsInFlight()) + " (" + Session().ConnectionMode() + ")");
  return width;
}

// The entries are taken in the reply's order, as the run takes them, so
// that each name resolves as it will then. One journal write (and flush) for
// the whole run instead of one per file.
void TUpdateFromServer::PlanStaging(const std::vector<pugi::xml_node>& AFiles) {
  std::vector<std::string> planned;
  for (const pugi::xml_node& file : AFiles) {
    const std::string action = file.attribute("action").as_string();
    if (action != AC::kFileCopyAction && action != AC::kFileDeleteAction) continue;
    const std::string name = file.attribute("NAME").as_string();
    const std::string wireName = SafeServerFileName(name);
    const bool bridge = action == AC::kFileCopyAction && platform::SameText(name, kBridgeWireName);
    const std::string target = Resolver().Resolve(bridge ? kStagedBridgeName : wireName);
    const platform::TFileStatus old = platform::GetLinkStatus(target);
    if (old.Exists && !old.IsDirectory) planned.push_back(target + kDelSuffix);
    if (action == AC::kFileCopyAction) planned.push_back(target + kPartSuffix);
  }
  Transaction().PlanChanges(planned);
}

void TUpdateFromServer::StartDownload(TServerFileFetcher& AFetcher, const std::string& AName,
                                      uint32_t ACRC) {
  const std::string wireName = SafeServerFileName(AName);
  TInstallPathResolver& resolver = Resolver();
  const bool bridge = platform::SameText(AName, kBridgeWireName);
  const std::string localName = bridge ? std::string(kStagedBridgeName) : wireName;
  const std::string target = resolver.Resolve(localName);
  // A folder in the file's place would make the commit fail after the whole
  // file had come: refused before anything is fetched.
  if (platform::GetLinkStatus(target).IsDirectory)
    RaiseLoggedError("Не удалось обновить файл: " + AName + " (на его месте в установке папка)");
  // The file starts once the fetch has room for it: the progress tells it
  // among those in flight only from then on.
  AFetcher.WaitForRoom();
  BootLog("Копируется файл: " + (bridge ? resolver.Resolve(wireName) : target));
  resolver.EnsureFolderOf(localName);
  TServerFileFetch fetch;
  fetch.Name = AName;
  fetch.Staged = target + kNewSuffix;
  fetch.Part = target + kPartSuffix;
  fetch.CRC = ACRC;
  // Another spelling of the name may be in progress: nothing of the file is
  // looked at until that is complete, and has its staged name.
  AFetcher.WaitForStaged(fetch.Staged);
  Transaction().StageNow(fetch.Staged);
  // A replaced file keeps its mode.
  const platform::TFileStatus old = platform::GetLinkStatus(target);
  fetch.Replaces = old.IsRegular;
  fetch.ReplacedMode = old.Mode;
  MoveAsideForReplace(target);
  const platform::TFileStatus have = platform::GetLinkStatus(fetch.Staged);
  if (ACRC != 0 && have.IsRegular && TakeStaged(fetch.Staged, have, ACRC, old, Umask())) {
    // Fetched completely by an earlier run (a staged file has its name only
    // once it is whole on the disk, with its time).
    Transaction().AddChange(fetch.Staged, actCopy);
    ++FFigures.Copied;
    ++FFigures.Reused;
    if (FProgress) {
      FProgress->FileStarted(ShownFileName(AName));
      FProgress->FileFinished(ShownFileName(AName));
    }
    return;
  }
  // A staged file not taken goes: the file fetched now replaces it.
  if (have.Exists && !platform::DeleteFile(fetch.Staged))
    BootLog("Cannot remove " + fetch.Staged + ": " + platform::MakeOSError("", errno).Message);
  fetch.Resume = TakeKept(target, fetch.Part, ACRC);
  if (FProgress) FProgress->FileStarted(ShownFileName(AName));
  AFetcher.Start(fetch);
}
