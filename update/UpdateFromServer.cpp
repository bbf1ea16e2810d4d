/*
 * Asks the server which program files differ from the local ones and stages the new contents
 * beside their targets. CompareFiles sends the name, size, time and CRC of the local files; Update
 * walks the reply, moving a file aside for "delete" and calling DownloadFile for "copy", where
 * FetchParts collects the content in base64 parts. The moves and staged files belong to the global
 * TUpdaterTransaction, which Update sets up, commits or rolls back, and frees. BeginUpdate and
 * EndUpdate swap the global MainServer for the update server's session and back.
 */
#include "update/UpdateFromServer.h"

#include <algorithm>

#include "common/Base64.h"
#include "common/BootLog.h"
#include "common/NSysUtils.h"
#include "common/NXMLUtils.h"
#include "common/ProgressWindow.h"
#include "common/XMLUtils.h"
#include "dialogs/WindowFactory.h"
#include "jobs/errors/NError.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/TextFold.h"
#include "platform/UIThread.h"
#include "server/NServerMain.h"
#include "server/contract/AppServerContract.h"
#include "server/session/NServerSession.h"
#include "update/ClientUpdateUtils.h"

namespace AC = AppServerContract;

namespace {

// The largest part, in bytes, that a part request asks for.
constexpr char kMaxPartSize[] = "100000";
// The most bytes the reply to one part request may hold: a full part is
// 133336 characters of base64; the rest leaves room for line breaks in the
// base64, the framing, a long file name and an error document instead.
constexpr size_t kPartReplyLimit = size_t{1} << 20;
// Where the bridge library the server sends is stored instead of itself.
constexpr char kBridgeWireName[] = "\\ORBLINK.DLL";
constexpr char kStagedBridgeName[] = "_ORBLINK.DLL";

[[noreturn]] void RaiseLogged(const std::string& AMessage) {
  ENError error(AMessage, kNoErrorCode);
  BootLogError(error);
  throw error;
}

// Only a to z change, independent of the locale, so the bytes of non-ASCII characters in a name
// stay intact.
std::string UpperAscii(std::string AText) {
  for (char& c : AText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return AText;
}

// Every element named AName below ARoot, in document order.
void CollectElements(const pugi::xml_node& ARoot, const char* AName,
                     std::vector<pugi::xml_node>& AOut) {
  for (pugi::xml_node child = ARoot.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) == AName) AOut.push_back(child);
    // A matching element is searched as well, so nested elements of the same name follow their
    // parent in the list.
    CollectElements(child, AName, AOut);
  }
}

// Searches depth first, in the same order as CollectElements, and stops at the first match. ARoot
// itself is not tested; without a match the returned node is null and tests false.
pugi::xml_node FirstElement(const pugi::xml_node& ARoot, const char* AName) {
  for (pugi::xml_node child = ARoot.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) == AName) return child;
    if (pugi::xml_node found = FirstElement(child, AName)) return found;
  }
  return {};
}

// The element's text and CDATA content; false (null) when it has none. A
// single text node (the usual part) is read in place, without a copy.
bool ElementText(const pugi::xml_node& AElement, std::string& AJoined, std::string_view& AText) {
  AJoined.clear();
  int count = 0;
  for (pugi::xml_node child = AElement.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      // This view points into the XML document and is valid only as long as the document lives.
      // Without any text node AText is left as it was.
      if (count++ == 0) AText = child.value();
      AJoined += child.value();
    }
  if (count > 1) AText = AJoined;
  return count > 0;
}

// CRC of a comparison entry: the low 32 bits of a decimal 64-bit number; 0
// when absent, empty or no number.
uint32_t EntryCRC(const pugi::xml_node& AEntry) {
  int64_t value = 0;
  if (!platform::TryStrToInt64(AEntry.attribute("CRC").as_string(), value)) return 0;
  // A CRC sent as a signed number works too: "-1" becomes 4294967295. DownloadFile and FetchParts
  // take 0 as "no CRC known" and then skip the comparison.
  return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

// The first bytes of a file (up to four).
std::string FirstBytes(const std::string& APath) {
  platform::TFileReader reader(APath);
  char bytes[4];
  size_t total = 0;
  // One Read may deliver fewer bytes than asked for, so the loop goes on until four are there or
  // the file ends.
  while (total < sizeof bytes) {
    const size_t n = reader.Read(bytes + total, sizeof bytes - total);
    if (n == 0) break;
    total += n;
  }
  return std::string(bytes, total);
}

}  // namespace

