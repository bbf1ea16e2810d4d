#include "common/RunRecord.h"

#include <zlib.h>

#include <cstdio>
#include <ctime>

#include "common/BootLog.h"
#include "common/VarsInit.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/LockedFile.h"

namespace {

// The last member of every line: ,"crc32":"<8 hex digits>"}
constexpr char kCrcMember[] = ",\"crc32\":\"";
constexpr size_t kCrcTail = sizeof kCrcMember - 1 + 8 + 2;  // member, digits, quote, brace

std::string Crc(const std::string& text) {
  char hex[9];
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  std::snprintf(hex, sizeof hex, "%08lx", crc & 0xFFFFFFFFUL);
  return hex;
}

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
size_t Utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = lead < 0x80                    ? 1
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                  : (lead & 0xF0) == 0xE0        ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (length == 3 && ((lead == 0xE0 && byte(i + 1) < 0xA0) || (lead == 0xED && byte(i + 1) > 0x9F)))
    return 0;
  if (length == 4 && ((lead == 0xF0 && byte(i + 1) < 0x90) || (lead == 0xF4 && byte(i + 1) > 0x8F)))
    return 0;
  return length;
}

// A JSON string: quotes, backslashes and control characters escaped, what is
// not valid UTF-8 as U+FFFD.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

std::string UtcText(TRunRecord::TTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

// The lines of the text, each with the offset just past its line feed; a
// last piece without one is no line.
struct TLine {
  std::string Text;
  size_t End = 0;
};
std::vector<TLine> Lines(const std::string& text) {
  std::vector<TLine> lines;
  for (size_t start = 0;;) {
    const size_t feed = text.find('\n', start);
    if (feed == std::string::npos) return lines;
    lines.push_back({text.substr(start, feed - start), feed + 1});
    start = feed + 1;
  }
}

// The newest whole lines (with their line feeds) that fit in ABytes; the
// newest of all is kept whatever its size.
std::string NewestRecords(const std::vector<TLine>& lines, int64_t ABytes) {
  std::vector<const std::string*> kept;
  int64_t size = 0;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!WholeRunRecord(line->Text)) continue;
    size += static_cast<int64_t>(line->Text.size()) + 1;
    if (size > ABytes && !kept.empty()) break;
    kept.push_back(&line->Text);
  }
  std::string text;
  for (auto line = kept.rbegin(); line != kept.rend(); ++line) text += **line + "\n";
  return text;
}

// Writes the text as the file's new content: a temporary file beside it,
// flushed, renamed over it, and the folder flushed.
void WriteAnew(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    platform::TFileWriter writer(temporary, platform::TFileWriter::ReplaceExisting);
    writer.Write(text);
    writer.Flush();
    writer.Close();
  }
  platform::ReplaceFile(temporary, path);
  const size_t slash = path.rfind('/');
  platform::FlushFolder(slash == std::string::npos ? "." : path.substr(0, slash + 1));
}

}  // namespace

const char* RunResultName(TRunResult AResult) {
  switch (AResult) {
    case TRunResult::Done:
      return "done";
    case TRunResult::NothingToDo:
      return "nothing";
    case TRunResult::RolledBack:
      return "rolled_back";
    case TRunResult::Refused:
      break;
  }
  return "refused";
}

std::string RunRecordLine(const TRunRecord& r) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.End - r.Start).count();
  const TUpdateFigures& f = r.Figures;
  std::string line =
      "{\"start\":" + Quoted(UtcText(r.Start)) + ",\"end\":" + Quoted(UtcText(r.End)) +
      ",\"duration_ms\":" + std::to_string(ms) + ",\"installation\":" + Quoted(r.Installation) +
      ",\"kind\":" + std::to_string(r.UpdateKind) + ",\"source\":" + Quoted(r.Source) +
      ",\"address\":" + Quoted(r.Address) +
      ",\"interactive\":" + (r.Interactive ? "true" : "false") +
      ",\"result\":" + Quoted(RunResultName(r.Result)) +
      ",\"error\":" + (r.Error.empty() ? std::string("null") : Quoted(r.Error)) +
      ",\"copied\":" + std::to_string(f.Copied) + ",\"deleted\":" + std::to_string(f.Deleted) +
      ",\"bytes\":" + std::to_string(f.Bytes) + ",\"reused\":" + std::to_string(f.Reused) +
      ",\"version\":" + Quoted(r.Version);
  return line + kCrcMember + Crc(line) + "\"}\n";
}

bool WholeRunRecord(const std::string& ALine) {
  if (ALine.size() <= kCrcTail || ALine.front() != '{') return false;
  const size_t member = ALine.size() - kCrcTail;
  if (ALine.compare(member, sizeof kCrcMember - 1, kCrcMember) != 0 ||
      ALine.compare(ALine.size() - 2, 2, "\"}") != 0)
    return false;
  return ALine.compare(member + sizeof kCrcMember - 1, 8, Crc(ALine.substr(0, member))) == 0;
}

std::vector<std::string> ReadRunRecords(const std::string& AText) {
  std::vector<std::string> records;
  for (const TLine& line : Lines(AText))
    if (WholeRunRecord(line.Text)) records.push_back(line.Text);
  return records;
}

std::string RunRecordFileName() {
  if (BootLogFolder.empty()) return {};
  const std::string& suffix = ClientIdentity.LogSuffix;
  return BootLogFolder + (suffix.empty() ? "UpdateRuns.jsonl" : "UpdateRuns_" + suffix + ".jsonl");
}

bool AppendRunRecord(const std::string& APath, const std::string& ALine, int64_t ALimit) {
  try {
    platform::TLockedFile file(APath);
    const std::string text = file.ReadAll();
    const std::vector<TLine> lines = Lines(text);
    // Everything after the last whole record is what a crash left of a line.
    size_t whole = 0;
    for (const TLine& line : lines)
      if (WholeRunRecord(line.Text)) whole = line.End;
    if (whole < text.size()) file.Truncate(static_cast<int64_t>(whole));
    if (static_cast<int64_t>(whole + ALine.size()) <= ALimit) {
      file.Append(ALine);
      file.Flush();
      return true;
    }
    // Past the limit: the newest records and this one, written anew, while
    // the lock keeps other writers out.
    std::string line = ALine;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<TLine> kept(lines.begin(), lines.end());
    kept.push_back({line, 0});
    WriteAnew(APath, NewestRecords(kept, ALimit / 2));
    return true;
  } catch (const platform::Exception& e) {
    BootLog("The run was not recorded in " + APath + ": " + e.Message);
  }
  return false;
}
