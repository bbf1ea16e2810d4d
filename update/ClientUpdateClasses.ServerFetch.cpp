#include "update/ClientUpdateClasses.ServerFetch.h"

#include <algorithm>
#include <chrono>

#include "common/Base64.h"
#include "common/BootLog.h"
#include "common/NSysUtils.h"
#include "common/NXMLUtils.h"
#include "contract/AppServerContract.h"
#include "errors/NError.h"
#include "install/ClientUpdateClasses.Engine.h"
#include "install/ClientUpdateUtils.h"
#include "jobs/NServerResult.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/UIThread.h"
#include "session/NServerMain.Replies.h"

namespace AC = AppServerContract;

namespace {

// The largest part, in bytes, that a part request asks for; a larger one is refused.
constexpr char kMaxPartSize[] = "100000";
constexpr int64_t kMaxPartBytes = 100000;
// The most bytes the reply to one part request may hold: a full part is
// 133336 characters of base64; the rest leaves room for line breaks in the
// base64, the framing, a long file name and an error document instead.
constexpr size_t kPartReplyLimit = size_t{1} << 20;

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

// The parts of one file as they are written into its staged file.
class TStagedWriter {
 public:
  // AName: the file's name as the server gave it; AFolder: where the staged
  // file is, for the free-space check. AWriter must outlive this object.
  TStagedWriter(std::string AName, platform::TFileWriter& AWriter, std::string AFolder)
      : Name(std::move(AName)),
        Writer(AWriter),
        Folder(std::move(AFolder)),
        Unit(TUpdateEngine::AllocationUnit(Folder)) {}