// Turns a name from the server into a relative path with single backslashes, or throws.
// "\bin\.\a.dll" becomes "bin\a.dll", while "bin/../a.dll" and "C:a.dll" are refused. One leading
// backslash is accepted, as in the bridge library's name.
std::string SafeServerFileName(const std::string& AName) {
  const auto refuse = [&]() -> std::string {
    RaiseLogged("Сервер указал недопустимое имя файла: " + AName);
  };
  std::string name = AName;
  // The checks that follow look at AName and not at name: after this replacement an absolute "/x"
  // would look like "\x", which is accepted.
  std::replace(name.begin(), name.end(), '/', '\\');
  // "\\server\share" is a network path; "/..." is absolute here; "C:" a drive.
  if (AName.rfind("\\\\", 0) == 0 || AName.rfind("//", 0) == 0 || AName.rfind("/", 0) == 0 ||
      (AName.size() >= 2 && AName[1] == ':'))
    return refuse();
  std::string safe, part;
  // The loop runs one step past the end so that the last part is closed as if a separator followed
  // it.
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
  // An empty name, a lone backslash and "." all leave nothing over, and the path would then mean
  // the program folder itself.
  if (safe.empty()) return refuse();
  // The journal of the transaction that this very run keeps.
  if (safe.find('\\') == std::string::npos && platform::SameText(safe, kJournalFileName))
    return refuse();
  return safe;
}

// Gives the mode for a file that replaces none. With a umask of 077 a script starting with "#!"
// gets 0700 and a data file 0600; with 022 they get 0755 and 0644.
unsigned NewFileMode(const std::string& AFirstBytes, unsigned AUmask) {
  // The literal is split because E and F are hex digits and would otherwise be taken into the \x
  // escape.
  static const std::string kElfMagic(
      "\x7f"
      "ELF",
      4);
  const bool executable = AFirstBytes.starts_with(kElfMagic) || AFirstBytes.starts_with("#!");
  return (executable ? 0755u : 0644u) & ~AUmask;
}

// Tells whether the server's time can be used and, only then, sets AFileTime. Zero, an undecodable
// time and a year outside 1980 to 2107 give false, and the caller leaves the file's time alone.
bool StagedFileTime(platform::TDateTime ATime, timespec& AFileTime) {
  if (ATime == 0) return false;
  platform::TDateTimeParts parts;
  try {
    parts = platform::DecodeDateTime(ATime);
  } catch (const platform::EConvertError&) {
    return false;
  }
  if (parts.Year < 1980 || parts.Year > 2107) return false;
  // Seconds are rounded down to an even number and milliseconds dropped: 12:30:45.500 becomes
  // 12:30:44.
  parts.Second -= parts.Second % 2;
  parts.MSec = 0;
  AFileTime = platform::ToFileTime(platform::EncodeDateTime(parts));
  return true;
}

TUpdateFromServer::TUpdateFromServer(const std::string& AExePath) : TUpdateEngine(AExePath) {}

TUpdateFromServer::~TUpdateFromServer() {
  try {
    // Without this, MainServer would go on pointing to the session that is destroyed along with
    // FUpdateServer.
    EndUpdate();
  } catch (const std::exception& e) {
    // A destructor must not throw; the session is gone either way.
    BootLog(std::string("Update server session: ") + e.what());
  }
}

void TUpdateFromServer::BeginUpdate() {
  BootLog("Update from server...");
  std::unique_ptr<TNServer> server;
  // Without a connection MainServer stays as it is, and FSaveServer stays null, which makes the
  // later EndUpdate do nothing.
  if (!GetUpdateServerConnection(server)) return;
  // Do not call BeginUpdate twice without EndUpdate between: this assignment would destroy the
  // session that MainServer points to, and the next line would save that pointer.
  FUpdateServer = std::move(server);
  FSaveServer = MainServer;
  MainServer = FUpdateServer.get();
}

void TUpdateFromServer::EndUpdate() {
  if (!FSaveServer) return;
  BootLog("Switching back to main server..");
  // MainServer is switched back before the update session is destroyed, so it never points to a
  // dead session. Clearing FSaveServer makes a second call harmless, such as the one from the
  // destructor.
  MainServer = FSaveServer;
  FSaveServer = nullptr;
  FUpdateServer.reset();
}

bool TUpdateFromServer::HasChanges() {
  const TXMLNode reply = CompareFiles(FResNames);
  // Any file element counts as a change, whatever its action; a reply without a root counts as
  // none.
  return reply && FirstElement(reply.Node, AC::kFileElement);
}

