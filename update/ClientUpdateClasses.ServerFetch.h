// Files fetched from the application server in base64 parts into their staged
// ".~new" files, several files at once and, for a long file, several parts of
// it at once: every request is a part request at an offset of that file,
// each reply is checked against it and written in the file's order; with one
// part per file each request names the bytes of that file received so far.
// Each exchange goes on a connection of the session's own
// (TNServerTaskQueue); the replies are checked, written and finished on the
// calling thread, which keeps every file operation and the transaction
// there. Memory stays at one part reply per exchange in flight. What a
// failed fetch (a lost connection included) leaves for a later run is the
// files that arrived whole, staged, and of a file cut short (with a CRC-32
// from the server) the bytes received in order, under its ".~cut" name, from
// which a later run resumes it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/XMLUtils.h"
#include "platform/DateTime.h"
#include "session/NServerMain.h"
#include "tasks/NServerTaskQueue.h"

// The deepest an element of a reply may lie below the reply's root: the
// protocol's replies are two or three levels deep.
inline constexpr int kMaxReplyDepth = 256;

// Every element named AName below ARoot, in document order, found without
// recursion. Fails with ENError (logged) at an element deeper than
// kMaxReplyDepth below ARoot.
std::vector<pugi::xml_node> CollectReplyElements(const pugi::xml_node& ARoot, const char* AName);
// The first element named AName below ARoot; empty when none. Fails as
// CollectReplyElements (for the elements before it).
pugi::xml_node FirstReplyElement(const pugi::xml_node& ARoot, const char* AName);

// The permission bits of a file that replaces none: 0755 less the umask
// when its content starts with an ELF header or "#!", else 0644 less it.
unsigned NewFileMode(const std::string& AFirstBytes, unsigned AUmask);

// The last-write time to give a fetched file: the local time ATime with the
// two-second resolution of the file system's date-time stamps; false when
// that format cannot hold it (no time, before 1980, after 2107).
bool StagedFileTime(platform::TDateTime ATime, timespec& AFileTime);

// How many exchanges are in flight at once, each on a connection of its own,
// and how many files they serve: the configured number of files to begin
// with, an exchange each; halved (down to 1) when an exchange loses
// its connection (refused, reset, closed or timed out), once for the
// exchanges that were under way together, and never grown past that again:
// a server that refuses connections is given fewer, not more. When the
// exchanges of a round (as many as are in flight, each bringing a full
// part) took on average more than kSlower times as long as the fastest such
// exchange seen (three in four of them only waited, as behind a server that
// answers one exchange at a time), one fewer; under kQuick times as long,
// one more, up to that bound, and past the number of files by half as many
// again at a time (parts of the files ahead of the one each waits for, up to
// the ceiling of exchanges: a long round trip asks for many in flight); the
// exchanges under way when the width changed are not counted in a round.
// Files in flight are never more than the exchanges nor the files' number. A line that the
// exchanges share keeps the width: its exchanges take longer together, and by less than that (a
// file's short last part lets the others have the line for a while, so the fastest exchange seen is
// one that had the line to itself). Not thread-safe.
class TFetchWidth {
 public:
  // How many times as long as the fastest the exchanges of a round may take
  // on average before the width is lowered, and below which it is raised.
  static constexpr double kSlower = 4, kQuick = 2;

  // AWidth files to begin with, and ACeiling exchanges (AWidth when
  // smaller: an exchange per file).
  explicit TFetchWidth(size_t AWidth, size_t ACeiling = 0);
  // The number of exchanges to have in flight (at least 1).
  size_t Width() const { return FWidth; }
  // The number of files to have in flight (at least 1).
  size_t Files() const { return std::min(FFiles, FWidth); }
  // The count of narrowings after a lost connection so far; an exchange
  // records it when it is sent.
  uint64_t Epoch() const { return FEpoch; }
  // An exchange sent at AEpoch lost its connection: the width halves unless
  // it was sent before the last such narrowing. True when it changed.
  bool Lost(uint64_t AEpoch);
  // An exchange ended well after ASeconds. True when the width changed.
  bool Exchanged(double ASeconds);

