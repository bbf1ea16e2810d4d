#include "update/ClientUpdateClasses.ServerFetch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/Base64.h"
#include "common/BootLog.h"
#include "common/NSysUtils.h"
#include "common/NXMLUtils.h"
#include "contract/AppServerContract.h"
#include "errors/NError.h"
#include "install/ClientUpdateClasses.Engine.h"
#include "install/ClientUpdateUtils.h"
#include "install/UpdateJournal.h"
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

// A file in progress: its staged file open for writing, what its parts
// brought so far and the parts asked for beyond that.
struct TServerFileFetcher::TActive {
  // Fails with EOSError when the unfinished file cannot be made, or, to
  // resume, opened and read.
  explicit TActive(const TServerFileFetch& AFile)
      : File(AFile),
        Writer(AFile.Part, AFile.Resume > 0 ? platform::TFileWriter::AppendExisting
                                            : platform::TFileWriter::ReplaceExisting),
        Staged(AFile.Name, Writer, platform::FolderOf(AFile.Part)),
        Request(std::string("<") + AC::kClientUpdateRoot + " action=\"" + AC::kGetFileAction +
                "\" file_name=\"" + XMLAttrText(AFile.Name) + "\" max_size=\"" + kMaxPartSize +
                "\" offset = \"") {
    if (AFile.Resume > 0) {
      // The bytes an earlier run kept, as the disk holds them now: the CRC-32
      // of the whole file at the end tells whether they are the server's.
      Staged.Offset = platform::GetLinkStatus(AFile.Part).Size;
      Staged.CRC = FileCRC32(AFile.Part);
      platform::TFileReader reader(AFile.Part);
      char head[4];
      Staged.Head.assign(head, reader.Read(head, sizeof head));
      File.Resume = Staged.Offset;
      ResumeUnanswered = true;
    }
    Parts[Staged.Offset] = 0;
  }
  // The first part asked for again or not yet (-1: none).
  int64_t FirstUnasked() const {
    for (const auto& [offset, exchange] : Parts)
      if (exchange == 0) return offset;
    return -1;
  }

  TServerFileFetch File;
  platform::TFileWriter Writer;
  TStagedWriter Staged;
  const std::string Request;  // the part request up to its offset
  std::string TimeText;       // the file time of the last part
  // The parts from the bytes received so far on, by offset: the exchange of
  // each asked for (0: to be asked for, or again).
  std::map<int64_t, uint64_t> Parts;
  bool Spoilt = false;  // a part or the completion failed: nothing of it is kept
  // A resumed file's first part request is yet to be answered: a server
  // error there (the server's file may have changed and be shorter than
  // what was kept) fetches the file from its start instead.
  bool ResumeUnanswered = false;
};

// A part request of a file in flight, or its reply waiting for the parts
// before it.
struct TServerFileFetcher::TExchange {
  uint64_t File = 0;  // the file's tag
  int64_t Offset = 0;
  std::chrono::steady_clock::time_point SentAt;
  uint64_t SentEpoch = 0;   // the width's epoch then
  bool SentBeside = false;  // others were in flight with it
  bool Ahead = false;       // asked before the parts before it had arrived
  bool Dropped = false;     // no longer wanted: its reply is thrown away
  bool Arrived = false;
  double Seconds = 0;  // from its sending to its reply
  std::string Reply;
};

TServerFileFetcher::TServerFileFetcher(TNServer& ASession, int AWidth, unsigned AUmask,
                                       TDoneProc AOnDone, TBytesProc AOnBytes, int AParts)
    : FLimit(ASession, kPartReplyLimit, TNServerReplyKind::FilePart),
      FQueue(ASession, static_cast<int>(std::max<size_t>(std::max(AWidth, 1),
                                                         AParts > 1 ? kMaxExchanges : size_t{1}))),
      FWidth(static_cast<size_t>(std::max(AWidth, 1)),
             AParts > 1 ? std::min(kMaxExchanges, static_cast<size_t>(std::max(AWidth, 1)) *
                                                      static_cast<size_t>(AParts))
                        : 0),
      FUmask(AUmask),
      FOnDone(std::move(AOnDone)),
      FOnBytes(std::move(AOnBytes)),
      FParts(static_cast<size_t>(std::max(AParts, 1))) {
  FLowestWidth = FWidth.Files();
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
    const bool kept = Keep(*file);
    try {
      file.reset();  // closes the unfinished file
    } catch (const std::exception&) {
      // Its descriptor is gone either way.
    }
    if (!kept) platform::DeleteFile(part);
  }
}

