/*
 * Runs data fetches and metadata queries for the session and converts between arrays and the
 * escaped cell text. Fetch writes its arguments as attributes of a task, executes it, then reads
 * counts from the reply's attributes and cells from its CDATA blocks. GetMetadata asks the
 * transport directly and accepts either XML or nested arrays. Encoding and decoding share one set
 * of rules for ";", line feeds and "\", so a change to one must be matched in the other. Data
 * versions are held as integers in ten-thousandths, which keeps them exact.
 */
#include "session/NServerMain.Fetch.h"

#include "common/NXMLUtils.h"
#include "session/NServerMain.h"
#include "tasks/NServerExec.h"

using platform::Variant;

namespace {

// The elements of a one-dimensional array from index 0 to its upper bound.
void AppendEscaped(const std::string& AText, std::string& AOut) {
  for (char c : AText) {
    // The escape character is escaped too, so a reader can tell marks from data: a;b becomes a\;b
    // and a\b becomes a\\b.
    if (c == '\n' || c == ';' || c == '\\') AOut += '\\';
    AOut += c;
  }
}

// The type number is cast as it stands, so the values of TNDataType have to agree with the numbers
// the server sends.
TNServerFieldDef FieldOfNode(const TXMLNode& ANode) {
  const auto attr = [&](const char* AName) {
    Variant value;
    GetAttrValue(ANode, AName, value);
    return value;
  };
  TNServerFieldDef field;
  field.DataType = static_cast<TNDataType>(attr("type").ToInt());
  field.Name = platform::VarToStr(attr("name"));
  field.Length = attr("len").ToInt();
  field.Scale = attr("scale").ToInt();
  return field;
}

std::vector<TNServerFieldDef> FieldsOfNode(const TXMLNode& ARoot, const char* AName) {
  std::vector<TNServerFieldDef> fields;
  for (const TXMLNode& child : ChildElements(GetChildNode(ARoot, AName)))
    fields.push_back(FieldOfNode(child));
  return fields;
}

// Field i of the arrays types, names, lengths, scales of one group.
std::vector<TNServerFieldDef> FieldsOfArray(const Variant& AGroup) {
  const Variant& types = AGroup.GetElement(0);
  const Variant& names = AGroup.GetElement(1);
  const Variant& lengths = AGroup.GetElement(2);
  const Variant& scales = AGroup.GetElement(3);
  std::vector<TNServerFieldDef> fields;
  // The names array sets the count, so the other three must be at least as long. An array without
  // elements has the upper bound -1, which gives 0 fields.
  const int32_t count = names.ArrayHighBound(1) + 1;
  for (int32_t i = 0; i < count; ++i) {
    TNServerFieldDef field;
    field.DataType = static_cast<TNDataType>(types.GetElement(i).ToInt());
    field.Name = platform::VarToStr(names.GetElement(i));
    field.Length = lengths.GetElement(i).ToInt();
    field.Scale = scales.GetElement(i).ToInt();
    fields.push_back(std::move(field));
  }
  return fields;
}

// The CDATA content of the block, "" when its opening is absent.
std::string Block(const std::string& AReply, const char* ATag) {
  std::string value;
  ExtractCDATA(AReply, ATag, value);
  return value;
}

}  // namespace

std::string EncodeArrayText(const Variant& AValue) {
  // The marker keeps "no elements" apart from an array holding one empty string, which encodes as
  // "".
  if (AValue.IsEmpty() || AValue.IsNull()) return "emptyArray";
  if (!AValue.IsArray()) {
    std::string text;
    AppendEscaped(AValue.ToString(), text);
    return text;
  }
  const int32_t high = AValue.ArrayHighBound(1);
  if (high == -1) return "emptyArray";
  std::string text;
  for (int32_t i = 0; i <= high; ++i) {
    if (i > 0) text += ';';
    AppendEscaped(platform::VarToStr(AValue.GetElement(i)), text);
  }
  return text;
}

namespace {

// Cells a peer may claim beyond those its text ends: a short allowance for
// cells left out at the end of a block (they read as "").
constexpr int64_t kMissingCellAllowance = 1024;

// The number of cells the text ends (";" and line feeds that no "\" makes
// literal): what its counts may claim, give or take the allowance.
int64_t EndedCells(const std::string& AText) {
  // Follows the same steps as the loop in DecodeArrayText and must stay in line with it. For
  // a\;b;c; it returns 2, since the first ";" is literal. A carriage return is skipped before the
  // escape test, so in "\", CR, LF it is the line feed that becomes literal.
  int64_t cells = 0;
  bool escaped = false;
  for (char c : AText) {
    if (c == '\r') continue;
    if (escaped)
      escaped = false;
    else if (c == '\\')
      escaped = true;
    else if (c == ';' || c == '\n')
      ++cells;
  }
  return cells;
}

}  // namespace