TXMLNode TUpdateFromServer::CompareFiles(const std::vector<std::string>& names) {
  const TXMLNode root = NewXMLRoot(AC::kClientUpdateRoot);
  root.Node.append_attribute(AC::kActionAttr).set_value(AC::kCompareFilesAction);
  // The container bears the same element name as the entries AddLocalFiles puts into it.
  const TXMLNode files = root.Wrap(root.Node.append_child(AC::kFileElement));
  AddLocalFiles(GetResourceMasks(names), files);
  pugi::xml_node resources = root.Node.append_child("RESOURCE");
  for (const std::string& name : names)
    resources.append_child("RESOURCE").append_attribute("NAME").set_value(name.c_str());
  return DocumentRoot(ProcessTaskResult(ExecTaskXML(NodeXML(root))));
}

void TUpdateFromServer::AddLocalFiles(const std::vector<std::string>& masks,
                                      const TXMLNode& AContainer) {
  if (!platform::DirectoryExists(FExePath))
    RaiseLogged("Указанный путь: " + FExePath + " не доступен. ");
  TFilesList list;
  // Without a list the container stays empty, and CompareFiles sends the request all the same.
  if (!list.BuildFileList(masks, FExePath)) return;
  // The duplicate test looks only at the entry before, so it relies on equal names standing next
  // to each other in the list.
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
  // A negative FUmask means that the process has not been asked yet; the answer is kept for later
  // files.
  if (FUmask < 0) FUmask = static_cast<int>(platform::ProcessUmask());
  return static_cast<unsigned>(FUmask);
}

TInstallPathResolver& TUpdateFromServer::Resolver() {
  // Built on first use and shared by all files of one Update, whose cleanup drops it so that the
  // next run starts with a new one.
  if (!FResolver) FResolver = std::make_unique<TInstallPathResolver>(FExePath);
  return *FResolver;
}

void TUpdateFromServer::Update(const std::vector<std::string>& names) {
  BootLog("Synchronize...");
  const TXMLNode reply = CompareFiles(names);
  std::vector<pugi::xml_node> files;
  if (reply) CollectElements(reply.Node, AC::kFileElement, files);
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
  // Runs on every way out, including a failing GlobalInitInstance. As it is declared outside the
  // try block, the transaction is freed only after the commit or rollback.
  struct TCleanup {
    TUpdateFromServer& Engine;
    ~TCleanup() {
      TUpdaterTransaction::GlobalFreeInstance();
      ProgressWindow.reset();
      Engine.FResolver.reset();
    }
  } cleanup{*this};
  TUpdaterTransaction::GlobalInitInstance();
  try {
    std::string status;
    for (const pugi::xml_node& file : files) {
      // An entry with any other action changes no file, and the window shows the previous entry's
      // status again.
      const std::string action = file.attribute("action").as_string();
      const std::string name = file.attribute("NAME").as_string();
      if (action == "delete") {
        MoveAsideForReplace(Resolver().Resolve(SafeServerFileName(name)));
        status = "Удаляется файл: " + name;
      } else if (action == "copy") {
        DownloadFile(name, EntryCRC(file));
        status = "Копируется файл: " + name;
      }
      if (ProgressWindow) ProgressWindow->SetStatus(status);
    }
    // Committing inside the try block means that a failed commit is rolled back like a failed
    // download.
    TUpdaterTransaction::GlobalCommitChanges();
  } catch (...) {
    TUpdaterTransaction::GlobalRollbackChanges();
    throw;
  }
}

void TUpdateFromServer::DownloadFile(const std::string& AName, uint32_t ACRC) {
  const std::string wireName = SafeServerFileName(AName);
  TInstallPathResolver& resolver = Resolver();
  // Compared with AName because wireName has lost its leading backslash. "\orblink.dll" is stored
  // as "_ORBLINK.DLL", whereas "orblink.dll" keeps its own name.
  const bool bridge = UpperAscii(AName) == kBridgeWireName;
  const std::string localName = bridge ? std::string(kStagedBridgeName) : wireName;
  const std::string target = resolver.Resolve(localName);
  BootLog("Копируется файл: " + (bridge ? resolver.Resolve(wireName) : target));
  resolver.EnsureFolderOf(localName);
  // The new content goes to a file beside the target, never into the target itself.
  const std::string staged = target + kNewSuffix;
  // A replaced file keeps its mode.
  const platform::TFileStatus old = platform::GetLinkStatus(target);
  // The old mode is read before this call, since afterwards the file may no longer be found under
  // its name.
  MoveAsideForReplace(target);
  const platform::TFileStatus have = platform::GetLinkStatus(staged);
  // A staged file is reused only if the server gave a CRC and the file matches it; with ACRC 0 it
  // is fetched again.
  if (ACRC != 0 && have.IsRegular && FileCRC32(staged) == ACRC) {
    // Fetched completely by an earlier run.
    platform::SetFileMode(staged,
                          old.IsRegular ? old.Mode : NewFileMode(FirstBytes(staged), Umask()));
  } else {
    FetchParts(AName, staged, ACRC, old.Mode, old.IsRegular);
  }
  // Reached only with a complete staged file: a failure in FetchParts throws past this line, and
  // the change is never registered.
  TUpdaterTransaction::GlobalAddChange(staged, actCopy);
}

