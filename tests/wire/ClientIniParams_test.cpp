/*
 * Checks how the client's settings file becomes one list of name=value lines, how single values
 * are looked up in it, and how whole-number settings are parsed. The merge tests build a list
 * straight from text, without a file. The lookup tests go through GetClientIniParam, which reads
 * the file named in the global ClientIdentity and keeps the result, so their fixture points that
 * name into a sandbox and restores it afterwards. The last test runs the parsers over their bounds
 * and over texts they must refuse.
 */
#include "wire/ClientIniParams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "common/VarsInit.h"
#include "platform/Exceptions.h"
#include "platform/FileOpsFaults.h"
#include "support/Sandbox.h"

namespace {

platform::TMemIniFile FromText(const std::string& text) {
  platform::TMemIniFile ini;
  ini.SetText(text);
  return ini;
}

// Value returns an empty text for a name that is not in the list, so a case with an empty expected
// value cannot tell an absent setting from an empty one.
struct TMergeCase {
  const char* Name;
  const char* Text;
  std::map<std::string, std::string> Expected;  // name -> value ("" = absent)
};

TEST(ClientParamListTest, MergesTheSectionsOfTheConnectionMode) {
  const TMergeCase cases[] = {
      {"flat file without sections",
       "ServerMode=HTTP\r\nURL=http://a\r\n; a comment line is kept as it is\r\n",
       {{"ServerMode", "HTTP"}, {"url", "http://a"}}},
      {"[CORBA] present, ServerMode missing",
       "[SERVER]\nClientCompression=false\n[CORBA]\nServer=h1;h2\n[HTTP]\nURL=http://x\n",
       {{"ServerMode", "CORBA"}, {"Server", "h1;h2"}, {"URL", ""}, {"ClientCompression", "false"}}},
      {"empty ServerMode is replaced",
       "[SERVER]\nServerMode=\n[CORBA]\nServer=h\n",
       {{"ServerMode", "CORBA"}, {"Server", "h"}}},
      {"lower-case http merges [HTTP]",
       "[SERVER]\nServerMode=http\n[Http]\nURL=http://x\n[CORBA]\nServer=h\n",
       {{"ServerMode", "http"}, {"URL", "http://x"}, {"Server", ""}}},
      {"the line that sorts first wins",
       "[COMMON]\nURL=http://b\n[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://a\n",
       {{"URL", "http://a"}}},
      {"[ExternalApp] is merged, other sections are not",
       "[ExternalApp]\nTool=calc\n[Other]\nKey=v\n",
       {{"Tool", "calc"}, {"Key", ""}, {"ServerMode", ""}}},
  };
  for (const TMergeCase& c : cases) {
    const TClientParamList list = BuildClientParamList(FromText(c.Text));
    for (const auto& [name, value] : c.Expected)
      EXPECT_EQ(list.Value(name), value) << c.Name << ": " << name;
  }
}

// Whole lines are compared without case and the first one added stays: a=1 is dropped after A=1,
// and B=2 after b=2. The sorting ignores case too, which puts A before b before C.
TEST(ClientParamListTest, KeepsLinesSortedWithoutCaseDuplicates) {
  TClientParamList list;
  for (const char* line : {"b=2", "A=1", "a=1", "C=3", "B=2"}) list.Add(line);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"A=1", "b=2", "C=3"}));
}

// A lookup depends on the process-wide file name and on the list kept for it. A test therefore
// reads afresh when its sandbox path is not the one last looked up.
class GetClientIniParamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = ClientIdentity.IniFileName;
    ClientIdentity.IniFileName = (FSandbox.Root / "Vsk2Clnt.ini").string();
  }
  void TearDown() override {
    // The hook is removed here too, so that a test that ends early does not leave its fault to the
    // tests after it.
    platform::SetFileFaultHook({});
    ClientIdentity.IniFileName = FSaved;
  }
  void WriteIni(const std::string& text) {
    // Binary mode keeps line ends and the byte-order mark as written. The temporary stream closes
    // at the end of the statement, so the text is in the file before the next lookup.
    std::ofstream(ClientIdentity.IniFileName, std::ios::binary) << text;
  }
  testing_support::TSandbox FSandbox;
  std::string FSaved;
};

TEST_F(GetClientIniParamTest, IsBuiltOnceAndNeverRebuilt) {
  WriteIni("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://first\n");
  EXPECT_EQ(GetClientIniParam("URL"), "http://first");
  // The file now says something else, but its name is unchanged and so the kept list still
  // answers, here for a name in other case.
  WriteIni("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://second\n");
  EXPECT_EQ(GetClientIniParam("url"), "http://first");
  EXPECT_EQ(GetClientIniParam("Missing"), "");
}

// The list is of the file named: another name is read at its first lookup,
// and the first name again when it comes back.
TEST_F(GetClientIniParamTest, AnotherFileNameIsReadAtItsFirstLookup) {
  const std::string first = ClientIdentity.IniFileName;
  WriteIni("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://first\n");
  EXPECT_EQ(GetClientIniParam("URL"), "http://first");
  // WriteIni writes to whichever name is current, so the name has to change first or the first
  // file would be overwritten.
  ClientIdentity.IniFileName = (FSandbox.Root / "other.ini").string();
  WriteIni("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://other\n");
  EXPECT_EQ(GetClientIniParam("URL"), "http://other");
  ClientIdentity.IniFileName = first;
  EXPECT_EQ(GetClientIniParam("URL"), "http://first");
}

TEST_F(GetClientIniParamTest, MissingFileFailsOnceThenGivesEmptyValues) {
  // The error is raised at the first lookup alone. The second one, for the same name, gives an
  // empty text instead of throwing again.
  EXPECT_THROW(GetClientIniParam("URL"), platform::EOSError);
  WriteIni("[HTTP]\nURL=http://late\n");
  EXPECT_EQ(GetClientIniParam("URL"), "");
}

