/*
 * Checks how ENError is built from a marked text, from separate parts and from a server response,
 * and how ignore parameters are read from XML and written into a task element. An XML response is
 * taken apart by its elements; any other response gets a fixed heading and is split at the text
 * markers. Most checks run over tables, with a trace that names the failing row. The boot log
 * fixture writes errors to a file in a sandbox and compares the whole content.
 */
#include "errors/NError.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/BootLog.h"
#include "common/NXMLUtils.h"
#include "common/VarsInit.h"
#include "platform/CodePage.h"
#include "support/Sandbox.h"

namespace {

// Stands before a response that is not XML, in both the full text and the message part. It ends in
// a lone carriage return, which belongs to the expected text.
const std::string kHead = "Произошла серверная ошибка \r";

struct SplitCase {
  std::string text;
  std::string msg;
  std::string alterMsg;
  std::string params;
};

TEST(ENErrorTest, MessageIsSplitAtItsMarkers) {
  // "<ALTERMSG>" is looked for first and "<EXINFO>" only in what follows it; without an
  // "<ALTERMSG>" the whole text is searched for "<EXINFO>". So the first row gives A, B and C, and
  // the second gives A and C with nothing between.
  const SplitCase cases[] = {
      {"A<ALTERMSG>B<EXINFO>C", "A", "B", "C"},
      {"A<EXINFO>C", "A", "", "C"},
      {"A<ALTERMSG>B", "A", "B", ""},
      {"plain text", "plain text", "", ""},
      // Only the first marker of each kind counts.
      {"A<ALTERMSG>B<ALTERMSG>C", "A", "B<ALTERMSG>C", ""},
      {"A<EXINFO>B<EXINFO>C", "A", "", "B<EXINFO>C"},
      // An "<EXINFO>" before "<ALTERMSG>" is not looked for and stays in the message.
      {"A<EXINFO>X<ALTERMSG>B", "A<EXINFO>X", "B", ""},
      // Markers are found case-sensitively.
      {"A<altermsg>B<exinfo>C", "A<altermsg>B<exinfo>C", "", ""},
      // An empty message part falls back to the whole text.
      {"<ALTERMSG>B<EXINFO>C", "<ALTERMSG>B<EXINFO>C", "B", "C"},
      {"", "", "", ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ENError e(c.text, 5);
    // Message keeps the text whole, markers included; only the accessors below give the parts.
    EXPECT_EQ(e.Message, c.text);
    EXPECT_EQ(e.GetMsg(), c.msg);
    EXPECT_EQ(e.Msg(), c.msg);
    EXPECT_EQ(e.AlterMsg(), c.alterMsg);
    EXPECT_EQ(e.Info(), c.alterMsg);
    EXPECT_EQ(e.Params(), c.params);
    EXPECT_EQ(e.Code(), 5);
    EXPECT_FALSE(e.Ignorable());
    // There is no list at all here, whereas an error made from a server response has one even when
    // it is empty. Callers must therefore test the pointer first.
    EXPECT_EQ(e.IgnoreParams(), nullptr);
    EXPECT_EQ(e.ResponseData(), "");
  }
}

TEST(ENErrorTest, OtherConstructorsTakeTheirPartsAsGiven) {
  // Only the constructor that takes a text and a code splits at markers: here "<EXINFO>x" stays in
  // the message and Params is empty.
  const ENError four("source", "msg<EXINFO>x", "info", 7);
  EXPECT_EQ(four.Message, "source");
  EXPECT_EQ(four.GetMsg(), "msg<EXINFO>x");
  EXPECT_EQ(four.Info(), "info");
  EXPECT_EQ(four.Params(), "");
  EXPECT_EQ(four.Code(), 7);

  // The first text serves as both Message and the message part, and the code defaults to -1.
  const ENError two("msg", "info");
  EXPECT_EQ(two.Message, "msg");
  EXPECT_EQ(two.GetMsg(), "msg");
  EXPECT_EQ(two.Info(), "info");
  EXPECT_EQ(two.Code(), -1);

  EXPECT_TRUE(ENError("lost", E_ABORT).IsServerConnectionInvalid());
  // The constant is the signed 32-bit reading of 0x80004004, so it can be compared with a code
  // held as int32_t.
  EXPECT_EQ(E_ABORT, -2147467260);
  EXPECT_FALSE(ENError("other", -1).IsServerConnectionInvalid());
}

struct CodeCase {
  std::string response;
  int32_t code;
};

TEST(ENErrorTest, CreateFromServerResultCodeFallsBackToMinusOne) {
  // A code attribute must be a whole number that fits: "12abc" is not cut down to 12, and
  // 99999999999 exceeds 32 bits, so both give -1. Zero depends on the form: code="0" in a document
  // counts as no code, but "0000" in plain text is a real 0. In plain text the first four
  // characters are not checked, so "abcd0008" gives 8.
  const CodeCase cases[] = {
      {R"(<ERROR code="12"/>)", 12},
      {R"(<ERROR code="-7"/>)", -7},
      {R"(<ERROR code="0"/>)", -1},
      {R"(<ERROR/>)", -1},
      {R"(<ERROR code=""/>)", -1},
      {R"(<ERROR code="abc"/>)", -1},
      {R"(<ERROR code="12abc"/>)", -1},
      {R"(<ERROR code="99999999999"/>)", -1},
      // Not XML: the four characters from the fifth on.
      {"VSK-0042 Нет доступа", 42},
      {"VSK-0000 zero", 0},
      {"VSK-12x4 text", -1},
      {"VSK-", -1},
      {"VSK", -1},
      {"abcd0008 any head", 8},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.response);
    EXPECT_EQ(ENError::CreateFromServerResult(c.response).Code(), c.code);
  }
}

TEST(ENErrorTest, CreateFromServerResultReadsTheErrorDocument) {
  // CDATA turns the inner tags into plain text. The "<EXINFO>" inside ALTERMSG is there to show
  // that the marker split is not applied to text from a document.
  const std::string response =
      R"(<ERROR code="31">)"
      R"(<MESSAGE><![CDATA[Документ <b>заблокирован</b>]]></MESSAGE>)"
      R"(<ALTERMSG><![CDATA[lock id 5<EXINFO>x]]></ALTERMSG>)"
      R"(<PARAMS><![CDATA[DOC=5]]></PARAMS>)"
      R"(<IGNORE_PARAMS><IGNORE_PARAMS CODE="31" PARAM="5"/></IGNORE_PARAMS>)"
      R"(</ERROR>)";
  const ENError e = ENError::CreateFromServerResult(response);
  EXPECT_EQ(e.Message, response);
  EXPECT_EQ(e.ResponseData(), response);
  EXPECT_EQ(e.GetMsg(), "Документ <b>заблокирован</b>");
  EXPECT_EQ(e.Info(), "lock id 5<EXINFO>x");  // no marker split for documents
  EXPECT_EQ(e.Params(), "DOC=5");
  EXPECT_EQ(e.Code(), 31);
  EXPECT_TRUE(e.Ignorable());
  ASSERT_NE(e.IgnoreParams(), nullptr);
  // The container and its items share one element name, and only the inner element counts as an
  // item.
  EXPECT_EQ(e.IgnoreParams()->Items, (std::vector<TIgnoreParam>{{"31", "5"}}));
}

TEST(ENErrorTest, CreateFromServerResultOfPlainTextSplitsTheHeadedText) {
  const std::string response = "VSK-0042 Нет прав<ALTERMSG>role missing";
  const ENError e = ENError::CreateFromServerResult(response);
  // Message carries the heading while ResponseData keeps the response as received. The code 42
  // comes from the response too, since the fifth character of the headed text lies within the
  // heading.
  EXPECT_EQ(e.Message, kHead + response);
  EXPECT_EQ(e.GetMsg(), kHead + "VSK-0042 Нет прав");
  EXPECT_EQ(e.AlterMsg(), "role missing");
  EXPECT_EQ(e.Code(), 42);
  EXPECT_EQ(e.ResponseData(), response);
  EXPECT_FALSE(e.Ignorable());
  // The list exists but is empty, and the error is still not ignorable, so a non-null pointer
  // alone does not mean that it can be ignored.
  ASSERT_NE(e.IgnoreParams(), nullptr);
  EXPECT_TRUE(e.IgnoreParams()->Items.empty());
}

// The root of an error document with the given content.
TXMLNode ErrorRoot(const std::string& content) {
  return LoadXMLRoot("<ERROR>" + content + "</ERROR>");
}

TEST(TIgnoreParamsTest, LoadReadsTheItemsOfTheContainer) {
  TIgnoreParams params;
  // An item put in beforehand shows that Load appends and does not clear: it must survive every
  // call below.
  params.Items.push_back({"0", "kept"});
  // The result tells whether a container was found, not whether items were read. A container in
  // lower case counts as none, while an empty one gives true and adds nothing.
  EXPECT_FALSE(params.Load(ErrorRoot("")));
  EXPECT_FALSE(params.Load(
      ErrorRoot(R"(<ignore_params><IGNORE_PARAMS CODE="1" PARAM=""/></ignore_params>)")));
  EXPECT_EQ(params.Items.size(), 1u);

  EXPECT_TRUE(params.Load(ErrorRoot("<IGNORE_PARAMS/>")));
  EXPECT_EQ(params.Items.size(), 1u);

  // Elements of another name between the items are passed over.
  EXPECT_TRUE(
      params.Load(ErrorRoot(R"(<IGNORE_PARAMS>)"
                            R"(<IGNORE_PARAMS CODE="1" PARAM="a"/><OTHER CODE="9" PARAM="z"/>)"
                            R"(<!-- c --><IGNORE_PARAMS CODE="1" PARAM="a"/>)"
                            R"(</IGNORE_PARAMS>)")));
  // Repeated items are kept as they come; Load does not merge equal ones.
  EXPECT_EQ(params.Items, (std::vector<TIgnoreParam>{{"0", "kept"}, {"1", "a"}, {"1", "a"}}));
}

TEST(TIgnoreParamsTest, LoadFailsForAnItemWithoutARequiredAttribute) {
  // An absent attribute is an error and is not read as empty text. The exception passes through
  // CreateFromServerResult, so a malformed item yields no ENError at all.
  for (const char* item : {R"(<IGNORE_PARAMS PARAM="a"/>)", R"(<IGNORE_PARAMS CODE="1"/>)"}) {
    SCOPED_TRACE(item);
    TIgnoreParams params;
    EXPECT_THROW(params.Load(ErrorRoot(std::string("<IGNORE_PARAMS>") + item + "</IGNORE_PARAMS>")),
                 platform::EConvertError);
    // The same document as a server response fails the same way.
    EXPECT_THROW(ENError::CreateFromServerResult(std::string("<ERROR><IGNORE_PARAMS>") + item +
                                                 "</IGNORE_PARAMS></ERROR>"),
                 platform::EConvertError);
  }
}

struct AssignCase {
  std::string name;
  bool codeOnly;
  std::string taskAfter;
};

TEST(ENErrorTest, AssignIgnoreParamsAppendsOneElementPerCode) {
  ENError e("msg", 77);
  e.AddIgnoreParam("10", "p1");
  // An entry with an empty code writes no element, so "skipped" appears in neither expected
  // result.
  e.AddIgnoreParam("", "skipped");
  e.AddIgnoreParam("11", "p&3");
  const AssignCase cases[] = {
      {"full", false,
       R"(<T a="1"><X/><ignore_exception id="10" param="p1"/>)"
       R"(<ignore_exception id="11" param="p&amp;3"/></T>)"},
      {"code only", true,
       R"(<T a="1"><X/><ignore_exception id="10"/><ignore_exception id="11"/></T>)"},
  };
  for (const AssignCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh task, because elements are appended after the existing ones and a
    // shared task would still hold those of the row before. The same error serves both rows, so
    // assigning does not use up its list.
    const TXMLNode task = LoadXMLRoot(R"(<T a="1"><X/></T>)");
    e.AssignIgnoreParams(task, c.codeOnly);
    EXPECT_EQ(NodeXML(task), c.taskAfter);
  }
}

TEST(ENErrorTest, AssignIgnoreParamsWithoutCodesNamesTheErrorCode) {
  const TXMLNode task = LoadXMLRoot("<T/>");
  // Without a list the task stays as it was. With a list that holds no usable code, whether empty
  // or made only of empty codes, the error's own code is written instead, even when it is -1.
  ENError("no list", 5).AssignIgnoreParams(task, false);
  EXPECT_EQ(NodeXML(task), "<T/>");

  ENError::CreateFromServerResult(R"(<ERROR code="5"><IGNORE_PARAMS/></ERROR>)")
      .AssignIgnoreParams(task, false);
  EXPECT_EQ(NodeXML(task), R"(<T><ignore_exception id="5"/></T>)");

  ENError onlyEmpty("x", -1);
  onlyEmpty.AddIgnoreParam("", "p");
  const TXMLNode task2 = LoadXMLRoot("<T/>");
  onlyEmpty.AssignIgnoreParams(task2, false);
  EXPECT_EQ(NodeXML(task2), R"(<T><ignore_exception id="-1"/></T>)");
}

class BootLogErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The identity and the log folder are global, so both are reset around each test to keep one
    // from reaching the next.
    ClientIdentity = TClientIdentity();
    InitBootLogFolder();
  }
  void TearDown() override {
    ClientIdentity = TClientIdentity();
    BootLogFolder.clear();
  }
  std::string LogText() const {
    return testing_support::ReadFile(FSandbox.Root / "data" / "ClientUpdater" / "ClientLog" /
                                     "VskBoot.log");
  }
  // As a member it is built before SetUp runs, so the sandbox is in place when the log folder is
  // worked out, and it outlasts TearDown.
  testing_support::TSandbox FSandbox;
};

