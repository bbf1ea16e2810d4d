/*
 * Answers metadata and fetch requests for data providers kept as text files. Both kinds of request
 * read the provider's file afresh through LoadProvider into a TProvider that lives for that call,
 * so a changed file takes effect on the next request and no state is shared between calls. For a
 * fetch, ProviderFetch narrows the rows with SelectRows, finds the page start with FirstRow, picks
 * the columns and writes the page with AppendRow. Lists inside request attributes are unpacked by
 * ArrayValues, while the lines of a file use another, tab-separated form read by SplitDataItems.
 */
#include "outside/appserver/AppServerData.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "outside/appserver/AppServerNames.h"
#include "outside/appserver/AppServerReply.h"

namespace {

struct TField {
  std::string Name;
  std::string Type = "0", Length = "0", Scale = "0";
};

// A provider read from its data file.
struct TProvider {
  std::vector<TField> Fields, Header, Params;
  std::vector<std::string> Key;  // index field names for paging
  // Belongs to Header by position and may be shorter than it.
  std::vector<std::string> HeaderValues;
  std::vector<std::vector<std::string>> Rows;
  std::vector<std::string> Deleted;
  std::string Version = "0";
};

// "NAME:type:len:scale", the last three optional.
TField FieldOf(const std::string& AText) {
  TField field;
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(AText);
  while (std::getline(in, part, ':')) parts.push_back(part);
  // Only the parts present replace the "0" defaults: "SUM:5" gives Type "5" and leaves Length and
  // Scale at "0". An empty part still counts, so "SUM::9" makes Type empty.
  if (parts.size() > 0) field.Name = parts[0];
  if (parts.size() > 1) field.Type = parts[1];
  if (parts.size() > 2) field.Length = parts[2];
  if (parts.size() > 3) field.Scale = parts[3];
  return field;
}

// The provider's file in the data folder (name without regard to case).
bool LoadProvider(const TAppConfig& AConfig, const std::string& AName, TProvider& AProvider) {
  if (AConfig.DataDir.empty() || AName.empty()) return false;
  const std::string wanted = FoldName(AName + ".txt");
  std::string path;
  // With an error_code the iterator over a folder that cannot be opened is simply empty, so the
  // path stays empty and the load returns false.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(AConfig.DataDir, error))
    if (FoldName(entry.path().filename().string()) == wanted) path = entry.path();
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) return false;
  for (std::string line; std::getline(in, line);) {
    // The file is read as binary, so a CRLF ending leaves its carriage return here. Dropping it
    // first lets a line holding nothing else count as blank.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> items = SplitDataItems(line);
    // Copied, because the erase moves the next item into the front slot.
    const std::string kind = items.front();
    items.erase(items.begin());
    if (kind == "fields" || kind == "header" || kind == "params") {
      auto& target = kind == "fields"   ? AProvider.Fields
                     : kind == "header" ? AProvider.Header
                                        : AProvider.Params;
      // Field lists append, so one list may be spread over several lines; key, headervalues and
      // deleted lines replace what an earlier one gave.
      for (const std::string& item : items) target.push_back(FieldOf(item));
    } else if (kind == "key") {
      AProvider.Key = items;
    } else if (kind == "version" && !items.empty()) {
      AProvider.Version = items[0];
    } else if (kind == "headervalues") {
      AProvider.HeaderValues = items;
    } else if (kind == "row") {
      // Missing cells become empty and extra ones are cut. The width comes from the fields read so
      // far, so the fields line has to stand before the rows for column indices to fit them.
      items.resize(AProvider.Fields.size());
      AProvider.Rows.push_back(items);
    } else if (kind == "deleted") {
      AProvider.Deleted = items;
    }
  }
  return true;
}

std::string FieldList(const char* AName, const std::vector<TField>& AFields) {
  if (AFields.empty()) return std::string("<") + AName + "/>";
  std::string text = std::string("<") + AName + ">";
  for (const TField& field : AFields)
    text += "<FIELD type=\"" + XmlAttr(field.Type) + "\" name=\"" + XmlAttr(field.Name) +
            "\" len=\"" + XmlAttr(field.Length) + "\" scale=\"" + XmlAttr(field.Scale) + "\"/>";
  return text + "</" + AName + ">";
}