// The file is read through the file operations: a read that fails raises
// the system's error.
TEST_F(GetClientIniParamTest, AFailedReadRaisesTheSystemsError) {
  WriteIni("[SERVER]\nServerMode=HTTP\n");
  // The hook fails reads of this one path with EIO; for other operations and paths it returns 0,
  // which is no fault.
  platform::SetFileFaultHook([](platform::TFileOp op, const std::string& path) {
    return op == platform::TFileOp::Read && path == ClientIdentity.IniFileName ? EIO : 0;
  });
  // The error code has to be looked at, so the exception is caught by hand. ADD_FAILURE covers the
  // case that nothing is thrown.
  try {
    GetClientIniParam("ServerMode");
    ADD_FAILURE() << "no error";
  } catch (const platform::EOSError& e) {
    EXPECT_EQ(e.ErrorCode, EIO);
  }
  platform::SetFileFaultHook({});
}

// The file with a byte-order mark, blanks around names and values and
// comments reads by the settings file's rules.
TEST_F(GetClientIniParamTest, ReadsByTheSettingsFileRules) {
  // The mark must not hide the first line, blanks inside the brackets must not hide the section,
  // and the commented URL must not replace the real one.
  WriteIni(
      "\xEF\xBB\xBF; settings\r\n[ server ]\r\n ServerMode = http \r\n[HTTP]\r\n"
      "URL =  http://127.0.0.1:8080/app  \r\n;URL=http://commented\r\n");
  EXPECT_EQ(GetClientIniParam("servermode"), "http");
  EXPECT_EQ(GetClientIniParam("URL"), "http://127.0.0.1:8080/app");
}

}  // namespace

// The whole-number settings of the session: the default for an empty text,
// the bounds, and a refusal that names the setting and the value.
TEST(BoundedSettingsTest, ReadWholeNumbersInRangeAndRefuseAnythingElse) {
  // 0 can stand for a refusal because 0 is itself outside the range of all four settings. The
  // defaults must not be 0 either, or their rows would be run as refusals. The rows sit on both
  // sides of the bounds, such as 86400 and 86401 or 16 and 17, and the number of 21 digits is too
  // large for 64 bits, so an overflow must be refused and not wrapped.
  const struct {
    const char* setting;
    int (*parse)(const std::string&);
    const char* text;
    int value;  // 0: refused
  } cases[] = {
      {StallTimeoutName, ParseStallTimeoutSeconds, "", DefaultStallTimeoutSeconds},
      {StallTimeoutName, ParseStallTimeoutSeconds, "  ", DefaultStallTimeoutSeconds},
      {StallTimeoutName, ParseStallTimeoutSeconds, "1", 1},
      {StallTimeoutName, ParseStallTimeoutSeconds, " 30 ", 30},
      {StallTimeoutName, ParseStallTimeoutSeconds, "86400", 86400},
      {StallTimeoutName, ParseStallTimeoutSeconds, "0", 0},
      {StallTimeoutName, ParseStallTimeoutSeconds, "-5", 0},
      {StallTimeoutName, ParseStallTimeoutSeconds, "86401", 0},
      {StallTimeoutName, ParseStallTimeoutSeconds, "1.5", 0},
      {StallTimeoutName, ParseStallTimeoutSeconds, "abc", 0},
      {StallTimeoutName, ParseStallTimeoutSeconds, "999999999999999999999", 0},
      {StallTimeoutName, ParseStallTimeoutSeconds, "60s", 0},
      {ExchangeTimeoutName, ParseExchangeTimeoutSeconds, "", DefaultExchangeTimeoutSeconds},
      {ExchangeTimeoutName, ParseExchangeTimeoutSeconds, " 2 ", 2},
      {ExchangeTimeoutName, ParseExchangeTimeoutSeconds, "86400", 86400},
      {ExchangeTimeoutName, ParseExchangeTimeoutSeconds, "0", 0},
      {ExchangeTimeoutName, ParseExchangeTimeoutSeconds, "5m", 0},
      {FilesInFlightName, ParseFilesInFlight, "", DefaultFilesInFlight},
      {FilesInFlightName, ParseFilesInFlight, "1", 1},
      {FilesInFlightName, ParseFilesInFlight, " 8 ", 8},
      {FilesInFlightName, ParseFilesInFlight, "16", MaxFilesInFlight},
      {FilesInFlightName, ParseFilesInFlight, "0", 0},
      {FilesInFlightName, ParseFilesInFlight, "17", 0},
      {FilesInFlightName, ParseFilesInFlight, "4 files", 0},
      {PartsInFlightName, ParsePartsInFlight, "", DefaultPartsInFlight},
      {PartsInFlightName, ParsePartsInFlight, "1", 1},
      {PartsInFlightName, ParsePartsInFlight, "64", MaxPartsInFlight},
      {PartsInFlightName, ParsePartsInFlight, "0", 0},
      {PartsInFlightName, ParsePartsInFlight, "65", 0},
      {PartsInFlightName, ParsePartsInFlight, "-1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + "=" + c.text);
    if (c.value) {
      EXPECT_EQ(c.parse(c.text), c.value);
    } else {
      try {
        c.parse(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const platform::Exception& e) {
        EXPECT_NE(e.Message.find(c.setting), std::string::npos) << e.Message;
        // The refused texts are not empty, so finding them in the message is a real check; an
        // empty one would be found anywhere.
        EXPECT_NE(e.Message.find(c.text), std::string::npos) << e.Message;
      }
    }
  }
}
