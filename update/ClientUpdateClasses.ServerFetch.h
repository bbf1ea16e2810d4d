// Files fetched from the application server in base64 parts into their staged
// ".~new" files, several files at once: the parts of one file are asked for
// in order, each request naming the bytes of that file received so far;
// different files are fetched side by side, each exchange on a connection of
// the session's own (TNServerTaskQueue); the replies are checked, written and
// finished on the calling thread, which keeps every file operation and the
// transaction there. Memory stays at one part per file in flight. What a
// failed fetch (a lost connection included) leaves for a later run is the
// files that arrived whole, staged; nothing of a file cut short stays, and
// a later run fetches such a file from its first byte (no fetch resumes
// from a partial file).
#pragma once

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

// How many files are fetched at once, each on a connection of its own: the
// configured number to begin with; halved (down to 1) when an exchange loses
// its connection (refused, reset, closed or timed out), once for the
// exchanges that were under way together, and never grown past that again:
// a server that refuses connections is given fewer, not more. When the
// exchanges of a round (as many as are in flight, each bringing a full
// part) took on average more than kSlower times as long as the fastest such
// exchange seen (three in four of them only waited, as behind a server that
// answers one exchange at a time), one fewer; under kQuick times as long,
// one more, up to that bound; the exchanges under way when the width
// changed are not counted in a round. A line that the exchanges share keeps
// the width: its exchanges take longer together, and by less than that
// (a file's short last part lets the others have the line for a while, so
// the fastest exchange seen is one that had the line to itself).
// Not thread-safe.
class TFetchWidth {
 public:
  // How many times as long as the fastest the exchanges of a round may take
  // on average before the width is lowered, and below which it is raised.
  static constexpr double kSlower = 4, kQuick = 2;

  explicit TFetchWidth(size_t AWidth);
  // The number of exchanges to have in flight (at least 1).
  size_t Width() const { return FWidth; }
  // The count of narrowings after a lost connection so far; an exchange
  // records it when it is sent.
  uint64_t Epoch() const { return FEpoch; }
  // An exchange sent at AEpoch lost its connection: the width halves unless
  // it was sent before the last such narrowing. True when it changed.
  bool Lost(uint64_t AEpoch);
  // An exchange ended well after ASeconds. True when the width changed.
  bool Exchanged(double ASeconds);

 private:
  size_t FWidth, FCeiling;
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

  // Fetches through ASession (not owned; it outlives the fetcher) up to
  // AWidth files at once (fewer as TFetchWidth says: an exchange sent while
  // others were in flight that loses its connection narrows the width and
  // its part is asked for again), bounding the part replies to a megabyte
  // while it lives. New files get their mode from their first bytes less AUmask.
  // AOnBytes may be empty.
  TServerFileFetcher(TNServer& ASession, int AWidth, unsigned AUmask, TDoneProc AOnDone,
                     TBytesProc AOnBytes = {});
  // Abandons the files still in progress: waits for their exchanges to end
  // and deletes their unfinished files, whatever they hold. When the
  // connection to the server was lost, the parts those exchanges bring are
  // written first (without asking for more): a file whose last part they
  // bring is done as any other and stays staged; of the others nothing
  // stays.
  ~TServerFileFetcher();
  TServerFileFetcher(const TServerFileFetcher&) = delete;
  TServerFileFetcher& operator=(const TServerFileFetcher&) = delete;

  // Starts fetching the file into a new unfinished file. While the full number
  // of files is in progress, or another file is being written to the same
  // staged name, first works on them until that is no longer so. Fails as
  // Finish and with the staged file's creation errors.
  void Start(const TServerFileFetch& AFile);
  // Works on the files in progress until none is being written to AStaged
  // (two names the server spells differently may be one file here). Fails
  // as Finish.
  void WaitForStaged(const std::string& AStaged);
  // Works until every file started is complete. Fails with the task's and
  // file errors, "Assertion failure..." for a part whose size differs from
  // its data, EConvertError for bad base64, and ENError (logged) for a reply
  // nested deeper than kMaxReplyDepth, a part larger than the 100000 bytes
  // asked for or than the disk can hold, a part without data that is not the
  // last, or content whose CRC-32 differs from a non-zero CRC. The first
  // failure ends the fetch: the fetcher must then be destroyed.
  void Finish();

 private:
  struct TActive;
  // Takes the next part reply and writes it; finishes its file or asks for
  // the next part.
  void Step();
  // Writes the part reply into its file; true when it was the file's last.
  // Fails as Finish.
  bool WritePart(TActive& AFile, const TXMLNode& ARoot);
  // Gives the unfinished file its size, mode and time and closes it; fails
  // with the file's errors and ENError for a CRC-32 that differs.
  void Complete(TActive& AFile);
  // After a lost connection: the parts of the exchanges still in progress,
  // written without errors shown or more parts asked for.
  void Salvage();
  // Asks for the file's next part now, or once fewer than the width are in flight.
  void Ask(uint64_t ATag);
  // Asks for the parts of the files that wait, while fewer than the width are in flight.
  void Pump();

  TNServerReplyLimitScope FLimit;
  TNServerTaskQueue FQueue;
  TFetchWidth FWidth;
  const unsigned FUmask;
  TDoneProc FOnDone;
  TBytesProc FOnBytes;
  uint64_t FNextTag = 0;
  bool FConnectionLost = false;
  std::map<uint64_t, std::unique_ptr<TActive>> FActive;  // by tag
  std::deque<uint64_t> FWaiting;  // files whose next part waits for room in flight
  size_t FLowestWidth = 0;        // the lowest width the boot log has told
};