 private:
  size_t FWidth, FFiles, FCeiling;
  uint64_t FEpoch = 0;
  double FFastest = -1;      // the fastest exchange so far, seconds
  double FRoundSeconds = 0;  // of the exchanges of the current round
  size_t FRoundExchanges = 0;
  size_t FSettling = 0;  // exchanges still to end that were sent before the last change
};

// One file to fetch.
struct TServerFileFetch {
  std::string Name;           // the file's name as the server gave it
  std::string Staged;         // the staged file it is to become (".~new")
  std::string Part;           // the unfinished file its content is written to (".~prt")
  int64_t Resume = 0;         // bytes Part holds already, kept by an earlier run: asked from there
  int64_t WrittenCRC = -1;    // the CRC-32 of what was written, once complete
  uint32_t CRC = 0;           // the server's CRC-32 of the content; 0: none given
  bool Replaces = false;      // a regular file of that name is replaced
  unsigned ReplacedMode = 0;  // that file's permission bits
};

class TServerFileFetcher {
 public:
  // Called for each file whose unfinished file is complete (size, mode,
  // time), closed and checked, in the order the files complete.
  using TDoneProc = std::function<void(const TServerFileFetch&)>;
  // Called with the file and the bytes of each part written into it.
  using TBytesProc = std::function<void(const TServerFileFetch&, int64_t)>;

  // The most exchanges in flight at once when parts of one file go ahead of
  // the part it waits for (a part's reply each: a few megabytes at most).
  static constexpr size_t kMaxExchanges = 32;

  // Fetches through ASession (not owned; it outlives the fetcher) up to
  // AWidth files at once and up to AParts parts of one file (fewer as
  // TFetchWidth says: an exchange sent while others were in flight that
  // loses its connection narrows the width and its part is asked for
  // again), bounding the part replies to a megabyte while it lives. With
  // AParts 1 each part is asked for once the one before it has arrived, at
  // the bytes received so far; with more, each file has its next parts
  // asked for ahead (up to its share of the exchanges in flight), at the
  // offsets they have if every part is as long as the server's last (the
  // 100000 bytes asked for to begin with),
  // each reply taken in its file's order and written only at the offset it
  // was asked for: a reply shorter than that before the file's end drops
  // the parts asked beyond it, which are asked for again from where it
  // ends. New files get their mode from their first bytes less AUmask.
  // AOnBytes may be empty.
  TServerFileFetcher(TNServer& ASession, int AWidth, unsigned AUmask, TDoneProc AOnDone,
                     TBytesProc AOnBytes = {}, int AParts = 1);
  // Abandons the files still in progress: waits for their exchanges to end.
  // When the connection to the server was lost, the parts those exchanges
  // bring are written first (without asking for more), and a file they
  // complete is done as any other. A file with a known CRC-32 whose parts
  // arrived and were written without a fault keeps the bytes received in
  // order: trimmed to them, flushed, then named target + kCutSuffix for a
  // later run to resume; any other unfinished file is deleted.
  ~TServerFileFetcher();
  TServerFileFetcher(const TServerFileFetcher&) = delete;
  TServerFileFetcher& operator=(const TServerFileFetcher&) = delete;

  // Starts fetching the file into a new unfinished file, or, with a Resume,
  // into the unfinished file as it stands (its bytes counted into the CRC-32),
  // asking from its size on; one that cannot be opened so is logged and
  // fetched from its start. A resumed file whose whole content then differs
  // from its CRC-32, or whose first part the server refuses (its file may be
  // shorter now), is fetched once more from its start. While the full number
  // of files is in progress, or another file is being written to the same
  // staged name, first works on them until that is no longer so. Fails as
  // Finish and with the staged file's creation errors.
  void Start(const TServerFileFetch& AFile);
  // While the full number of files is in progress, works on them until one
  // more may start, so that what is told of a file about to start (its
  // start in the progress) comes when it does. Fails as Finish.
  void WaitForRoom();
  // Works on the files in progress until none is being written to AStaged
  // (two names the server spells differently may be one file here). Fails
  // as Finish.
  void WaitForStaged(const std::string& AStaged);
  // Works until every file started is complete. Fails with the task's and
  // file errors, "Assertion failure..." for a part whose size differs from
  // its data, EConvertError for bad base64, and ENError (logged) for a reply
  // nested deeper than kMaxReplyDepth, a part larger than the 100000 bytes
  // asked for or than the disk can hold, a part without data that is not the
  // last, or content whose CRC-32 differs from a non-zero CRC. A part asked
  // for ahead whose exchange fails is asked for again in its turn, and fails
  // so only then. The first failure ends the fetch: the fetcher must then
  // be destroyed.
  void Finish();