TEST_F(BootLogErrorTest, WritesTheClassNameAndTheRawMessage) {
  const std::string copyError = "Не удалось обновить файл: bin\\a.dll";
  BootLogError(ENError(copyError, -1));
  // The log takes the full Message, so the marker and the technical part are written too, not just
  // the part meant for display.
  BootLogError(ENError("shown<ALTERMSG>technical", -1));
  const std::string text = LogText();
  // Each line: the stamp "dd.mm.yyyy hh:mm:ss", a blank, the text, CR LF.
  const std::regex stamp(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )");
  // The file holds text in the locale's code page, so the Russian line is converted before
  // comparing; the second line is plain ASCII and needs no conversion.
  const std::string lines[] = {platform::Utf8ToLocale("ENError: " + copyError),
                               "ENError: shown<ALTERMSG>technical"};
  size_t pos = 0;
  for (const std::string& line : lines) {
    // The stamp takes 20 characters: 10 for the date, a blank, 8 for the time and another blank.
    // ASSERT ends the test on a short file, where substr would otherwise throw for a start past
    // the end.
    ASSERT_LE(pos + 20, text.size()) << text;
    EXPECT_TRUE(std::regex_match(text.substr(pos, 20), stamp)) << text;
    EXPECT_EQ(text.substr(pos + 20, line.size() + 2), line + "\r\n");
    pos += 20 + line.size() + 2;
  }
  // Reaching the exact end proves that nothing was logged besides the two lines.
  EXPECT_EQ(pos, text.size()) << text;
}

}  // namespace
