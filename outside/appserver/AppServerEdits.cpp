/*
 * Changes provider data files on request: inserts, updates or deletes a record, or sets a file
 * counter. ApplyDataEdit holds EditLock while LoadFile reads the file into lines, SetNewFileNum or
 * EditRecord alters one line in memory, and SaveFile replaces the file. Lines the edit does not
 * touch are written back with their text as read. Failures travel as exceptions to ApplyDataEdit,
 * which turns them into an error reply; one raised before SaveFile leaves the data file as it was.
 */
#include "outside/appserver/AppServerEdits.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "outside/appserver/AppServerData.h"
#include "outside/appserver/AppServerNames.h"

namespace {

std::mutex EditLock;  // one change of a data file at a time

// A data file as lines; the rows, fields and key parsed out of them.
struct TDataFile {
  std::string Path;
  std::vector<std::string> Lines;
  std::vector<std::string> Fields;  // field names
  std::vector<std::string> Key;     // key field names
  // Positions in Lines, valid only until a line is inserted or erased. One edit is made per load,
  // so they are not adjusted afterwards.
  std::vector<size_t> RowLines;     // indices of the "row" lines
};

// The reverse of SplitDataItems: tabs, line feeds and backslashes inside a cell are escaped so
// that the record stays on one line. Carriage returns are dropped.
std::string JoinItems(const std::vector<std::string>& AItems) {
  std::string line;
  for (size_t i = 0; i < AItems.size(); ++i) {
    if (i > 0) line += '\t';
    for (char c : AItems[i]) {
      if (c == '\n')
        line += "\\n";
      else if (c == '\t')
        line += "\\t";
      else if (c == '\\')
        line += "\\\\";
      else if (c != '\r')
        line += c;
    }
  }
  return line;
}

// Keeps every line, including comments, blank lines and unknown kinds, because SaveFile writes the
// whole file again from them.
bool LoadFile(const TAppConfig& AConfig, const std::string& AProvider, TDataFile& AFile) {
  if (AConfig.DataDir.empty() || AProvider.empty()) return false;
  const std::string wanted = FoldName(AProvider + ".txt");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(AConfig.DataDir, error))
    if (FoldName(entry.path().filename().string()) == wanted) AFile.Path = entry.path();
  std::ifstream in(AFile.Path, std::ios::binary);
  if (AFile.Path.empty() || !in) return false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> items = SplitDataItems(line);
    if (items[0] == "fields") {
      // Only the name before the first colon matters here: "ID:3:0" gives "ID", and a name without
      // a colon is taken whole.
      for (size_t i = 1; i < items.size(); ++i)
        AFile.Fields.push_back(items[i].substr(0, items[i].find(':')));
    } else if (items[0] == "key") {
      AFile.Key.assign(items.begin() + 1, items.end());
    } else if (items[0] == "row") {
      // Taken before the line is added, so the current size is the index this line will get.
      AFile.RowLines.push_back(AFile.Lines.size());
    }
    AFile.Lines.push_back(line);
  }
  // A file without a key line is keyed by ID.
  if (AFile.Key.empty()) AFile.Key.push_back("ID");
  return true;
}