// The values of an array text as a request carries it: the elements joined
// with ";", a "\" before each ";", "\" and line feed inside an element,
// carriage returns ignored; "emptyArray" (or nothing) for no element.
std::vector<std::string> ArrayValues(const std::string& AText) {
  std::vector<std::string> values;
  // Leaves before the first element is added: no text means no element, whereas ";" means two
  // empty ones.
  if (AText == "emptyArray" || AText.empty()) return values;
  values.emplace_back();
  bool escaped = false;
  for (char c : AText) {
    if (c == '\r') continue;
    if (escaped) {
      // Whatever follows a backslash is taken as it is, so "a\;b;c" gives the two elements "a;b"
      // and "c".
      values.back() += c;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == ';') {
      values.emplace_back();
    } else {
      values.back() += c;
    }
  }
  return values;
}

// The first match, or -1. Callers treat an unknown name differently: a filter ignores it, a header
// cell turns out empty and a requested column fails the fetch.
int IndexOfField(const std::vector<TField>& AFields, const std::string& AName) {
  for (size_t i = 0; i < AFields.size(); ++i)
    if (SameName(AFields[i].Name, AName)) return static_cast<int>(i);
  return -1;
}

// The cells joined as one row of the array text, ended by a line feed.
void AppendRow(const std::vector<std::string>& ACells, std::string& AOut) {
  for (size_t i = 0; i < ACells.size(); ++i) {
    if (i > 0) AOut += ';';
    for (char c : ACells[i]) {
      // The same escaping ArrayValues undoes: the cells "a;b" and "c" become "a\;b;c" and a line
      // feed, so a bare line feed always ends a row.
      if (c == '\n' || c == ';' || c == '\\') AOut += '\\';
      AOut += c;
    }
  }
  AOut += '\n';
}

}  // namespace

std::string ProviderMetadata(const TAppConfig& AConfig, const std::string& AProvider) {
  TProvider provider;
  // The result is not needed: when the file is not found, the lists stay empty and the reply has
  // three empty elements.
  LoadProvider(AConfig, AProvider, provider);
  return "<METADATA provider=\"" + XmlAttr(AProvider) + "\">" +
         FieldList("FIELDS", provider.Fields) + FieldList("HEADER", provider.Header) +
         FieldList("PARAMS", provider.Params) + "</METADATA>";
}

namespace {

using TRows = std::vector<const std::vector<std::string>*>;

// The rows the parameters select: a parameter named like a field keeps the
// rows holding its value in that field.
TRows SelectRows(const TProvider& AProvider, const pugi::xml_node& ARoot) {
  const auto names = ArrayValues(Attr(ARoot, "paramNames"));
  const auto values = ArrayValues(Attr(ARoot, "paramValues"));
  TRows rows;
  for (const auto& row : AProvider.Rows) {
    bool keep = true;
    // Names and values pair up by position; a name without a value, or a value without a name,
    // filters nothing.
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
      const int field = IndexOfField(AProvider.Fields, names[i]);
      // The comparison is on exact text, so "1" does not select "01". All the pairs that name a
      // field must hold.
      if (field >= 0 && row[field] != values[i]) keep = false;
    }
    // Points into AProvider.Rows, so the provider must outlive the selection and its rows must not
    // change meanwhile.
    if (keep) rows.push_back(&row);
  }
  return rows;
}

// Where reading starts: after the row whose index fields hold the values
// given; at the start when none is given or none matches.
size_t FirstRow(const TProvider& AProvider, const TRows& ARows, const pugi::xml_node& ARoot) {
  const auto names = ArrayValues(Attr(ARoot, "indexFieldNames"));
  const auto values = ArrayValues(Attr(ARoot, "indexFieldValues"));
  size_t first = 0;
  if (names.empty()) return first;
  for (size_t r = 0; r < ARows.size(); ++r) {
    bool match = true;
    for (size_t i = 0; i < names.size(); ++i) {
      const int field = IndexOfField(AProvider.Fields, names[i]);
      // An unknown field or a missing value rules out every row, which makes reading start at the
      // beginning.
      if (field < 0 || i >= values.size() || (*ARows[r])[field] != values[i]) match = false;
    }
    // The search goes on after a match, so among rows with equal index values reading starts after
    // the last one. A match on the final row gives the row count, hence an empty page.
    if (match) first = r + 1;
  }
  return first;
}