void TUpdateFromServer::FetchParts(const std::string& AName, const std::string& AStaged,
                                   uint32_t ACRC, unsigned AReplacedMode, bool AReplaces) {
  platform::TFileWriter writer(AStaged);
  // The limit applies to the session that is MainServer now and ends when this function returns.
  const TNServerReplyLimitScope replyLimit(*MainServer, kPartReplyLimit);
  // This start of the request is reused for each part and stops inside the offset attribute; the
  // loop adds the number and the closing characters. The server gets its own spelling of the name,
  // escaped, not the cleaned path.
  const std::string request = std::string("<") + AC::kClientUpdateRoot + " action=\"" +
                              AC::kGetFileAction + "\" file_name=\"" + XMLAttrText(AName) +
                              "\" max_size=\"" + kMaxPartSize + "\" offset = \"";
  int64_t offset = 0;
  uint32_t crc = 0;
  std::string text, bytes, head, timeText;
  // Each turn asks for the part at offset. If the server fills its parts, a file of 250000 bytes
  // takes three turns, at offsets 0, 100000 and 200000, the last bringing 50000 bytes.
  for (bool finished = false; !finished;) {
    const TXMLNode doc = ProcessTaskResult(ExecTaskXML(request + std::to_string(offset) + "\"/>"));
    const TXMLNode root = DocumentRoot(doc);
    const pugi::xml_node file = root ? FirstElement(root.Node, AC::kFileElement) : pugi::xml_node();
    if (!file)
      throw platform::Exception("The server's part of " + AName + " holds no " + AC::kFileElement +
                                " element");
    // An element without text counts as a part of 0 bytes, which is accepted only as the last one;
    // an empty file arrives this way.
    int64_t n = 0;
    std::string_view base64;
    if (ElementText(file, text, base64)) {
      // The buffer keeps its capacity from part to part.
      if (bytes.size() < Base64DecodedBound(base64.size()))
        bytes.resize(Base64DecodedBound(base64.size()));
      // The buffer may be larger than this part and still hold bytes of an earlier one, so only
      // the first n bytes are valid below.
      n = DecodeBase64(base64, bytes.data());
      if (n < 0)
        throw platform::EConvertError("The server's part of " + AName + " is not valid base64");
      // The size the server states is checked before writing, so a part cut on the way does not
      // get into the file.
      const int64_t partSize = GetAttrRequired(root, AC::kPartSizeAttr).ToInt64();
      if (partSize != n)
        throw platform::Exception("Assertion failure: part_size " + std::to_string(partSize) +
                                  " of " + AName + " differs from the " + std::to_string(n) +
                                  " bytes received");
      writer.Write(bytes.data(), static_cast<size_t>(n));
      crc = BufferCRC32(crc, bytes.data(), static_cast<size_t>(n));
      // Gathers the first four bytes of the file for NewFileMode, across parts if the first one is
      // shorter.
      if (head.size() < 4) head.append(bytes.data(), std::min<size_t>(n, 4 - head.size()));
    }
    finished = GetAttrRequired(root, AC::kFinishedAttr).ToBool();
    // Cleared in each turn so that the time comes from the last part alone, and an earlier one
    // does not linger when that part has none.
    timeText.clear();
    GetAttrStr(root, AC::kFileTimeAttr, timeText);
    platform::ProcessPendingMessages();
    offset += n;
    // A server that never says "finished" would keep the run going forever.
    if (n == 0 && !finished)
      RaiseLogged("Сервер прислал пустую часть файла " + AName + ", которая не последняя");
  }
  // Fixes the length at the bytes received, so nothing can remain of a longer staged file from an
  // earlier run.
  writer.SetSize(offset);
  writer.SetMode(AReplaces ? AReplacedMode : NewFileMode(head, Umask()));
  timespec fileTime{};
  // Set after the last write, because writing would change the modification time again.
  if (StagedFileTime(ISOTextToDateTime(timeText), fileTime)) writer.SetModifyTime(fileTime);
  writer.Close();
  if (ACRC != 0 && crc != ACRC) {
    // The mismatching file is removed, and the exception keeps DownloadFile from registering it.
    platform::DeleteFile(AStaged);
    RaiseLogged("Контрольная сумма полученного файла " + AName + " (" + std::to_string(crc) +
                ") не совпадает с указанной сервером (" + std::to_string(ACRC) + ")");
  }
}