void SaveFile(const TDataFile& AFile) {
  // Written beside the data file and then renamed over it, so a reader opening the file finds the
  // old or the new content, not half of it. The added ending keeps the temporary file from
  // matching a provider's "<NAME>.txt".
  const std::string temporary = AFile.Path + ".~new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const std::string& line : AFile.Lines) out << line << '\n';
    // Pushes buffered text out so that a failed write shows in the check below, before the old
    // file is replaced.
    out.flush();
    if (!out) throw std::runtime_error("Cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), AFile.Path.c_str()) != 0)
    throw std::runtime_error("Cannot replace " + AFile.Path);
}

int FieldIndex(const TDataFile& AFile, const std::string& AName) {
  for (size_t i = 0; i < AFile.Fields.size(); ++i)
    if (SameName(AFile.Fields[i], AName)) return static_cast<int>(i);
  return -1;
}

// The cells of a row line (without the leading "row"), as many as fields.
std::vector<std::string> Cells(const TDataFile& AFile, size_t ALine) {
  std::vector<std::string> items = SplitDataItems(AFile.Lines[ALine]);
  items.erase(items.begin());
  // Makes any FieldIndex result of 0 or more a valid index into the cells, even for a short row.
  items.resize(AFile.Fields.size());
  return items;
}

// Takes its own copy of the cells, since it puts "row" in front. The line must already exist.
void PutCells(TDataFile& AFile, size_t ALine, std::vector<std::string> ACells) {
  ACells.insert(ACells.begin(), "row");
  AFile.Lines[ALine] = JoinItems(ACells);
}

// The index in RowLines of the row whose key fields hold the task's values;
// -1 when none. Fails when the task lacks a key value.
long FindRow(const TDataFile& AFile, const pugi::xml_node& ARoot) {
  for (size_t r = 0; r < AFile.RowLines.size(); ++r) {
    const std::vector<std::string> cells = Cells(AFile, AFile.RowLines[r]);
    bool match = true;
    for (const std::string& key : AFile.Key) {
      // pugixml matches attribute names exactly, so the task has to spell a key as the key line
      // does.
      const pugi::xml_attribute value = ARoot.attribute(key.c_str());
      const int field = FieldIndex(AFile, key);
      if (!value || field < 0) throw std::runtime_error("Не задано ключевое поле " + key);
      // Every key field must be equal as text; the first row where all are is the one found.
      match = match && cells[field] == value.as_string();
    }
    if (match) return static_cast<long>(r);
  }
  return -1;
}

void BumpVersion(const TDataFile& AFile, std::vector<std::string>& ACells) {
  const int version = FieldIndex(AFile, "VERSION");
  // "7" becomes "8", and an empty cell reads as 0 and becomes "1". Without a VERSION field nothing
  // changes.
  if (version >= 0) ACells[version] = std::to_string(std::atoll(ACells[version].c_str()) + 1);
}

void SetNewFileNum(TDataFile& AFile, const pugi::xml_node& ARoot) {
  const int date = FieldIndex(AFile, "FILE_DATE"), type = FieldIndex(AFile, "NUMTYPE"),
            number = FieldIndex(AFile, "FILE_NUM");
  if (date < 0 || type < 0 || number < 0)
    throw std::runtime_error("Поставщик EXCHFILENUM не описывает счётчики файлов");
  if (!ARoot.attribute("FILE_NUM")) throw std::runtime_error("Не задан номер файла FILE_NUM");
  const std::string fileDate = Attr(ARoot, "FILE_DATE"), numType = Attr(ARoot, "NUMTYPE");
  for (size_t line : AFile.RowLines) {
    std::vector<std::string> cells = Cells(AFile, line);
    // Only the first ten characters of the stored date count, so a longer cell can still match a
    // ten-character FILE_DATE. A shorter cell is compared whole.
    if (cells[date].substr(0, 10) != fileDate || cells[type] != numType) continue;
    cells[number] = Attr(ARoot, "FILE_NUM");
    PutCells(AFile, line, cells);
    // Only the first matching counter is set; when none matches, none is created and the request
    // fails.
    return;
  }
  throw std::runtime_error("Нет счётчика файлов за " + fileDate + " для типа реестра " + numType);
}

void EditRecord(TDataFile& AFile, const pugi::xml_node& ARoot, const std::string& AAction) {
  // Looked up before any change: insert needs the key to be free, update and delete need it to
  // exist.
  const long row = FindRow(AFile, ARoot);
  if (AAction == "insert") {
    if (row >= 0) throw std::runtime_error("Запись с таким ключом уже существует");
    std::vector<std::string> cells(AFile.Fields.size());
    for (size_t i = 0; i < AFile.Fields.size(); ++i)
      cells[i] = Attr(ARoot, AFile.Fields[i].c_str());
    // Done after the copy, so a VERSION sent with the task does not count.
    const int version = FieldIndex(AFile, "VERSION");
    if (version >= 0) cells[version] = '1';  // the first version
    const size_t at = AFile.RowLines.empty() ? AFile.Lines.size() : AFile.RowLines.back() + 1;
    // A placeholder line, which PutCells then overwrites.
    AFile.Lines.insert(AFile.Lines.begin() + static_cast<long>(at), "row");
    PutCells(AFile, at, cells);
    return;
  }
  if (row < 0) throw std::runtime_error("Запись не найдена");
  const size_t line = AFile.RowLines[row];
  if (AAction == "delete") {
    AFile.Lines.erase(AFile.Lines.begin() + static_cast<long>(line));
    return;
  }
  std::vector<std::string> cells = Cells(AFile, line);
  // Fields the task does not send keep their cells. VERSION is skipped so that the bump counts
  // from the stored value.
  for (size_t i = 0; i < AFile.Fields.size(); ++i)
    if (ARoot.attribute(AFile.Fields[i].c_str()) && !SameName(AFile.Fields[i], "VERSION"))
      cells[i] = Attr(ARoot, AFile.Fields[i].c_str());
  BumpVersion(AFile, cells);
  PutCells(AFile, line, cells);
}

}  // namespace

// Insert, update and delete count for any root element, but set_new_file_num only for EXCHFILENUM.
bool IsDataEdit(const pugi::xml_node& ARoot) {
  const std::string action = Attr(ARoot, "action");
  return (std::string(ARoot.name()) == "EXCHFILENUM" && action == "set_new_file_num") ||
         action == "insert" || action == "update" || action == "delete";
}

TAppReply ApplyDataEdit(const TAppConfig& AConfig, const pugi::xml_node& ARoot) {
  // The root element's name doubles as the name of the provider's file.
  const std::string provider = ARoot.name();
  const std::string action = Attr(ARoot, "action");
  TAppReply reply;
  reply.LogItems.emplace_back("action", action);
  if (action == "set_new_file_num")
    for (const char* name : {"FILE_DATE", "NUMTYPE", "FILE_NUM"})
      if (ARoot.attribute(name)) reply.LogItems.emplace_back(name, Attr(ARoot, name));
  try {
    // Held from load to save: otherwise two edits could start from the same content and the later
    // save would lose the earlier change.
    std::lock_guard<std::mutex> lock(EditLock);
    TDataFile file;
    if (!LoadFile(AConfig, provider, file))
      throw std::runtime_error("Неизвестный поставщик данных \"" + provider + "\"");
    if (action == "set_new_file_num") {
      SetNewFileNum(file, ARoot);
    } else {
      // The record a change addresses: its key values as received.
      for (const std::string& key : file.Key)
        if (ARoot.attribute(key.c_str()))
          reply.LogItems.emplace_back(key, Attr(ARoot, key.c_str()));
      // Runs after the keys are logged, so a refused change still shows which record it was for.
      EditRecord(file, ARoot, action);
    }
    SaveFile(file);
    // Set only once the file has been replaced, so "ok" is not reported for a failed save.
    reply.Text = "<" + provider + " result=\"ok\"/>";
  } catch (const std::exception& E) {
    reply.Text = ServerErrorReply(E.what());
  }
  return reply;
}