// The rule of a kept file: its size is the count of bytes received in order,
// each part written whole (what a failed write left beyond them is cut off),
// and it is on stable storage before it has the name that a later run looks
// for; a power cut before that leaves the unfinished name, which the
// recovery removes. Without a CRC-32 to check it against at the end, nothing
// would tell a wrong byte: such a file is not kept.
bool TServerFileFetcher::Keep(TActive& AFile) {
  if (AFile.Spoilt || AFile.File.CRC == 0 || AFile.Staged.Offset <= 0) return false;
  const std::string& part = AFile.File.Part;
  const std::string cut = part.substr(0, part.size() - (sizeof kPartSuffix - 1)) + kCutSuffix;
  try {
    AFile.Writer.SetSize(AFile.Staged.Offset);
    AFile.Writer.Flush();
    AFile.Writer.Close();
  } catch (const platform::EOSError& e) {
    BootLog("Not kept for a later run: " + e.Message);
    return false;
  }
  bool moved = platform::MoveFileNoReplace(part, cut);
  if (!moved && errno == EEXIST && platform::DeleteFile(cut))
    moved = platform::MoveFileNoReplace(part, cut);
  if (!moved) {
    BootLog(platform::MakeOSError("Cannot rename " + part + " to " + cut, errno).Message);
    return false;
  }
  BootLog("Kept " + std::to_string(AFile.Staged.Offset) + " bytes of " + AFile.File.Name +
          " for a later run: " + cut);
  return true;
}

void TServerFileFetcher::WaitForStaged(const std::string& AStaged) {
  const auto writing = [&] {
    return std::any_of(FActive.begin(), FActive.end(),
                       [&](const auto& active) { return active.second->File.Staged == AStaged; });
  };
  while (writing()) Step();
}

void TServerFileFetcher::WaitForRoom() {
  while (FActive.size() >= FWidth.Files()) Step();
}

void TServerFileFetcher::Start(const TServerFileFetch& AFile) {
  WaitForRoom();
  WaitForStaged(AFile.Staged);
  const uint64_t tag = ++FNextTag;
  std::unique_ptr<TActive> active;
  if (AFile.Resume > 0) {
    try {
      active = std::make_unique<TActive>(AFile);
      BootLog("Resumed from byte " + std::to_string(active->Staged.Offset) + ": " + AFile.Name);
    } catch (const platform::EOSError& e) {
      BootLog("Not resumed, fetched from its start: " + e.Message);
    }
  }
  if (!active) {
    TServerFileFetch fresh = AFile;
    fresh.Resume = 0;
    active = std::make_unique<TActive>(fresh);
  }
  FActive.emplace(tag, std::move(active));
  Ask(tag);
}

void TServerFileFetcher::Restart(uint64_t ATag, bool AFailedCRC) {
  std::unique_ptr<TActive>& active = FActive.at(ATag);
  if (AFailedCRC)
    BootLog("The resumed file " + active->File.Name +
            " differs from its CRC-32: fetched again from its start");
  DropParts(*active);
  TServerFileFetch fresh = active->File;
  fresh.Resume = 0;
  active.reset();
  active = std::make_unique<TActive>(fresh);
  Ask(ATag);
}

void TServerFileFetcher::Ask(uint64_t ATag) {
  // Held replies do not count here: the part they wait for must go out.
  if (FQueue.Pending() >= FWidth.Width()) {
    FWaiting.push_back(ATag);
    return;
  }
  const int64_t offset = FActive.at(ATag)->FirstUnasked();
  if (offset >= 0) Send(ATag, offset);
}

void TServerFileFetcher::Send(uint64_t ATag, int64_t AOffset) {
  TActive& file = *FActive.at(ATag);
  const uint64_t tag = ++FNextTag;
  TExchange& exchange = FExchanges[tag];
  exchange.File = ATag;
  exchange.Offset = AOffset;
  exchange.SentAt = std::chrono::steady_clock::now();
  exchange.SentEpoch = FWidth.Epoch();
  exchange.Ahead = AOffset > file.Staged.Offset;
  file.Parts[AOffset] = tag;
  FQueue.Send(tag, file.Request + std::to_string(AOffset) + "\"/>");
  exchange.SentBeside = FQueue.Pending() > 1;
}