Variant DecodeArrayText(const std::string& AText, int32_t ACountA, int32_t ACountB, bool AOneDim) {
  // Counts are believed only as far as the text holds cells: a reply that
  // claims millions of cells for a few bytes would otherwise have them all
  // made before the first is read.
  if (ACountA > 0 && (AOneDim || ACountB > 0)) {
    // Widened before multiplying, as 100000 fields by 100000 rows no longer fit 32 bits. If the
    // text ends 4 cells, a claim of 1028 still passes and 1029 fails. With AOneDim, ACountB plays
    // no part.
    const int64_t claimed = AOneDim ? int64_t{ACountA} : int64_t{ACountA} * ACountB;
    const int64_t ended = EndedCells(AText);
    if (claimed > ended + kMissingCellAllowance)
      throw platform::Exception(MismatchedCountsText(claimed, ended));
  }
  Variant result = AOneDim ? Variant::CreateArray({{0, ACountA - 1}})
                           : Variant::CreateArray({{0, ACountA - 1}, {0, ACountB - 1}});
  const auto store = [&](int32_t column, int32_t row, std::string& cell) {
    if (AOneDim)
      result.PutElement(column, Variant(std::move(cell)));
    else
      result.PutElement(column, row, Variant(std::move(cell)));
    // A moved-from string has an unspecified value; clearing it gives the next cell a known empty
    // start.
    cell.clear();
  };
  // Elements are Empty when created; cells never stored read as "".
  if (AOneDim) {
    for (int32_t i = 0; i < ACountA; ++i) result.PutElement(i, Variant(""));
  } else {
    for (int32_t i = 0; i < ACountA; ++i)
      for (int32_t j = 0; j < ACountB; ++j) result.PutElement(i, j, Variant(""));
  }
  // With counts 2 and 2, the text 1;a LF 2;b LF stores "1" at [0,0], "a" at [1,0], "2" at [0,1]
  // and "b" at [1,1]. The line feed itself ends a row's last cell, so a row of two cells has one
  // ";".
  int32_t column = 0, row = 0;
  std::string cell;
  bool escaped = false;
  for (char c : AText) {
    if (c == '\r') continue;
    if (escaped) {
      // An escaped character is taken literally, including ";", a line feed or another "\", and
      // the flag holds for that one character.
      cell += c;
      escaped = false;
    } else if (c == '\n') {
      store(column, row, cell);
      column = 0;
      ++row;
    } else if (c == ';') {
      store(column, row, cell);
      ++column;
    } else if (c == '\\') {
      escaped = true;
    } else {
      cell += c;
    }
  }
  return result;
}

std::string MismatchedCountsText(int64_t AClaimed, int64_t AHeld) {
  return "Ответ сервера приложений не соответствует своим счётчикам: заявлено ячеек " +
         std::to_string(AClaimed) + ", а в данных их " + std::to_string(AHeld) + ".";
}

// Relies on the currency type having the same scale of four decimals: 125000 gives "12.5".
std::string FormatDataVersion(int64_t AValue) { return Variant::FromCurrency(AValue).ToString(); }

int64_t ParseDataVersion(const std::string& AText) {
  const auto fail = [&]() -> int64_t {
    throw platform::EConvertError("'" + AText + "' is not a valid floating point value");
  };
  size_t i = 0, end = AText.size();
  while (i < end && AText[i] == ' ') ++i;
  while (end > i && AText[end - 1] == ' ') --end;
  // The sign is kept apart from the digits, because in "-0.5" the whole part is 0 and could not
  // carry it; the result is -5000.
  bool negative = false;
  if (i < end && (AText[i] == '-' || AText[i] == '+')) negative = AText[i++] == '-';
  int64_t whole = 0, fraction = 0;
  int digits = 0, decimals = 0;
  for (; i < end && AText[i] >= '0' && AText[i] <= '9'; ++i, ++digits) {
    // Tested before each further digit, so the scaling below cannot overflow. The largest whole
    // part let through is 922337203685469, and that times 10000 plus 9999 still fits int64_t.
    if (whole > (INT64_MAX / 10000 - 9) / 10) return fail();
    whole = whole * 10 + (AText[i] - '0');
  }
  if (i < end && AText[i] == '.') {
    // Digits after the fourth decimal are still read, so that the end check passes, but they add
    // nothing: 1.23456 gives 12345.
    for (++i; i < end && AText[i] >= '0' && AText[i] <= '9'; ++i, ++digits)
      if (decimals < 4) {
        fraction = fraction * 10 + (AText[i] - '0');
        ++decimals;
      }
  }
  // Trailing characters fail, and so does a text without a digit. One digit on either side of the
  // point is enough: ".5" and "5." are accepted, "." is not.
  if (i != end || digits == 0) return fail();
  // Pads the fraction to four places: for 12.5 it grows from 5 to 5000, and the value becomes 12 *
  // 10000 + 5000 = 125000.
  for (; decimals < 4; ++decimals) fraction *= 10;
  const int64_t value = whole * 10000 + fraction;
  return negative ? -value : value;
}

