// The one ini reader of the program: the settings file's rules (comments,
// trimming, names in any case, byte-order marks) and its file access.
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/Exceptions.h"
#include "platform/FileOpsFaults.h"
#include "support/Sandbox.h"

namespace {

using platform::TMemIniFile;

// Parses text held in memory, so the rules can be tested without a file.
TMemIniFile FromText(const std::string& text) {
  TMemIniFile ini;
  ini.SetText(text);
  return ini;
}

TEST(IniFileTest, CommentsTrimmingAndCaseFollowTheSettingsFileRules) {
  const auto ini = FromText(R"(; workstation settings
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
  // The third argument comes back when the key is missing, which shows that an indented comment
  // line is no key either.
  EXPECT_EQ(ini.ReadString("HTTP", "ProxyServer", "none"), "none");
  EXPECT_EQ(ini.ReadString("HTTP", "ProxyPort", "none"), "none");
  // Both [http] blocks are joined in file order, spaces around the equals sign are dropped, and
  // comments and the line without an equals sign are left out.
  EXPECT_EQ(ini.ReadSectionValues("HTTP"),
            (std::vector<std::string>{"URL=http://127.0.0.1:8080/app", "ProxyUser=clerk",
                                      "HttpLib=WinHttp"}));
  // The section keeps its first spelling, without the spaces inside the brackets.
  EXPECT_EQ(ini.Sections(), std::vector<std::string>{"Http"});
  EXPECT_TRUE(ini.SectionExists("HTTP"));
  EXPECT_FALSE(ini.Empty());
  EXPECT_TRUE(FromText("Name=value\n; no section\n").Empty());
  EXPECT_EQ(FromText("Name=value\r\n; kept\r\n").Lines(),
            (std::vector<std::string>{"Name=value", "; kept"}));
}

TEST(IniFileTest, WritesReplaceTheFirstKeyOrAdd) {
  // Names ignore case, so A and a are the same key twice. Reading and writing use the first, and
  // the second stays as it was.
  auto ini = FromText("[S]\nA=1\na=2\n");
  EXPECT_EQ(ini.ReadString("s", "A"), "1");
  ini.WriteString("S", "A", "3");
  ini.WriteString("New", "B", "4");
  EXPECT_EQ(ini.ReadSectionValues("S"), (std::vector<std::string>{"A=3", "a=2"}));
  // Text comes out with CRLF line ends, although it was read with LF, and with an empty line after
  // each section.
  EXPECT_EQ(ini.Text(), "[S]\r\nA=3\r\na=2\r\n\r\n[New]\r\nB=4\r\n\r\n");
}

TEST(IniFileTest, ByteOrderMarksSelectTheEncoding) {
  testing_support::TSandbox sandbox;
  const std::string value = "Сервер";  // UTF-8
  std::string utf16le = "\xFF\xFE", utf16be = "\xFE\xFF";
  for (char c : std::string("[COMMON]\r\nName=")) {
    // The braces build a two-character string, so the zero byte is kept; appending a C string
    // would lose it.
    utf16le += std::string{c, '\0'};
    utf16be += std::string{'\0', c};
  }
  // "Сервер" in UTF-16: С=0421 е=0435 р=0440 в=0432 е=0435 р=0440.
  for (unsigned code : {0x421u, 0x435u, 0x440u, 0x432u, 0x435u, 0x440u}) {
    // Little-endian puts the low byte first: 0x421 becomes 21 04 here and 04 21 in the other
    // string.
    utf16le += std::string{static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
    utf16be += std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  }
  const std::map<std::string, std::string> files = {
      {"utf-8 with mark", "\xEF\xBB\xBF[COMMON]\nName=" + value},
      {"utf-16le", utf16le},
      {"utf-16be", utf16be},
  };
  for (const auto& [kind, bytes] : files) {
    const auto path = (sandbox.Root / "a.ini").string();
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(TMemIniFile(path).ReadString("COMMON", "Name"), value) << kind;
    EXPECT_EQ(TMemIniFile::LoadFromFile(path).ReadString("COMMON", "Name"), value) << kind;
  }
}

TEST(IniFileTest, AMissingFileIsEmptyAndAnUnreadableOneFails) {
  testing_support::TSandbox sandbox;
  const auto path = (sandbox.Root / "Vsk2Clnt.ini").string();
  // The constructor takes a missing file as empty, while LoadFromFile raises. A file that exists
  // but cannot be read fails in both, as shown below.
  EXPECT_TRUE(TMemIniFile(path).Sections().empty());
  EXPECT_THROW(TMemIniFile::LoadFromFile(path), platform::EOSError);
  std::ofstream(path) << "[S]\nA=1\n";
  // There is no fixture to clear the hook here. The guard is declared after path and so destroyed
  // before it, which removes the hook while the path it refers to still exists.
  struct TFaultGuard {
    ~TFaultGuard() { platform::SetFileFaultHook({}); }
  } guard;
  platform::SetFileFaultHook([&](platform::TFileOp op, const std::string& p) {
    return op == platform::TFileOp::Read && p == path ? EIO : 0;
  });
  EXPECT_THROW(TMemIniFile{path}, platform::EOSError);
  EXPECT_THROW(TMemIniFile::LoadFromFile(path), platform::EOSError);
}

}  // namespace