uint64_t TServerFileFetcher::AheadCandidate() const {
  uint64_t best = 0;
  size_t fewest = 0;
  // The files in flight share the exchanges: a file's parts asked past its
  // end (its size is not known before its last part) are at most its share.
  const size_t share = FWidth.Width() / std::max<size_t>(FActive.size(), 1) + 1;
  for (const auto& [tag, file] : FActive) {
    const size_t bound = std::min(FParts, share);
    const size_t asked = file->Parts.size();
    if (asked >= bound || file->FirstUnasked() >= 0) continue;
    if (best == 0 || asked < fewest) {
      best = tag;
      fewest = asked;
    }
  }
  return best;
}

void TServerFileFetcher::Pump() {
  while (!FWaiting.empty() && FQueue.Pending() < FWidth.Width()) {
    const uint64_t tag = FWaiting.front();
    FWaiting.pop_front();
    const auto found = FActive.find(tag);
    if (found == FActive.end()) continue;
    const int64_t offset = found->second->FirstUnasked();
    if (offset >= 0) Send(tag, offset);
  }
  if (FParts <= 1 || !FWaiting.empty()) return;
  while (FQueue.Pending() + FHeld < FWidth.Width()) {
    const uint64_t tag = AheadCandidate();
    if (tag == 0) return;
    const TActive& file = *FActive.at(tag);
    Send(tag, file.Parts.rbegin()->first + FStride);
  }
}

void TServerFileFetcher::Finish() {
  while (!FActive.empty()) Step();
}

void TServerFileFetcher::Step() {
  Pump();
  uint64_t tag = 0;
  std::string reply;
  bool taken = false, lost = false;
  using TFailure = TNServerTaskQueue::TFailure;
  try {
    // A lost connection of an exchange sent while more than one were in
    // flight narrows the width, and the part is asked for again; of one sent
    // alone, it is what it always was (the error handlers, the failure). A
    // part asked for ahead that fails is asked for again in its turn.
    taken = FQueue.TakeUnless(
        tag, reply,
        [this](uint64_t ATag) {
          const auto found = FExchanges.find(ATag);
          if (found == FExchanges.end() || found->second.Dropped || found->second.Ahead ||
              FActive.at(found->second.File)->ResumeUnanswered)
            return TFailure::Quiet;
          return found->second.SentBeside ? TFailure::QuietIfLost : TFailure::Handle;
        },
        lost);
  } catch (const ENError& e) {
    FConnectionLost = e.Code() == E_ABORT;
    throw;
  } catch (const ENServerErrorAbort& e) {
    // The user was asked whether to reconnect and declined (or nobody was
    // there to ask): still a lost connection, whatever ends the run.
    FConnectionLost = e.Code == E_ABORT;
    throw;
  }
  const auto found = FExchanges.find(tag);
  if (found == FExchanges.end()) return;
  TExchange& exchange = found->second;
  if (exchange.Dropped) {
    FExchanges.erase(found);
    return;
  }
  if (!taken) {
    Failed(tag, lost);
    return;
  }
  if (!exchange.Ahead) FActive.at(exchange.File)->ResumeUnanswered = false;
  exchange.Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - exchange.SentAt).count();
  exchange.Reply = std::move(reply);
  exchange.Arrived = true;
  ++FHeld;
  WriteInOrder(exchange.File, false);
}

void TServerFileFetcher::Failed(uint64_t ATag, bool ALost) {
  const auto found = FExchanges.find(ATag);
  const TExchange exchange = std::move(found->second);
  FExchanges.erase(found);
  if (ALost && FWidth.Lost(exchange.SentEpoch)) {
    FLowestWidth = FWidth.Files();
    BootLog("Files in flight: " + std::to_string(FLowestWidth) +
            " after a lost connection to the server (exchanges: " + std::to_string(FWidth.Width()) +
            ")");
  }
  TActive& file = *FActive.at(exchange.File);
  const bool resumeRefused = file.ResumeUnanswered && !exchange.Ahead && !ALost;
  file.ResumeUnanswered = file.ResumeUnanswered && exchange.Ahead;
  if (resumeRefused) {
    BootLog("The server refused to resume " + file.File.Name + " from byte " +
            std::to_string(exchange.Offset) + ": fetched again from its start");
    Restart(exchange.File, false);
    return;
  }
  file.Parts[exchange.Offset] = 0;
  // Asked for again first when it is the part the file waits for.
  if (exchange.Offset == file.Staged.Offset) FWaiting.push_front(exchange.File);
}