TNServerMetadata TNServer::GetMetadata(const std::string& AProviderName) {
  TNServerMetadata result;
  const Variant answer = Connection()->GetMetadata(AProviderName);
  // The answer's type decides how it is read: text is parsed as XML with the groups found by name,
  // while an array has them by position, 0 fields, 1 header, 2 params.
  if (answer.Type() == platform::VarType::String) {
    const TXMLNode root = LoadXMLRoot(answer.ToString());
    result.Fields = FieldsOfNode(root, "fields");
    result.Header = FieldsOfNode(root, "header");
    result.Params = FieldsOfNode(root, "params");
    return result;
  }
  result.Fields = FieldsOfArray(answer.GetElement(0));
  result.Header = FieldsOfArray(answer.GetElement(1));
  result.Params = FieldsOfArray(answer.GetElement(2));
  return result;
}

// ADataVersion goes both ways: its value on entry is sent with the request and replaced by the
// server's on success.
Variant TNServer::Fetch(const std::string& AProviderName, const Variant& AParamNames,
                        const Variant& AParamValues, const Variant& AFields,
                        const Variant& AIndexFieldNames, const Variant& AIndexFieldValues,
                        int32_t AMaxRows, const Variant& AHeadFields, Variant& AHeader,
                        bool& AFinished, int64_t& ADataVersion, int32_t& ARecordCount,
                        Variant& ADeletedRecords) {
  // Cleared before the arguments are encoded, so neither output may be the same variable as one of
  // the input arrays.
  AHeader = Variant();
  ADeletedRecords = Variant();
  auto task = GetNServerTaskIntf(this, 1, "DATASETFETCH", "fetch");
  task->SetAttribute("providerName", AProviderName);
  task->SetAttribute("paramNames", EncodeArrayText(AParamNames));
  task->SetAttribute("paramValues", EncodeArrayText(AParamValues));
  task->SetAttribute("fields", EncodeArrayText(AFields));
  task->SetAttribute("indexFieldNames", EncodeArrayText(AIndexFieldNames));
  task->SetAttribute("indexFieldValues", EncodeArrayText(AIndexFieldValues));
  task->SetAttribute("headFields", EncodeArrayText(AHeadFields));
  task->SetAttribute("maxRows", std::to_string(AMaxRows));
  task->SetAttribute("dataVersion", FormatDataVersion(ADataVersion));
  task->SetAttribute("zip_result", FServerCompression ? "1" : "0");
  const std::string reply = task->Exec();

  const int32_t recordCount = ExtractIntVal(reply, "recordCount=\"", "\"");
  const int32_t fieldCount = ExtractIntVal(reply, "fieldCount=\"", "\"");
  const int32_t rowCount = ExtractIntVal(reply, "rowCount=\"", "\"");
  const int32_t headerCount = ExtractIntVal(reply, "headerCount=\"", "\"");
  const int32_t deletedCount = ExtractIntVal(reply, "deletedCount=\"", "\"");
  const int64_t dataVersion = ParseDataVersion(ExtractVal(reply, "dataVersion=\"", "\""));
  // Only the exact text "1" means finished; a different value counts as more to come.
  const bool finished = ExtractVal(reply, "finished=\"", "\"") == "1";
  const std::string header = Block(reply, "HEADER");
  const std::string deleted = Block(reply, "DELETED");
  const std::string rows = Block(reply, "RESULT");

  // Cells are addressed as [field, row]. The array is sized by rowCount; recordCount is only
  // handed to the caller.
  Variant result = DecodeArrayText(rows, fieldCount, rowCount, false);
  AHeader = DecodeArrayText(header, headerCount, 0, true);
  ADeletedRecords = DecodeArrayText(deleted, deletedCount, 0, true);
  // These three are assigned after all blocks have decoded, so a malformed reply leaves the
  // caller's data version, count and finished flag as they were.
  ARecordCount = recordCount;
  ADataVersion = dataVersion;
  AFinished = finished;
  return result;
}
