// Server error texts come from the network. Whatever arrives, reading them
// ends in an error object or in a clear failure, never in a crash or a hang.
#include <gtest/gtest.h>

#include "errors/NError.h"
#include "jobs/NServerResult.h"

namespace {

using namespace std::string_literals;

const std::string kHead = "Произошла серверная ошибка \r";
const size_t kMiB = 1024 * 1024;

// What reading a text ends in.
enum class Ends { Error, ParseFailure, RootNotFound, ConversionError };

struct HostileCase {
  std::string name;
  std::string text;
  Ends parseEnds;    // ParseServerError of the text
  int32_t code;      // its error code when parseEnds is Error
  Ends createEnds;   // ENError::CreateFromServerResult of the text without its prefix
  int32_t fromCode;  // that error's code when createEnds is Error
};

// A text after its first ":" (the whole text when there is none).
std::string WithoutPrefix(const std::string& text) {
  const size_t colon = text.find(':');
  return colon == std::string::npos ? text : text.substr(colon + 1);
}

std::vector<HostileCase> Cases() {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  std::string bigCDATA(8 * kMiB, 'x');
  return {
      {"not well-formed", R"(error:<ERROR code="1"><MESSAGE>)", Ends::ParseFailure, 0, Ends::Error,
       -1},
      {"mismatched tags", R"(error:<ERROR code="1"></MESSAGE>)", Ends::ParseFailure, 0, Ends::Error,
       -1},
      {"empty document", "error:", Ends::RootNotFound, 0, Ends::Error, -1},
      {"no root, only a comment", "exception:<!-- nothing -->", Ends::RootNotFound, 0, Ends::Error,
       -1},
      {"code not a number", R"(error:<ERROR code="1x"/>)", Ends::ConversionError, 0, Ends::Error,
       -1},
      {"code empty", R"(error:<ERROR code=""/>)", Ends::ConversionError, 0, Ends::Error, -1},
      {"code beyond 32 bits", R"(error:<ERROR code="4294967296"/>)", Ends::ConversionError, 0,
       Ends::Error, -1},
      {"ignore item without CODE",
       R"(error:<ERROR code="2"><IGNORE_PARAMS><IGNORE_PARAMS PARAM="p"/></IGNORE_PARAMS></ERROR>)",
       Ends::ConversionError, 0, Ends::ConversionError, 0},
      {"ignore item without PARAM",
       R"(error:<ERROR code="2"><IGNORE_PARAMS><IGNORE_PARAMS CODE="2"/></IGNORE_PARAMS></ERROR>)",
       Ends::ConversionError, 0, Ends::ConversionError, 0},
      {"megabytes in a message",
       "error:<ERROR code=\"3\"><MESSAGE><![CDATA[" + bigCDATA + "]]></MESSAGE></ERROR>",
       Ends::Error, 3, Ends::Error, 3},
      {"megabytes of markup garbage", "error:" + std::string(4 * kMiB, '<'), Ends::ParseFailure, 0,
       Ends::Error, -1},
      {"megabytes of plain text", "VSK-0042 " + std::string(4 * kMiB, 'z'), Ends::Error, 42,
       Ends::Error, 42},
      {"deep nesting", "error:" + deep, Ends::Error, -1, Ends::Error, -1},
      {"NUL inside the message",
       "error:<ERROR code=\"5\"><MESSAGE><![CDATA[a\0b]]></MESSAGE></ERROR>"s, Ends::ParseFailure,
       0, Ends::Error, -1},
      {"NUL before the document", "error:\0<ERROR code=\"5\"/>"s, Ends::Error, 5, Ends::Error, -1},
      {"NUL in a plain code", "VSK-00\0\0 text"s, Ends::Error, -1, Ends::Error, -1},
      {"invalid UTF-8 in the message",
       "error:<ERROR code=\"6\"><MESSAGE><![CDATA[\xff\xfe\xc3(]]></MESSAGE></ERROR>",
       Ends::ParseFailure, 0, Ends::Error, -1},
      {"invalid UTF-8 in names", "error:<\xff\xfe code=\"7\"><\xc0\xaf/></\xff\xfe>",
       Ends::ParseFailure, 0, Ends::Error, -1},
      {"entities are not expanded",
       R"(error:<!DOCTYPE E [<!ENTITY a "aaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">)"
       R"(<!ENTITY f SYSTEM "file:///etc/passwd">]><E code="8"><MESSAGE>&b;&f;</MESSAGE></E>)",
       Ends::ParseFailure, 0, Ends::Error, -1},
      // A document is one root element with only white space, comments and
      // processing instructions around it.
      {"plain text with a tag keeps its code", "VSK-0042 Нет прав на <b>x</b>", Ends::Error, 42,
       Ends::Error, 42},
      {"text before the root", R"(error:Нет прав <ERROR code="9"/>)", Ends::ParseFailure, 0,
       Ends::Error, -1},
      {"two roots", R"(error:<ERROR code="9"/><ERROR code="10"/>)", Ends::ParseFailure, 0,
       Ends::Error, -1},
      {"text after the root", R"(error:<ERROR code="9"/>tail)", Ends::ParseFailure, 0, Ends::Error,
       -1},
      {"attribute twice", R"(error:<ERROR code="9" code="10"/>)", Ends::ParseFailure, 0,
       Ends::Error, -1},
      {"undeclared entity", R"(error:<ERROR code="9"><MESSAGE>&nbsp;</MESSAGE></ERROR>)",
       Ends::ParseFailure, 0, Ends::Error, -1},
      {"comments and instructions around the root",
       "error:<?xml version=\"1.0\"?>\r\n<!-- a --><ERROR code=\"9\"/>\n<!-- b --><?pi x?>\n",
       Ends::Error, 9, Ends::Error, 9},
  };
}

// Runs the call and tells how it ended; the error's code goes to code.
template <typename Call>
Ends HowItEnds(Call call, int32_t& code) {
  try {
    code = call();
    return Ends::Error;
  } catch (const platform::EConvertError&) {
    return Ends::ConversionError;
  } catch (const platform::Exception& e) {
    return e.Message.starts_with("XML format error: root not found!\r\r") ? Ends::RootNotFound
                                                                          : Ends::ParseFailure;
  }
}

TEST(HostileServerErrorsTest, EveryTextEndsInAnErrorOrAClearFailure) {
  for (const HostileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    int32_t code = 0;
    const Ends parsed = HowItEnds(
        [&] {
          std::shared_ptr<INServerError> error;
          EXPECT_TRUE(ParseServerError(c.text, error));
          return error->GetCode();
        },
        code);
    EXPECT_EQ(parsed, c.parseEnds);
    if (parsed == Ends::Error && c.parseEnds == Ends::Error) {
      EXPECT_EQ(code, c.code);
    }

    const std::string response = WithoutPrefix(c.text);
    const Ends created =
        HowItEnds([&] { return ENError::CreateFromServerResult(response).Code(); }, code);
    EXPECT_EQ(created, c.createEnds);
    if (created == Ends::Error && c.createEnds == Ends::Error) {
      EXPECT_EQ(code, c.fromCode);
    }
  }
}

TEST(HostileServerErrorsTest, BigAndBrokenTextsKeepTheirContent) {
  const std::string big(8 * kMiB, 'x');
  std::shared_ptr<INServerError> error;
  ASSERT_TRUE(
      ParseServerError("error:<ERROR><MESSAGE><![CDATA[" + big + "]]></MESSAGE></ERROR>", error));
  EXPECT_EQ(error->GetMessage(), big);

  // Bytes that are not UTF-8 make no document: the reader says so.
  EXPECT_THROW(
      ParseServerError("error:<ERROR><MESSAGE><![CDATA[\xff\xfe\xc3(]]></MESSAGE></ERROR>", error),
      platform::Exception);

  // Text that is no document is shown whole, with its NUL bytes.
  const std::string broken = "<ERROR code=\"1\"><MESSAGE>\0tail"s;
  const ENError e = ENError::CreateFromServerResult(broken);
  EXPECT_EQ(e.Message, kHead + broken);
  EXPECT_EQ(e.ResponseData(), broken);
}

}  // namespace