// The header values of the header fields asked for ("" for an unknown one).
std::vector<std::string> HeaderValues(const TProvider& AProvider, const pugi::xml_node& ARoot) {
  std::vector<std::string> header;
  for (const std::string& field : ArrayValues(Attr(ARoot, "headFields"))) {
    const int index = IndexOfField(AProvider.Header, field);
    // A value is added for each name asked for, known or not, so the cells keep the order and
    // number of headFields.
    header.push_back(index >= 0 && static_cast<size_t>(index) < AProvider.HeaderValues.size()
                         ? AProvider.HeaderValues[index]
                         : std::string());
  }
  return header;
}

}  // namespace

std::string ProviderFetch(const TAppConfig& AConfig, const pugi::xml_node& ARoot) {
  if (Attr(ARoot, "action") != "fetch")
    return ServerErrorReply("Unknown action \"" + Attr(ARoot, "action") + "\" of DATASETFETCH");
  TProvider provider;
  const std::string name = Attr(ARoot, "providerName");
  if (!LoadProvider(AConfig, name, provider))
    return ServerErrorReply("Неизвестный поставщик данных \"" + name + "\"");
  try {
    const TRows rows = SelectRows(provider, ARoot);
    // Never beyond the row count, which keeps last - first below from wrapping around.
    const size_t first = std::min(FirstRow(provider, rows, ARoot), rows.size());
    std::vector<int> columns;
    for (const std::string& field : ArrayValues(Attr(ARoot, "fields"))) {
      const int index = IndexOfField(provider.Fields, field);
      if (index < 0) return ServerErrorReply("Нет поля \"" + field + "\" у поставщика " + name);
      columns.push_back(index);
    }
    // No fields asked for means all of them, in file order.
    if (columns.empty())
      for (size_t i = 0; i < provider.Fields.size(); ++i) columns.push_back(static_cast<int>(i));
    // A missing, zero or negative maxRows puts no limit on the page.
    const int64_t maxRows = ARoot.attribute("maxRows").as_llong(0);
    // With 10 selected rows, a match on row index 3 and maxRows 5, first is 4 and last is 9: five
    // rows, not finished. Asking again with the values of row index 8 gives first 9 and last 10,
    // which is finished.
    const size_t last =
        maxRows > 0 ? std::min(rows.size(), first + static_cast<size_t>(maxRows)) : rows.size();
    std::string result, headerText, deletedText;
    for (size_t r = first; r < last; ++r) {
      std::vector<std::string> cells;
      for (int column : columns) cells.push_back((*rows[r])[column]);
      AppendRow(cells, result);
    }
    const std::vector<std::string> header = HeaderValues(provider, ARoot);
    if (!header.empty()) AppendRow(header, headerText);
    // The whole deleted list goes out as one row, while deletedCount tells how many items it has.
    if (!provider.Deleted.empty()) AppendRow(provider.Deleted, deletedText);
    // recordCount is the number of rows the parameters select, not the page's size, which is
    // rowCount.
    return "<DATASETFETCH recordCount=\"" + std::to_string(rows.size()) + "\" fieldCount=\"" +
           std::to_string(columns.size()) + "\" rowCount=\"" + std::to_string(last - first) +
           "\" headerCount=\"" + std::to_string(header.size()) + "\" deletedCount=\"" +
           std::to_string(provider.Deleted.size()) + "\" dataVersion=\"" +
           XmlAttr(provider.Version) + "\" finished=\"" + (last == rows.size() ? "1" : "0") +
           "\">" + (headerText.empty() ? "" : "<HEADER>" + XmlCData(headerText) + "</HEADER>") +
           "<DELETED>" + XmlCData(deletedText) + "</DELETED><RESULT>" + XmlCData(result) +
           "</RESULT></DATASETFETCH>";
  } catch (const std::exception& e) {
    return ServerErrorReply(std::string("Bad fetch request: ") + e.what());
  }
}

std::vector<std::string> SplitDataItems(const std::string& ALine) {
  // Starts with one item, so even an empty line yields an item and callers may read the first
  // without a check.
  std::vector<std::string> items(1);
  for (size_t i = 0; i < ALine.size(); ++i) {
    const char c = ALine[i];
    if (c == '\t') {
      items.emplace_back();
    } else if (c == '\\' && i + 1 < ALine.size()) {
      // Steps past the escaped character so that it is not read again. A backslash ending the line
      // has nothing to escape and is kept as text.
      const char next = ALine[++i];
      items.back() += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      items.back() += c;
    }
  }
  return items;
}
