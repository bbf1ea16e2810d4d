#include "update/ClientUpdateClasses.Server.h"

#include <algorithm>

#include "common/Base64.h"
#include "common/BootLog.h"
#include "common/NSysUtils.h"
#include "common/NXMLUtils.h"
#include "common/ProgressWindow.h"
#include "common/TransferProgress.h"
#include "common/XMLUtils.h"
#include "contract/AppServerContract.h"
#include "dialogs/WindowFactory.h"
#include "errors/NError.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/TextFold.h"
#include "platform/UIThread.h"
#include "session/NServerMain.Replies.h"
#include "session/NServerMain.h"
#include "update/ClientUpdateClasses.Transaction.h"
#include "update/ClientUpdateUtils.h"

namespace AC = AppServerContract;

namespace {

// The largest part, in bytes, that a part request asks for; a larger one is refused.
constexpr char kMaxPartSize[] = "100000";
constexpr int64_t kMaxPartBytes = 100000;
// The most bytes the reply to one part request may hold: a full part is
// 133336 characters of base64; the rest leaves room for line breaks in the
// base64, the framing, a long file name and an error document instead.
constexpr size_t kPartReplyLimit = size_t{1} << 20;
// Where the bridge library the server sends is stored instead of itself.
constexpr char kBridgeWireName[] = "\\ORBLINK.DLL";
constexpr char kStagedBridgeName[] = "_ORBLINK.DLL";

// The deepest an element of a reply may lie below the reply's root: the
// protocol's replies are two or three levels deep.
constexpr int kMaxReplyDepth = 256;

// Calls AVisit for every element below ARoot in document order until it
// returns false, without recursion (a hostile reply may nest elements as
// deep as its size allows). Fails with ENError (logged) at an element deeper
// than kMaxReplyDepth below ARoot.
template <class TVisit>
void ForEachElement(const pugi::xml_node& ARoot, TVisit AVisit) {
  int depth = 1;  // of node below ARoot
  for (pugi::xml_node node = ARoot.first_child(); node;) {
    if (node.type() == pugi::node_element) {
      if (depth > kMaxReplyDepth)
        RaiseLoggedError("Ответ сервера вложен слишком глубоко: элементы глубже " +
                         std::to_string(kMaxReplyDepth) + " уровней не читаются");
      if (!AVisit(node)) return;
      if (pugi::xml_node child = node.first_child()) {
        node = child;
        ++depth;
        continue;
      }
    }
    // The next node in document order: the next sibling of node or of its
    // nearest ancestor below ARoot.
    while (!node.next_sibling()) {
      node = node.parent();
      if (--depth == 0) return;
    }
    node = node.next_sibling();
  }
}

// Every element named AName below ARoot, in document order.
std::vector<pugi::xml_node> CollectElements(const pugi::xml_node& ARoot, const char* AName) {
  std::vector<pugi::xml_node> found;
  ForEachElement(ARoot, [&](const pugi::xml_node& node) {
    if (std::string_view(node.name()) == AName) found.push_back(node);
    return true;
  });
  return found;
}

// The first element named AName below ARoot; empty when none.
pugi::xml_node FirstElement(const pugi::xml_node& ARoot, const char* AName) {
  pugi::xml_node found;
  ForEachElement(ARoot, [&](const pugi::xml_node& node) {
    if (std::string_view(node.name()) == AName) found = node;
    return !found;
  });
  return found;
}

// The element's text and CDATA content; false (null) when it has none. A
// single text node (the usual part) is read in place, without a copy.
bool ElementText(const pugi::xml_node& AElement, std::string& AJoined, std::string_view& AText) {
  AJoined.clear();
  int count = 0;
  for (pugi::xml_node child = AElement.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      if (count++ == 0) AText = child.value();
      AJoined += child.value();
    }
  if (count > 1) AText = AJoined;
  return count > 0;
}

// The entries of a comparison reply that copy or delete a file.
int FileActionCount(const std::vector<pugi::xml_node>& AFiles) {
  return static_cast<int>(std::count_if(AFiles.begin(), AFiles.end(), [](const pugi::xml_node& f) {
    const std::string_view action = f.attribute("action").as_string();
    return action == "copy" || action == "delete";
  }));
}

// CRC of a comparison entry: the low 32 bits of a decimal 64-bit number; 0
// when absent, empty or no number.
uint32_t EntryCRC(const pugi::xml_node& AEntry) {
  int64_t value = 0;
  if (!platform::TryStrToInt64(AEntry.attribute("CRC").as_string(), value)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(value));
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

// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  return slash == std::string::npos ? "." : APath.substr(0, slash);
}

// Sends one part request and returns the reply's root element. ALost is set
// when the exchange failed with the program's error of a lost server
// connection (E_ABORT).
TXMLNode RequestPart(TNServer& AServer, const std::string& ATask, bool& ALost) {
  std::string reply;
  try {
    reply = ExecTaskXML(AServer, ATask);
  } catch (const ENError& e) {
    ALost = e.Code() == E_ABORT;
    throw;
  }
  return DocumentRoot(ProcessTaskResult(reply));
}

// The parts of one file as they are written into its staged file.
class TStagedWriter {
 public:
  // AName: the file's name as the server gave it; AFolder: where the staged
  // file is, for the free-space check. AWriter must outlive this object.
  TStagedWriter(std::string AName, platform::TFileWriter& AWriter, std::string AFolder)
      : Name(std::move(AName)), Writer(AWriter), Folder(std::move(AFolder)) {}