 private:
  struct TActive;
  struct TExchange;
  // Takes the next part reply and writes what of its file is in order;
  // finishes its file or asks for the next part.
  void Step();
  // The exchange of the tag failed quietly (ALost: it lost its connection):
  // the width narrows for a lost connection, a resumed file's first part
  // that the server refused fetches the file from its start, and any other
  // part is asked for again (first, when its file waits for it).
  void Failed(uint64_t ATag, bool ALost);
  // Writes the replies of the file that are in its order, from the bytes
  // received so far; asks for what is missing then unless AQuiet (after a
  // lost connection: nothing asked, warnings not shown). Fails as Finish.
  void WriteInOrder(uint64_t ATag, bool AQuiet);
  // Writes the part reply into its file; true when it was the file's last.
  // Fails as Finish.
  bool WritePart(TActive& AFile, const TXMLNode& ARoot);
  // After a part was written: the parts asked beyond it stay when the next
  // is at the bytes received so far, else they are dropped and the next is
  // asked for from there.
  void Realign(uint64_t ATag);
  // Drops the parts of the file asked for and not yet written.
  void DropParts(TActive& AFile);
  // Gives the unfinished file its size, mode and time and closes it; fails
  // with the file's errors and ENError for a CRC-32 that differs. False,
  // with nothing done, for a resumed file whose CRC-32 differs.
  bool Complete(TActive& AFile);
  // The file of the tag is complete: handed on and forgotten. Fails as
  // AOnDone.
  void Done(uint64_t ATag);
  // Fetches the resumed file of the tag once more from its start (logged
  // with AFailedCRC as one whose CRC-32 differed).
  void Restart(uint64_t ATag, bool AFailedCRC);
  // Keeps what a file abandoned while in progress received (see the
  // destructor); false when it cannot be kept.
  static bool Keep(TActive& AFile);
  // After a lost connection: the parts of the exchanges still in progress,
  // written without errors shown or more parts asked for.
  void Salvage();
  // Asks for the file's first missing part now, or once fewer than the width
  // are in flight.
  void Ask(uint64_t ATag);
  // Sends the part request of the file at AOffset.
  void Send(uint64_t ATag, int64_t AOffset);
  // Asks for the parts of the files that wait, while fewer than the width
  // are in flight, then for parts ahead while the exchanges in flight and
  // the replies held for their turn are fewer.
  void Pump();
  // The file to ask a part ahead for (0: none): of those below their bound,
  // the one with the fewest parts asked.
  uint64_t AheadCandidate() const;

  TNServerReplyLimitScope FLimit;
  TNServerTaskQueue FQueue;
  TFetchWidth FWidth;
  const unsigned FUmask;
  TDoneProc FOnDone;
  TBytesProc FOnBytes;
  const size_t FParts;       // parts of one file in flight at most
  int64_t FStride = 100000;  // the bytes a part is expected to bring
  uint64_t FNextTag = 0;     // of files and exchanges alike
  bool FConnectionLost = false;
  std::map<uint64_t, std::unique_ptr<TActive>> FActive;  // by tag
  std::map<uint64_t, TExchange> FExchanges;              // by tag, until written or dropped
  size_t FHeld = 0;               // replies that arrived and wait for their turn
  std::deque<uint64_t> FWaiting;  // files whose first missing part waits for room in flight
  size_t FLowestWidth = 0;        // the lowest width the boot log has told
};
