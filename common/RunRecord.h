// The record of update runs that monitoring reads: one JSON object per run on
// a line of its own, appended beside the boot log. A line is written whole
// and flushed before the run goes on, and it ends with the CRC-32 of the rest,
// so that a line a crash cut short is known, dropped when the file is read
// and cut off before the next record is appended. The file stays bounded:
// once it passes its limit it is written anew with the newest records.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// What an update engine did in one run, as it counts it. The engine fills it
// while it works; the run copies it into its record, also after a failure.
struct TUpdateFigures {
  int Copied = 0;      // files put into place: fetched, copied or reused
  int Deleted = 0;     // files removed
  int64_t Bytes = 0;   // bytes fetched from the server or copied from the share
  int Reused = 0;      // staged files of an earlier run taken without a transfer
  bool Begun = false;  // files were being changed: a failure then rolled them back
};

// How a run ended.
enum class TRunResult {
  Done,         // the installation was brought into line with the source
  NothingToDo,  // it already was: nothing changed
  RolledBack,   // it failed while changing files; every change was undone
  Refused       // it failed before any file was changed
};

// The record's name of a result: "done", "nothing", "rolled_back", "refused".
const char* RunResultName(TRunResult AResult);

// One run as the record keeps it.
struct TRunRecord {
  using TTime = std::chrono::system_clock::time_point;
  TTime Start{};             // when the run began
  TTime End{};               // when it ended
  std::string Installation;  // the installation folder
  int UpdateKind = 0;        // the effective update kind; 0 before it is known
  std::string Source;        // "server" or "share"; "" before it is known
  std::string Address;       // the server's address or the share folder
  bool Interactive = false;  // started from the settings window
  TRunResult Result = TRunResult::Refused;
  std::string Error;  // the error's text; "" after a run that ended well
  TUpdateFigures Figures;
  std::string Version;  // the updater's own version
};

// The record's line: a JSON object (UTF-8, text that is not valid UTF-8 as
// U+FFFD) ending with the member "crc32" and a line feed. Times are UTC in
// whole seconds ("2024-05-01T07:10:00Z"), with the duration in milliseconds.
std::string RunRecordLine(const TRunRecord& ARecord);

// True when the text (without its line feed) is a whole record line: its
// "crc32" member matches the rest.
bool WholeRunRecord(const std::string& ALine);

// The whole record lines of a record file's text, oldest first; a torn or
// damaged line is left out.
std::vector<std::string> ReadRunRecords(const std::string& AText);

// The size past which a record file is written anew with its newest records
// (in all at most half of it).
inline constexpr int64_t kRunRecordLimit = 256 * 1024;

// The record file beside the boot log: BootLogFolder + "UpdateRuns.jsonl"
// ("UpdateRuns_<LogSuffix>.jsonl" with a log suffix). "" before
// InitBootLogFolder.
std::string RunRecordFileName();

// Appends the line (RunRecordLine) to the file at APath: a torn tail after the
// last whole record is cut first, then the line goes in one write and is
// flushed before the call returns. When the file then passes ALimit, it is
// written anew through a temporary file and a rename, with the newest whole
// records that fit in half of ALimit. One process at a time (the file is
// locked meanwhile). Never fails its caller: false after a failure, which is
// written to the boot log; the file then holds its earlier records whole.
bool AppendRunRecord(const std::string& APath, const std::string& ALine,
                     int64_t ALimit = kRunRecordLimit);