  const std::string Name;
  platform::TFileWriter& Writer;
  const std::string Folder;
  int64_t Offset = 0;  // the bytes written so far
  uint32_t CRC = 0;    // their CRC-32
  std::string Head;    // their first bytes (up to four)

  // Decodes the part in AFile, checks it against the root's "part_size" and
  // the size asked for, and appends it; returns its bytes (0 for a part
  // without data). Fails with EConvertError for bad base64, ENError (logged)
  // for a part larger than asked or more than the disk holds, "Assertion
  // failure..." for a part_size that differs, and the file's errors.
  int64_t Append(const TXMLNode& ARoot, const pugi::xml_node& AFile) {
    std::string_view base64;
    if (!ElementText(AFile, FText, base64)) return 0;
    // The buffer keeps its capacity from part to part.
    if (FBytes.size() < Base64DecodedBound(base64.size()))
      FBytes.resize(Base64DecodedBound(base64.size()));
    const int64_t n = DecodeBase64(base64, FBytes.data());
    if (n < 0)
      throw platform::EConvertError("The server's part of " + Name + " is not valid base64");
    if (n > kMaxPartBytes)
      RaiseLoggedError("Сервер прислал часть файла " + Name + " размером " + std::to_string(n) +
                       " байт, больше запрошенных " + kMaxPartSize);
    const int64_t partSize = GetAttrRequired(ARoot, AC::kPartSizeAttr).ToInt64();
    if (partSize != n)
      throw platform::Exception("Assertion failure: part_size " + std::to_string(partSize) +
                                " of " + Name + " differs from the " + std::to_string(n) +
                                " bytes received");
    TUpdateEngine::CheckFreeSpace(Folder, n);
    Writer.Write(FBytes.data(), static_cast<size_t>(n));
    CRC = BufferCRC32(CRC, FBytes.data(), static_cast<size_t>(n));
    if (Head.size() < 4) Head.append(FBytes.data(), std::min<size_t>(n, 4 - Head.size()));
    Offset += n;
    return n;
  }

 private:
  std::string FText, FBytes;
};

}  // namespace