void TServerFileFetcher::WriteInOrder(uint64_t ATag, bool AQuiet) {
  for (;;) {
    const auto active = FActive.find(ATag);
    if (active == FActive.end()) return;
    TActive& file = *active->second;
    const auto next = file.Parts.find(file.Staged.Offset);
    if (next == file.Parts.end() || next->second == 0) return;
    const auto found = FExchanges.find(next->second);
    if (found == FExchanges.end() || !found->second.Arrived) return;
    const TExchange exchange = std::move(found->second);
    FExchanges.erase(found);
    --FHeld;
    file.Parts.erase(next);
    std::string warnings, hints;  // not shown after a lost connection: the run has failed
    const TXMLNode root =
        DocumentRoot(AQuiet ? ExtractResultMessages(exchange.Reply, warnings, hints)
                            : ProcessTaskResult(exchange.Reply));
    const int64_t before = file.Staged.Offset;
    file.Spoilt = true;  // until the part is written
    const bool finished = WritePart(file, root);
    const int64_t n = file.Staged.Offset - before;
    // Only full parts are timed: a file's short last part comes sooner by
    // its size alone, and would pass for the quick answer of an idle server.
    if (!AQuiet && n == kMaxPartBytes && FWidth.Exchanged(exchange.Seconds) &&
        FWidth.Files() < FLowestWidth) {
      FLowestWidth = FWidth.Files();
      BootLog("Files in flight: " + std::to_string(FLowestWidth) +
              " while the server answers slowly");
    }
    if (finished) {
      DropParts(file);
      if (!Complete(file)) {
        if (AQuiet) return;  // not fetched again now: gone with the others
        file.Spoilt = false;
        Restart(ATag, true);
        return;
      }
      file.Spoilt = false;
      Done(ATag);
      return;
    }
    file.Spoilt = false;
    // The server splits its files its own way: the next parts are expected
    // as long as this one.
    if (n > 0) FStride = n;
    if (!AQuiet) {
      platform::ProcessPendingMessages();
      Realign(ATag);
    }
  }
}

void TServerFileFetcher::Realign(uint64_t ATag) {
  TActive& file = *FActive.at(ATag);
  if (file.Parts.empty() || file.Parts.begin()->first != file.Staged.Offset) {
    DropParts(file);
    file.Parts[file.Staged.Offset] = 0;
  }
  if (file.Parts.begin()->second == 0) Ask(ATag);
}

void TServerFileFetcher::DropParts(TActive& AFile) {
  for (const auto& [offset, tag] : AFile.Parts) {
    const auto found = FExchanges.find(tag);
    if (found == FExchanges.end()) continue;
    if (found->second.Arrived) {
      --FHeld;
      FExchanges.erase(found);
    } else {
      found->second.Dropped = true;
    }
  }
  AFile.Parts.clear();
}

void TServerFileFetcher::Done(uint64_t ATag) {
  TActive& file = *FActive.at(ATag);
  DropParts(file);
  TServerFileFetch done = file.File;
  done.WrittenCRC = file.Staged.CRC;
  FActive.erase(ATag);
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
    const auto found = FExchanges.find(tag);
    if (found == FExchanges.end() || found->second.Dropped) continue;
    found->second.Reply = std::move(reply);
    found->second.Arrived = true;
    ++FHeld;
    try {
      WriteInOrder(found->second.File, true);
    } catch (const std::exception&) {
      // A part that cannot be written or checked leaves its file
      // unfinished: removed with the others.
    }
  }
}

bool TServerFileFetcher::Complete(TActive& AFile) {
  const uint32_t expected = AFile.File.CRC;
  if (AFile.File.Resume > 0 && expected != 0 && AFile.Staged.CRC != expected) return false;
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
  if (expected != 0 && AFile.Staged.CRC != expected)
    RaiseLoggedError("Контрольная сумма полученного файла " + AFile.File.Name + " (" +
                     std::to_string(AFile.Staged.CRC) + ") не совпадает с указанной сервером (" +
                     std::to_string(expected) + ")");
  return true;
}
