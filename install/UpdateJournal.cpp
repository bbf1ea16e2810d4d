#include "install/UpdateJournal.h"

#include <cstdio>
#include <map>

#include "common/BootLog.h"
#include "errors/NError.h"
#include "install/ClientUpdateUtils.h"
#include "platform/Exceptions.h"
#include "platform/PathText.h"
#include "platform/TextFold.h"

namespace {

// Record layout: eight hex digits of the CRC-32 of the payload, a space, the
// payload, a line feed. Payloads: the header, "P"/"E" with "c" or "d" and an
// escaped name (planned move aside, listed at commit), "U" and an escaped
// name (an unfinished staged file planned), "F" with the CRC-32 (eight hex
// digits), size, time (seconds and nanoseconds), mode (octal) and escaped
// name of an unfinished file written complete, "C" (commit begun), "R"
// (rollback begun).
constexpr char kHeader[] = "CUJ1";

std::string Escape(const std::string& name) {
  std::string out;
  for (const char c : name) {
    if (c == '%')
      out += "%25";
    else if (c == '\n')
      out += "%0A";
    else if (c == '\r')
      out += "%0D";
    else
      out += c;
  }
  return out;
}

// False for an escape that is not one of ours.
bool Unescape(const std::string& text, std::string& name) {
  name.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      name += text[i];
      continue;
    }
    const std::string code = text.substr(i + 1, 2);
    if (code == "25")
      name += '%';
    else if (code == "0A")
      name += '\n';
    else if (code == "0D")
      name += '\r';
    else
      return false;
    i += 2;
  }
  return true;
}

std::string Record(const std::string& payload) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", BufferCRC32(0, payload.data(), payload.size()));
  return std::string(crc) + " " + payload + "\n";
}

std::string EntryRecord(char kind, const std::string& name, TActionUpdate action) {
  return Record(std::string(1, kind) + (action == actCopy ? " c " : " d ") + Escape(name));
}

std::string JournalPath(const std::string& folder) { return folder + "/" + kJournalFileName; }

[[noreturn]] void RaiseJournalError(const std::string& path, const std::string& why) {
  BootLog(why);
  ENError error("Не удалось записать журнал обновления: " + path, kNoErrorCode);
  BootLogError(error);
  throw error;
}

}  // namespace

bool IsInstallationOwnFile(const std::string& AName) {
  return platform::SameText(AName, kJournalFileName) || platform::SameText(AName, kLockFileName);
}

// --- TUpdateJournal ---

TUpdateJournal::TUpdateJournal(const std::string& AFolder)
    : FFolder(platform::TidyPath(AFolder)), FPath(JournalPath(FFolder)) {}

std::string TUpdateJournal::Relative(const std::string& AFullName) const {
  const std::string name = platform::TidyPath(AFullName);
  if (name.size() <= FFolder.size() + 1 || name.compare(0, FFolder.size(), FFolder) != 0 ||
      name[FFolder.size()] != '/')
    throw platform::Exception("A staged file outside the installation folder: " + AFullName);
  return name.substr(FFolder.size() + 1);
}

void TUpdateJournal::Append(const std::string& records, bool AFlush) {
  try {
    if (!FWriter) {
      // The journal's own name must be in the folder for good before any
      // step it records is taken. Whoever may update the folder may have to
      // finish what this run leaves: the journal is theirs as the lock is.
      FWriter =
          std::make_unique<platform::TFileWriter>(FPath, platform::TFileWriter::SharedExclusive);
      FWriter->Write(Record(kHeader) + records);
      FWriter->Flush();
      platform::FlushFolder(FFolder);
    } else {
      FWriter->Write(records);
      if (AFlush) FWriter->Flush();
    }
  } catch (const platform::EOSError& e) {
    RaiseJournalError(FPath, e.Message);
  }
}

void TUpdateJournal::Plan(const std::vector<TJournalEntry>& AEntries,
                          const std::vector<std::string>& AUnfinished) {
  std::string records;
  std::set<std::string> added;
  for (const TJournalEntry& entry : AEntries) {
    const std::string name = Relative(entry.Name);
    if (FPlanned.count(name) || !added.insert(name).second) continue;
    records += EntryRecord('P', name, entry.Action);
  }
  for (const std::string& full : AUnfinished) {
    const std::string name = Relative(full);
    if (FPlanned.count(name) || !added.insert(name).second) continue;
    records += Record("U " + Escape(name));
  }
  if (records.empty()) return;
  Append(records);
  FPlanned.insert(added.begin(), added.end());
}

void TUpdateJournal::Finished(const std::string& AFullName, const TFinishedFile& AFile) {
  char fields[96];
  std::snprintf(fields, sizeof fields, "F %08x %lld %lld %ld %o ", AFile.CRC,
                static_cast<long long>(AFile.Size), static_cast<long long>(AFile.MTime.tv_sec),
                static_cast<long>(AFile.MTime.tv_nsec), AFile.Mode);
  Append(Record(fields + Escape(Relative(AFullName))), false);
}

void TUpdateJournal::BeginCommit(const std::vector<TJournalEntry>& AEntries) {
  std::string records;
  if (!FListed)
    for (const TJournalEntry& entry : AEntries)
      records += EntryRecord('E', Relative(entry.Name), entry.Action);
  Append(records + Record("C"));
  FListed = true;
  FCommitting = true;
}