std::string SafeServerFileName(const std::string& AName) {
  const auto refuse = [&]() -> std::string {
    RaiseLoggedError("Сервер указал недопустимое имя файла: " + AName);
  };
  std::string name = AName;
  std::replace(name.begin(), name.end(), '/', '\\');
  // "\\server\share" is a network path; "/..." is absolute here; "C:" a drive.
  if (AName.rfind("\\\\", 0) == 0 || AName.rfind("//", 0) == 0 || AName.rfind("/", 0) == 0 ||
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
  // The journal of the transaction that this very run keeps.
  if (safe.find('\\') == std::string::npos && platform::SameText(safe, kJournalFileName))
    return refuse();
  // The transaction's own staged names: a file of such a name would be taken
  // for one, moved and removed by the staging of its neighbour.
  if (IsStagingName(safe)) return refuse();
  return safe;
}

unsigned NewFileMode(const std::string& AFirstBytes, unsigned AUmask) {
  static const std::string kElfMagic(
      "\x7f"
      "ELF",
      4);
  const bool executable = AFirstBytes.starts_with(kElfMagic) || AFirstBytes.starts_with("#!");
  return (executable ? 0755u : 0644u) & ~AUmask;
}

bool StagedFileTime(platform::TDateTime ATime, timespec& AFileTime) {
  if (ATime == 0) return false;
  platform::TDateTimeParts parts;
  try {
    parts = platform::DecodeDateTime(ATime);
  } catch (const platform::EConvertError&) {
    return false;
  }
  if (parts.Year < 1980 || parts.Year > 2107) return false;
  parts.Second -= parts.Second % 2;
  parts.MSec = 0;
  AFileTime = platform::ToFileTime(platform::EncodeDateTime(parts));
  return true;
}

TUpdateFromServer::TUpdateFromServer(TNServer& AServer, const std::string& AExePath)
    : TUpdateEngine(AExePath), FServer(AServer) {}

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
  const TXMLNode reply = CompareFiles(FResNames);
  return reply && FirstElement(reply.Node, AC::kFileElement);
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

void TUpdateFromServer::Update(const std::vector<std::string>& names) {
  BootLog("Synchronize...");
  const TXMLNode reply = CompareFiles(names);
  std::vector<pugi::xml_node> files;
  if (reply) files = CollectElements(reply.Node, AC::kFileElement);
  BootLog("Changed files: " + std::to_string(files.size()));
  ProgressWindow.reset();
  if (ProgressWindowEnabled && !files.empty()) {
    auto window = WindowFactory().NewProgressWindow();
    window->SetCaption("Обновление файлов программы");
    window->SetMax(static_cast<int>(files.size()));
    window->SetStatusText("Процесс обновления..");
    window->Show();
    platform::ProcessPendingMessages();
    ProgressWindow = window;
  }
  struct TCleanup {
    TUpdateFromServer& Engine;
    ~TCleanup() {
      TUpdaterTransaction::GlobalFreeInstance();
      Engine.FProgress.reset();
      ProgressWindow.reset();
      Engine.FResolver.reset();
    }
  } cleanup{*this};
  FProgress =
      std::make_unique<TTransferProgress>(ProgressWindow, FileActionCount(files), -1, "получен");
  TUpdaterTransaction::GlobalInitInstance();
  try {
    std::string status;
    for (const pugi::xml_node& file : files) {
      const std::string action = file.attribute("action").as_string();
      const std::string name = file.attribute("NAME").as_string();
      if (action == "delete") {
        MoveAsideForReplace(Resolver().Resolve(SafeServerFileName(name)));
        FProgress->Deleted(name);
        status = "Удаляется файл: " + name;
      } else if (action == "copy") {
        FProgress->FileStarted(name);
        DownloadFile(name, EntryCRC(file));
        FProgress->FileFinished(name);
        status = "Копируется файл: " + name;
      }
      if (ProgressWindow) ProgressWindow->SetStatus(status);
    }
    TUpdaterTransaction::GlobalCommitChanges();
  } catch (...) {
    TUpdaterTransaction::GlobalRollbackChanges();
    throw;
  }
}

void TUpdateFromServer::DownloadFile(const std::string& AName, uint32_t ACRC) {
  const std::string wireName = SafeServerFileName(AName);
  TInstallPathResolver& resolver = Resolver();
  const bool bridge = platform::SameText(AName, kBridgeWireName);
  const std::string localName = bridge ? std::string(kStagedBridgeName) : wireName;
  const std::string target = resolver.Resolve(localName);
  BootLog("Копируется файл: " + (bridge ? resolver.Resolve(wireName) : target));
  resolver.EnsureFolderOf(localName);
  const std::string staged = target + kNewSuffix;
  // A replaced file keeps its mode.
  const platform::TFileStatus old = platform::GetLinkStatus(target);
  MoveAsideForReplace(target);
  const platform::TFileStatus have = platform::GetLinkStatus(staged);
  if (ACRC != 0 && have.IsRegular && FileCRC32(staged) == ACRC) {
    // Fetched completely by an earlier run.
    platform::SetFileMode(staged,
                          old.IsRegular ? old.Mode : NewFileMode(FirstBytes(staged), Umask()));
  } else {
    FetchParts(AName, staged, ACRC, old.Mode, old.IsRegular);
  }
  TUpdaterTransaction::GlobalAddChange(staged, actCopy);
}

void TUpdateFromServer::FetchParts(const std::string& AName, const std::string& AStaged,
                                   uint32_t ACRC, unsigned AReplacedMode, bool AReplaces) {
  bool connectionLost = false;
  try {
    platform::TFileWriter writer(AStaged);
    const TNServerReplyLimitScope replyLimit(Session(), kPartReplyLimit);
    TStagedWriter staged{AName, writer, FolderOf(AStaged)};
    const std::string request = std::string("<") + AC::kClientUpdateRoot + " action=\"" +
                                AC::kGetFileAction + "\" file_name=\"" + XMLAttrText(AName) +
                                "\" max_size=\"" + kMaxPartSize + "\" offset = \"";
    std::string timeText;
    for (bool finished = false; !finished;) {
      const TXMLNode root =
          RequestPart(Session(), request + std::to_string(staged.Offset) + "\"/>", connectionLost);
      const pugi::xml_node file =
          root ? FirstElement(root.Node, AC::kFileElement) : pugi::xml_node();
      if (!file)
        throw platform::Exception("The server's part of " + AName + " holds no " +
                                  AC::kFileElement + " element");
      const int64_t n = staged.Append(root, file);
      if (FProgress) FProgress->BytesMoved(AName, n);
      finished = GetAttrRequired(root, AC::kFinishedAttr).ToBool();
      timeText.clear();
      GetAttrStr(root, AC::kFileTimeAttr, timeText);
      platform::ProcessPendingMessages();
      // A server that never says "finished" would keep the run going forever.
      if (n == 0 && !finished)
        RaiseLoggedError("Сервер прислал пустую часть файла " + AName + ", которая не последняя");
    }
    writer.SetSize(staged.Offset);
    writer.SetMode(AReplaces ? AReplacedMode : NewFileMode(staged.Head, Umask()));
    timespec fileTime{};
    if (StagedFileTime(ISOTextToDateTime(timeText), fileTime)) writer.SetModifyTime(fileTime);
    writer.Close();
    if (ACRC != 0 && staged.CRC != ACRC)
      RaiseLoggedError("Контрольная сумма полученного файла " + AName + " (" +
                       std::to_string(staged.CRC) + ") не совпадает с указанной сервером (" +
                       std::to_string(ACRC) + ")");
  } catch (...) {
    // A partial staged file is never taken by a later run (that needs the
    // whole file's CRC-32): it would only take up the disk. What a lost
    // connection left (whole parts) stays.
    if (!connectionLost) platform::DeleteFile(AStaged);
    throw;
  }
}