  const std::string Name;
  platform::TFileWriter& Writer;
  const std::string Folder;
  const int64_t Unit;  // the allocation unit of the file system of Folder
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
    // What the part adds to the file on the disk: the whole units it begins.
    const int64_t need =
        TUpdateEngine::WholeUnits(Offset + n, Unit) - TUpdateEngine::WholeUnits(Offset, Unit);
    if (need > 0) TUpdateEngine::CheckFreeSpace(Folder, need, "части файла " + Name);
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

std::vector<pugi::xml_node> CollectReplyElements(const pugi::xml_node& ARoot, const char* AName) {
  std::vector<pugi::xml_node> found;
  ForEachElement(ARoot, [&](const pugi::xml_node& node) {
    if (std::string_view(node.name()) == AName) found.push_back(node);
    return true;
  });
  return found;
}

pugi::xml_node FirstReplyElement(const pugi::xml_node& ARoot, const char* AName) {
  pugi::xml_node found;
  ForEachElement(ARoot, [&](const pugi::xml_node& node) {
    if (std::string_view(node.name()) == AName) found = node;
    return !found;
  });
  return found;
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

TFetchWidth::TFetchWidth(size_t AWidth) : FWidth(std::max<size_t>(AWidth, 1)), FCeiling(FWidth) {}

bool TFetchWidth::Lost(uint64_t AEpoch) {
  if (AEpoch != FEpoch || FWidth == 1) return false;
  FSettling = FWidth;
  FWidth = FCeiling = std::max<size_t>(FWidth / 2, 1);
  ++FEpoch;
  FRoundSeconds = 0;
  FRoundExchanges = 0;
  return true;
}

bool TFetchWidth::Exchanged(double ASeconds) {
  if (FFastest < 0 || ASeconds < FFastest) FFastest = ASeconds;
  // The exchanges under way when the width changed were sent beside as
  // many as before: they tell nothing of the new width.
  if (FSettling > 0) {
    --FSettling;
    return false;
  }
  FRoundSeconds += ASeconds;
  if (++FRoundExchanges < FWidth) return false;
  const double mean = FRoundSeconds / static_cast<double>(FRoundExchanges);
  FRoundSeconds = 0;
  FRoundExchanges = 0;
  // How many times as long as the fastest exchange the round's took; a hair
  // more than the bound counts, so that exchanges that take exactly as long
  // as it allows are not narrowed by a rounding.
  const double slower = FFastest > 0 ? mean / FFastest : 1;
  if (slower > kSlower + 1e-6 && FWidth > 1) {
    FSettling = FWidth--;
    return true;
  }
  if (slower < kQuick && FWidth < FCeiling) {
    FSettling = FWidth++;
    return true;
  }
  return false;
}

// A file in progress: its staged file open for writing and what its parts
// brought so far.
struct TServerFileFetcher::TActive {
  explicit TActive(const TServerFileFetch& AFile)
      : File(AFile),
        Writer(AFile.Part),
        Staged(AFile.Name, Writer, platform::FolderOf(AFile.Part)),
        Request(std::string("<") + AC::kClientUpdateRoot + " action=\"" + AC::kGetFileAction +
                "\" file_name=\"" + XMLAttrText(AFile.Name) + "\" max_size=\"" + kMaxPartSize +
                "\" offset = \"") {}
  // The request for the part at the bytes received so far.
  std::string NextRequest() const { return Request + std::to_string(Staged.Offset) + "\"/>"; }

  const TServerFileFetch File;
  platform::TFileWriter Writer;
  TStagedWriter Staged;
  const std::string Request;                     // the part request up to its offset
  std::string TimeText;                          // the file time of the last part
  std::chrono::steady_clock::time_point SentAt;  // of the part request in flight
  uint64_t SentEpoch = 0;                        // the width's epoch then
  bool SentBeside = false;                       // others were in flight with it
};

TServerFileFetcher::TServerFileFetcher(TNServer& ASession, int AWidth, unsigned AUmask,
                                       TDoneProc AOnDone, TBytesProc AOnBytes)
    : FLimit(ASession, kPartReplyLimit, TNServerReplyKind::FilePart),
      FQueue(ASession, AWidth),
      FWidth(static_cast<size_t>(std::max(AWidth, 1))),
      FUmask(AUmask),
      FOnDone(std::move(AOnDone)),
      FOnBytes(std::move(AOnBytes)) {
  FLowestWidth = FWidth.Width();
}

TServerFileFetcher::~TServerFileFetcher() {
  if (FConnectionLost) {
    try {
      Salvage();
    } catch (const std::exception& e) {
      BootLog(std::string("Parts after the lost connection: ") + e.what());
    }
  }
  for (auto& [tag, file] : FActive) {
    const std::string part = file->File.Part;
    try {
      file.reset();  // closes the unfinished file
    } catch (const std::exception&) {
      // Its descriptor is gone either way.
    }
    // A partial file is never taken by a later run (that needs the whole
    // file, with its time): it would only take up the disk.
    platform::DeleteFile(part);
  }
}

void TServerFileFetcher::WaitForStaged(const std::string& AStaged) {
  const auto writing = [&] {
    return std::any_of(FActive.begin(), FActive.end(),
                       [&](const auto& active) { return active.second->File.Staged == AStaged; });
  };
  while (writing()) Step();
}

void TServerFileFetcher::Start(const TServerFileFetch& AFile) {
  while (FActive.size() >= FWidth.Width()) Step();
  WaitForStaged(AFile.Staged);
  const uint64_t tag = ++FNextTag;
  FActive.emplace(tag, std::make_unique<TActive>(AFile));
  Ask(tag);
}

void TServerFileFetcher::Ask(uint64_t ATag) {
  if (FQueue.Pending() >= FWidth.Width()) {
    FWaiting.push_back(ATag);
    return;
  }
  TActive& file = *FActive.at(ATag);
  file.SentAt = std::chrono::steady_clock::now();
  file.SentEpoch = FWidth.Epoch();
  FQueue.Send(ATag, file.NextRequest());
  file.SentBeside = FQueue.Pending() > 1;
}

void TServerFileFetcher::Pump() {
  while (!FWaiting.empty() && FQueue.Pending() < FWidth.Width()) {
    const uint64_t tag = FWaiting.front();
    FWaiting.pop_front();
    Ask(tag);
  }
}

void TServerFileFetcher::Finish() {
  while (!FActive.empty()) Step();
}

void TServerFileFetcher::Step() {
  Pump();
  uint64_t tag = 0;
  std::string reply;
  bool lost = false;
  try {
    // A lost connection of an exchange sent while more than one were in
    // flight narrows the width, and the part is asked for again; of one sent
    // alone, it is what it always was (the error handlers, the failure).
    lost = !FQueue.TakeUnlessLost(tag, reply, [this](uint64_t ATag) {
      const auto found = FActive.find(ATag);
      return found != FActive.end() && found->second->SentBeside;
    });
  } catch (const ENError& e) {
    FConnectionLost = e.Code() == E_ABORT;
    throw;
  } catch (const ENServerErrorAbort& e) {
    // The user was asked whether to reconnect and declined (or nobody was
    // there to ask): still a lost connection, whatever ends the run.
    FConnectionLost = e.Code == E_ABORT;
    throw;
  }
  TActive& file = *FActive.at(tag);
  if (lost) {
    if (FWidth.Lost(file.SentEpoch)) {
      FLowestWidth = FWidth.Width();
      BootLog("Files in flight: " + std::to_string(FLowestWidth) +
              " after a lost connection to the server");
    }
    FWaiting.push_front(tag);  // asked for again first, once there is room
    return;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - file.SentAt).count();
  const int64_t before = file.Staged.Offset;
  const TXMLNode root = DocumentRoot(ProcessTaskResult(reply));
  const bool finished = WritePart(file, root);
  // Only full parts are timed: a file's short last part comes sooner by its
  // size alone, and would pass for the quick answer of an idle server.
  if (file.Staged.Offset - before == kMaxPartBytes && FWidth.Exchanged(seconds) &&
      FWidth.Width() < FLowestWidth) {
    FLowestWidth = FWidth.Width();
    BootLog("Files in flight: " + std::to_string(FLowestWidth) +
            " while the server answers slowly");
  }
  platform::ProcessPendingMessages();
  if (!finished) {
    Ask(tag);
    return;
  }
  Complete(file);
  TServerFileFetch done = file.File;
  done.WrittenCRC = file.Staged.CRC;
  FActive.erase(tag);
  if (FOnDone) FOnDone(done);
}

bool TServerFileFetcher::WritePart(TActive& AFile, const TXMLNode& ARoot) {
  const pugi::xml_node part =
      ARoot ? FirstReplyElement(ARoot.Node, AC::kFileElement) : pugi::xml_node();
  if (!part)
    throw platform::Exception("The server's part of " + AFile.File.Name + " holds no " +
                              AC::kFileElement + " element");
  const int64_t n = AFile.Staged.Append(ARoot, part);
  if (FOnBytes && n > 0) FOnBytes(AFile.File, n);
  const bool finished = GetAttrRequired(ARoot, AC::kFinishedAttr).ToBool();
  AFile.TimeText.clear();
  GetAttrStr(ARoot, AC::kFileTimeAttr, AFile.TimeText);
  // A server that never says "finished" would keep the run going forever.
  if (n == 0 && !finished)
    RaiseLoggedError("Сервер прислал пустую часть файла " + AFile.File.Name +
                     ", которая не последняя");
  return finished;
}

void TServerFileFetcher::Salvage() {
  FQueue.DropUnsent();
  while (FQueue.Pending() > 0) {
    uint64_t tag = 0;
    std::string reply;
    if (!FQueue.TakeQuietly(tag, reply)) continue;
    const auto found = FActive.find(tag);
    if (found == FActive.end()) continue;
    try {
      // Warnings and hints are not shown: the run has failed already.
      std::string warnings, hints;
      const TXMLNode root = DocumentRoot(ExtractResultMessages(reply, warnings, hints));
      if (!WritePart(*found->second, root)) continue;
      Complete(*found->second);
      TServerFileFetch done = found->second->File;
      done.WrittenCRC = found->second->Staged.CRC;
      FActive.erase(found);
      if (FOnDone) FOnDone(done);
    } catch (const std::exception&) {
      // A part that cannot be written or checked leaves its file
      // unfinished: removed with the others.
    }
  }
}

void TServerFileFetcher::Complete(TActive& AFile) {
  platform::TFileWriter& writer = AFile.Writer;
  writer.SetSize(AFile.Staged.Offset);
  writer.SetMode(AFile.File.Replaces ? AFile.File.ReplacedMode
                                     : NewFileMode(AFile.Staged.Head, FUmask));
  timespec fileTime{};
  if (StagedFileTime(ISOTextToDateTime(AFile.TimeText), fileTime)) writer.SetModifyTime(fileTime);
  // Writing starts now, while other files arrive; the commit's flush then
  // finds little left to wait for.
  writer.StartWriteBack();
  writer.Close();
  const uint32_t expected = AFile.File.CRC;
  if (expected != 0 && AFile.Staged.CRC != expected)
    RaiseLoggedError("Контрольная сумма полученного файла " + AFile.File.Name + " (" +
                     std::to_string(AFile.Staged.CRC) + ") не совпадает с указанной сервером (" +
                     std::to_string(expected) + ")");
}
