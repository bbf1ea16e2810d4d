/*
 * Follows the client settings from raw bytes to a single value. DecodeText turns the file's bytes
 * into UTF-8, FromText parses sections and keys, BuildClientParamList merges the sections that
 * matter into one sorted list, and GetClientIniParam looks names up in a list that it builds once
 * and keeps. That kept list outlives a test, so the fixture at the end resets it on both sides.
 */
#include "server/ClientIniParams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/Exceptions.h"
#include "support/Sandbox.h"
#include "common/VarsInit.h"

namespace {

TEST(ClientIniFileTest, CommentsTrimmingAndCaseFollowTheSettingsFileRules) {
  // Blanks around section names, keys and values are dropped, and a semicolon starts a comment
  // even after leading blanks.
  const auto ini = TClientIniFile::FromText(R"(; workstation settings
  [ Http ]
  URL =  http://127.0.0.1:8080/app  
;ProxyServer=commented.out
  ; ProxyPort=also commented
ProxyUser= clerk
no equals sign here
[http]
HttpLib=WinHttp
)");
  EXPECT_EQ(ini.ReadString("HTTP", "url"), "http://127.0.0.1:8080/app");
  EXPECT_EQ(ini.ReadString("HTTP", "ProxyUser"), "clerk");
  EXPECT_EQ(ini.ReadString("http", "HTTPLIB"), "WinHttp");  // the second [http] is the same section
  EXPECT_EQ(ini.ReadString("HTTP", "ProxyServer", "none"), "none");
  EXPECT_EQ(ini.ReadString("HTTP", "ProxyPort", "none"), "none");
  // The lines come in file order across both [http] blocks, keep the spelling of their names, and
  // leave out comments and the line with no equals sign.
  EXPECT_EQ(ini.ReadSectionValues("HTTP"),
            (std::vector<std::string>{"URL=http://127.0.0.1:8080/app", "ProxyUser=clerk",
                                      "HttpLib=WinHttp"}));
}

TEST(ClientIniFileTest, ByteOrderMarksSelectTheEncoding) {
  const std::string value = "Сервер";  // UTF-8
  std::string utf16le = "\xFF\xFE", utf16be = "\xFE\xFF";
  // An ASCII character is its own byte plus a zero byte, which comes second in little-endian and
  // first in big-endian order.
  for (char c : std::string("[COMMON]\r\nName=")) {
    utf16le += std::string{c, '\0'};
    utf16be += std::string{'\0', c};
  }
  // "Сервер" in UTF-16: С=0421 е=0435 р=0440 в=0432 е=0435 р=0440.
  for (unsigned code : {0x421u, 0x435u, 0x440u, 0x432u, 0x435u, 0x440u}) {
    // 0x0421 becomes the bytes 21 04 here and 04 21 in the big-endian text.
    utf16le += std::string{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
    utf16be += std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  }
  const std::map<std::string, std::string> files = {
      {"utf-8 with mark", "\xEF\xBB\xBF[COMMON]\nName=" + value},
      {"utf-16le", utf16le},
      {"utf-16be", utf16be},
  };
  for (const auto& [kind, bytes] : files) {
    const auto ini = TClientIniFile::FromText(TClientIniFile::DecodeText(bytes));
    EXPECT_EQ(ini.ReadString("COMMON", "Name"), value) << kind;
  }
}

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
    const TClientParamList list = BuildClientParamList(TClientIniFile::FromText(c.Text));
    for (const auto& [name, value] : c.Expected)
      EXPECT_EQ(list.Value(name), value) << c.Name << ": " << name;
  }
}

// "a=1" and "B=2" arrive after lines that equal them but for case and are dropped, so the spelling
// added first survives.
TEST(ClientParamListTest, KeepsLinesSortedWithoutCaseDuplicates) {
  TClientParamList list;
  for (const char* line : {"b=2", "A=1", "a=1", "C=3", "B=2"}) list.Add(line);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"A=1", "b=2", "C=3"}));
}

class GetClientIniParamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = ClientIdentity.IniFileName;
    ClientIdentity.IniFileName = (FSandbox.Root / "Vsk2Clnt.ini").string();
    // The list may still hold values from an earlier test; without the reset the new file name
    // would have no effect.
    ResetClientIniParamsForTests();
  }
  // Puts back the global file name and drops the list built from the sandbox file, so that later
  // tests see neither.
  void TearDown() override {
    ClientIdentity.IniFileName = FSaved;
    ResetClientIniParamsForTests();
  }
  // Binary mode keeps the line ends exactly as the test wrote them.
  void WriteIni(const std::string& text) {
    std::ofstream(ClientIdentity.IniFileName, std::ios::binary) << text;
  }
  testing_support::TSandbox FSandbox;
  std::string FSaved;
};

// Rewriting the file changes nothing after the first lookup; a name that is not in the list gives
// an empty string.
TEST_F(GetClientIniParamTest, IsBuiltOnceAndNeverRebuilt) {
  WriteIni("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://first\n");
  EXPECT_EQ(GetClientIniParam("URL"), "http://first");
  WriteIni("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://second\n");
  EXPECT_EQ(GetClientIniParam("url"), "http://first");
  EXPECT_EQ(GetClientIniParam("Missing"), "");
}

// The failed first lookup counts as the one build: only it throws, and a file that appears later
// is not read.
TEST_F(GetClientIniParamTest, MissingFileFailsOnceThenGivesEmptyValues) {
  EXPECT_THROW(GetClientIniParam("URL"), platform::EOSError);
  WriteIni("[HTTP]\nURL=http://late\n");
  EXPECT_EQ(GetClientIniParam("URL"), "");
}

}  // namespace