void TUpdateJournal::BeginRollback(const std::vector<TJournalEntry>& AEntries) {
  std::string records;
  if (!FListed)
    for (const TJournalEntry& entry : AEntries)
      records += EntryRecord('E', Relative(entry.Name), entry.Action);
  Append(records + Record("R"));
  FListed = true;
}

void TUpdateJournal::Finish() {
  if (!FWriter) return;
  FWriter.reset();
  // Not flushed: a journal that survives a power loss only makes the next
  // recovery find every step of this transaction done.
  if (!platform::DeleteFile(FPath))
    BootLog("Cannot remove the update journal " + FPath + ": " +
            platform::MakeOSError("", errno).Message);
  FPlanned.clear();
  FCommitting = FListed = false;
}

// --- Reading ---

namespace {

std::string ReadWhole(const std::string& path) {
  std::string text;
  try {
    platform::TFileReader reader(path);
    char buffer[65536];
    for (size_t n; (n = reader.Read(buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  } catch (const platform::EOSError& e) {
    BootLog(e.Message);
    throw ENError("Не удалось прочитать журнал обновления: " + path, kNoErrorCode);
  }
  return text;
}

// The payload of the whole record at pos, moving pos past it; false for a
// torn or damaged record.
bool NextRecord(const std::string& text, size_t& pos, std::string& payload) {
  const size_t end = text.find('\n', pos);
  if (end == std::string::npos || end - pos < 9 || text[pos + 8] != ' ') return false;
  unsigned crc = 0;
  for (size_t i = pos; i < pos + 8; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    crc = crc * 16 + static_cast<unsigned>(digit);
  }
  payload = text.substr(pos + 9, end - pos - 9);
  if (BufferCRC32(0, payload.data(), payload.size()) != crc) return false;
  pos = end + 1;
  return true;
}

// A name recovery may act on: relative, inside the folder, with the suffix
// of its kind.
bool SafeName(const std::string& name, const std::string& suffix) {
  if (name.size() <= suffix.size() || !name.ends_with(suffix) || name.find('\0') != name.npos)
    return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// The fields of an "F" record: CRC-32, size, time, mode, name; false when
// they do not read as such.
bool ReadFinished(const std::string& AText, TFinishedFile& AFile, std::string& AName) {
  unsigned crc = 0, mode = 0;
  long long size = 0, seconds = 0;
  long nanoseconds = 0;
  int used = 0;
  if (std::sscanf(AText.c_str(), "%8x %lld %lld %ld %o %n", &crc, &size, &seconds, &nanoseconds,
                  &mode, &used) != 5 ||
      used <= 0 || size < 0 || nanoseconds < 0 || nanoseconds > 999999999)
    return false;
  AFile = {crc, size, {static_cast<time_t>(seconds), nanoseconds}, mode};
  return Unescape(AText.substr(static_cast<size_t>(used)), AName);
}

}  // namespace

TJournalContent ReadJournal(const std::string& AFolder) {
  const std::string path = JournalPath(platform::TidyPath(AFolder));
  const std::string text = ReadWhole(path);
  TJournalContent content;
  size_t pos = 0;
  std::string payload;
  if (!NextRecord(text, pos, payload)) return content;  // torn before its first record ended
  if (payload != kHeader)
    throw ENError("Не удалось прочитать журнал обновления: " + path, kNoErrorCode);
  while (NextRecord(text, pos, payload)) {
    if (payload == "C") {
      content.State = TJournalState::Committing;
    } else if (payload == "R") {
      content.State = TJournalState::RollingBack;
    } else if (payload.size() > 4 && (payload[0] == 'P' || payload[0] == 'E') &&
               payload[1] == ' ' && (payload[2] == 'c' || payload[2] == 'd') && payload[3] == ' ') {
      TJournalEntry entry;
      entry.Action = payload[2] == 'c' ? actCopy : actDelete;
      // The commit moves new content from its staged or its unfinished name.
      if (!Unescape(payload.substr(4), entry.Name) ||
          (entry.Action == actDelete
               ? !SafeName(entry.Name, kDelSuffix)
               : !SafeName(entry.Name, kNewSuffix) && !SafeName(entry.Name, kPartSuffix))) {
        BootLog("The update journal " + path + " names a file it may not touch: " + payload);
        continue;
      }
      (payload[0] == 'P' ? content.Planned : content.Listed).push_back(entry);
    } else if (payload.size() > 2 && payload[0] == 'U' && payload[1] == ' ') {
      std::string name;
      if (!Unescape(payload.substr(2), name) || !SafeName(name, kPartSuffix)) {
        BootLog("The update journal " + path + " names a file it may not touch: " + payload);
        continue;
      }
      content.Unfinished.push_back(name);
    } else if (payload.size() > 2 && payload[0] == 'F' && payload[1] == ' ') {
      TFinishedFile file;
      std::string name;
      if (!ReadFinished(payload.substr(2), file, name) || !SafeName(name, kPartSuffix)) {
        BootLog("The update journal " + path + " names a file it may not touch: " + payload);
        continue;
      }
      content.Finished[name] = file;
    } else {
      break;  // a record this program does not know: read no further
    }
  }
  return content;
}
