#include "jobs/NServerResult.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/NXMLUtils.h"
#include "support/ServerErrors.h"
#include "support/TestServerJob.h"

namespace {

using testing_support::TTestServerJob;

// A reply with an ignore list whose entries carry the same element name as the list itself. Of the
// four children one is a NOTE, one has an empty CODE and one an empty PARAM, so the tests can tell
// "skipped while reading" from "read but not used later".
const char kIgnorableReply[] = R"(error: <ERROR code="12">)"
                               R"(<MESSAGE><![CDATA[Сумма превышает лимит]]></MESSAGE>)"
                               R"(<ALTERMSG><![CDATA[limit=100]]></ALTERMSG>)"
                               R"(<PARAMS><![CDATA[ACC=40702]]></PARAMS>)"
                               R"(<IGNORE_PARAMS>)"
                               R"(<IGNORE_PARAMS CODE="12" PARAM="40702"/>)"
                               R"(<NOTE CODE="99" PARAM="x"/>)"
                               R"(<IGNORE_PARAMS CODE="" PARAM="y"/>)"
                               R"(<IGNORE_PARAMS CODE="13" PARAM=""/>)"
                               R"(</IGNORE_PARAMS></ERROR>)";

constexpr auto Parse = &testing_support::ParseError;

struct ParseCase {
  std::string text;
  // The prefix by which the text was recognised, without the blank that may follow it.
  std::string sourceType;
  // For the two XML forms the document alone, with the prefix and trailing line end gone; for the
  // "VSK-" form the whole text, prefix included.
  std::string sourceData;
  std::string message;
  // Is -1 when no number can be read, which keeps "no code" apart from a real 0.
  int32_t code;
  // Repeats the document for "error:" replies only; it stays empty for "exception:" and "VSK-"
  // texts.
  std::string errorData;
};

TEST(ParseServerErrorTest, ReadsTheThreeErrorForms) {
  // Kept in a variable because it is input, source data and the tail of the message at once: the
  // message is a fixed first line, "\r" and then the full text. The code comes from the digits
  // after the dash, so "0042" gives 42, while "12x4" is no number and gives -1.
  const std::string plain = "VSK-0042 Нет доступа";
  const ParseCase cases[] = {
      {R"(error: <ERROR code="12"><MESSAGE><![CDATA[m]]></MESSAGE></ERROR>)",
       "error:", R"(<ERROR code="12"><MESSAGE><![CDATA[m]]></MESSAGE></ERROR>)", "m", 12,
       R"(<ERROR code="12"><MESSAGE><![CDATA[m]]></MESSAGE></ERROR>)"},
      // Child names are looked up without regard to case; no code gives -1.
      {"exception:<ERROR><message><![CDATA[local]]></message></ERROR>\r\n",
       "exception:", "<ERROR><message><![CDATA[local]]></message></ERROR>", "local", -1, ""},
      // A code of 0 stays 0 here.
      {R"(error:<E code="0"/>)", "error:", R"(<E code="0"/>)", "", 0, R"(<E code="0"/>)"},
      {plain, "VSK-", plain, "Произошла серверная ошибка\r" + plain, 42, ""},
      {"VSK-12x4 text", "VSK-", "VSK-12x4 text", "Произошла серверная ошибка\rVSK-12x4 text", -1,
       ""},
      {"VSK-7", "VSK-", "VSK-7", "Произошла серверная ошибка\rVSK-7", 7, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::shared_ptr<INServerError> e = Parse(c.text);
    EXPECT_EQ(e->GetSourceType(), c.sourceType);
    EXPECT_EQ(e->GetSourceData(), c.sourceData);
    EXPECT_EQ(e->GetMessage(), c.message);
    EXPECT_EQ(e->GetCode(), c.code);
    EXPECT_EQ(e->GetErrorData(), c.errorData);
    // None of the cases has an IGNORE_PARAMS element, so none may come out as ignorable.
    EXPECT_FALSE(e->GetIgnorable());
    EXPECT_FALSE(e->HasIgnoreParams());
    EXPECT_FALSE(e->GetHandled());
  }
}

// A prefix counts only at the very first character and in its exact case. A leading blank,
// "Error:" or "vsk-" therefore makes an ordinary result, as does a colon further on in "job
// started:17".
TEST(ParseServerErrorTest, OtherTextsAreNoError) {
  for (const char* text : {"", "<RESULT ok=\"1\"/>", "Error:<ERROR/>", " error:<ERROR/>",
                           "vsk-0042", "job started:17", "EXCEPTION:<ERROR/>"}) {
    SCOPED_TRACE(text);
    std::shared_ptr<INServerError> error = Parse("VSK-1");  // replaced by the call
    EXPECT_FALSE(ParseServerError(text, error));
    EXPECT_EQ(error, nullptr);
  }
}

TEST(ParseServerErrorTest, ReadsTheFullDocumentWithIgnoreParameters) {
  const std::shared_ptr<INServerError> e = Parse(kIgnorableReply);
  EXPECT_EQ(e->GetMessage(), "Сумма превышает лимит");
  EXPECT_EQ(e->GetExInfo(), "limit=100");
  EXPECT_EQ(e->GetParams(), "ACC=40702");
  EXPECT_TRUE(e->GetIgnorable());
  ASSERT_EQ(e->GetIgnoreParamCount(), 3);  // the NOTE element is skipped
  EXPECT_TRUE(e->HasIgnoreParams());
  EXPECT_EQ(e->GetIgnoreParamCode(0), "12");
  EXPECT_EQ(e->GetIgnoreParamValue(0), "40702");
  // Entries with an empty code or value are still stored when read, in document order; leaving
  // them out is decided where they are used.
  EXPECT_EQ(e->GetIgnoreParamCode(1), "");
  EXPECT_EQ(e->GetIgnoreParamValue(2), "");
  // Valid indexes run from 0 to the count minus 1, here 0 to 2; one past the end and a negative
  // index both raise.
  EXPECT_THROW(e->GetIgnoreParamCode(3), platform::Exception);
  EXPECT_THROW(e->GetIgnoreParamValue(-1), platform::Exception);

  // The presence of the IGNORE_PARAMS element makes the error ignorable, not its entries, so an
  // empty element gives an ignorable error without parameters.
  const std::shared_ptr<INServerError> empty =
      Parse("error:<ERROR code=\"4\"><IGNORE_PARAMS/></ERROR>");
  EXPECT_TRUE(empty->GetIgnorable());
  EXPECT_FALSE(empty->HasIgnoreParams());
}

// The ignore entries are appended to the root of the job's task as ignore_exception elements. Of
// the three stored entries, 12, the empty code and 13, the one without a code is dropped, which
// leaves two elements. With codeOnly the param attribute is left off. An error without entries
// falls back on its own code, so code 4 gives a single element with id 4.
TEST(NServerErrorTest, AssignIgnoreParamsExtendsTheJobsTask) {
  struct Case {
    std::string reply;
    bool codeOnly;
    std::string taskAfter;
  } cases[] = {
      {kIgnorableReply, false,
       R"(<DOC action="save"><ignore_exception id="12" param="40702"/>)"
       R"(<ignore_exception id="13" param=""/></DOC>)"},
      {kIgnorableReply, true,
       R"(<DOC action="save"><ignore_exception id="12"/><ignore_exception id="13"/></DOC>)"},
      {R"(error:<ERROR code="4"><IGNORE_PARAMS/></ERROR>)", false,
       R"(<DOC action="save"><ignore_exception id="4"/></DOC>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taskAfter);
    // A new job for each case, because the call changes the task in place and elements would pile
    // up from case to case.
    auto job = std::make_shared<TTestServerJob>(R"(<DOC action="save"/>)", "");
    Parse(c.reply)->AssignIgnoreParams(job, c.codeOnly);
    EXPECT_EQ(job->TaskXML(), c.taskAfter);
  }
}

TEST(NServerErrorTest, CreateExceptionCarriesTheErrorOver) {
  const std::shared_ptr<INServerError> e = Parse(kIgnorableReply);
  const ENError x = e->CreateException();
  // Message holds the raw document, while GetMsg gives the readable text taken from it; code that
  // shows the error to a user needs the second.
  EXPECT_EQ(x.Message, e->GetSourceData());
  EXPECT_EQ(x.GetMsg(), "Сумма превышает лимит");
  EXPECT_EQ(x.Info(), "limit=100");
  EXPECT_EQ(x.Params(), "ACC=40702");
  EXPECT_EQ(x.Code(), 12);
  // The flag is not carried over although the error itself is ignorable; the parameters below are.
  EXPECT_FALSE(x.Ignorable());
  EXPECT_EQ(x.ResponseData(), "");
  ASSERT_NE(x.IgnoreParams(), nullptr);
  // The list is copied whole and in order, with the entry that has no code, unlike in
  // AssignIgnoreParams.
  EXPECT_EQ(x.IgnoreParams()->Items,
            (std::vector<TIgnoreParam>{{"12", "40702"}, {"", "y"}, {"13", ""}}));
  // An error without ignore parameters gives a null pointer and not an empty list, so callers have
  // to test it before reading Items.
  EXPECT_EQ(Parse("VSK-0001 x")->CreateException().IgnoreParams(), nullptr);
}

TEST(NServerErrorTest, RaiseOrAbortIsSilentOnceHandled) {
  const std::shared_ptr<INServerError> e = Parse("VSK-0003 Отказ");
  try {
    e->RaiseOrAbort();
    FAIL() << "nothing raised";
  } catch (const ENError& x) {
    EXPECT_EQ(x.Code(), 3);
    EXPECT_EQ(x.GetMsg(), "Произошла серверная ошибка\rVSK-0003 Отказ");
  }
  // RaiseException does not look at the handled flag: it raises ENError both before and after
  // SetHandled. Only RaiseOrAbort switches to EAbort.
  EXPECT_THROW(e->RaiseException(), ENError);
  e->SetHandled(true);
  EXPECT_THROW(e->RaiseOrAbort(), platform::EAbort);
  EXPECT_THROW(e->RaiseException(), ENError);
}

TEST(NServerErrorTest, RaiseObjectOrAbortRaisesTheGivenObjectUnlessHandled) {
  const std::shared_ptr<INServerError> e = Parse("VSK-0003 x");
  std::exception_ptr none;
  // A null exception pointer means there is nothing to raise, even though the error is still
  // unhandled.
  EXPECT_NO_THROW(e->RaiseObjectOrAbort(none));

  std::exception_ptr given = std::make_exception_ptr(platform::EConvertError("own"));
  try {
    e->RaiseObjectOrAbort(given);
    FAIL() << "nothing raised";
  } catch (const platform::EConvertError& x) {
    EXPECT_EQ(x.Message, "own");
  }
  // Raising leaves the caller's pointer as it was, so the same object can be used again below.
  EXPECT_NE(given, nullptr);

  e->SetHandled(true);
  EXPECT_THROW(e->RaiseObjectOrAbort(given), platform::EAbort);
  // On the abort path the pointer is taken by reference and cleared, so the caller no longer holds
  // the exception that was not raised.
  EXPECT_EQ(given, nullptr);
}

// Runs CheckJobResult on a job of the task and result.
struct Checked {
  bool found;
  std::shared_ptr<INServerError> error;
  std::string task;
  std::string result;
};
// Task and result are copied out after the call, since CheckJobResult may change both inside the
// job and the job ends with this function.
Checked Check(const std::string& task, const std::string& result) {
  TTestServerJob job(task, result);
  Checked out;
  out.found = CheckJobResult(job, out.error);
  out.task = job.TaskXML();
  out.result = job.GetResultData();
  return out;
}

TEST(CheckJobResultTest, AnErrorResultIsTakenAndEmptied) {
  const Checked c = Check("<TASK><A/></TASK>", "VSK-0001 Нет связи с БД");
  // Has to be an ASSERT: without a found error the pointer read below would be null.
  ASSERT_TRUE(c.found);
  EXPECT_EQ(c.error->GetCode(), 1);
  EXPECT_EQ(c.result, "");
  // An error text in place of the whole result says nothing about single sub-tasks, so the task
  // keeps all of them.
  EXPECT_EQ(c.task, "<TASK><A/></TASK>");
}

TEST(CheckJobResultTest, OtherTasksAndPlainResultsAreNoError) {
  // With a root other than TASK the result need not be XML at all; the same kind of plain text
  // under a TASK root raises in BrokenTaskResultsFail.
  const Checked c = Check(R"(<DOC action="get"/>)", "not even xml");
  EXPECT_FALSE(c.found);
  EXPECT_EQ(c.error, nullptr);
  EXPECT_EQ(c.result, "not even xml");
  // A root named in another case is no "TASK" document.
  EXPECT_FALSE(Check(R"(<task><A/></task>)", R"(<R><a completed="false"/></R>)").found);
}

TEST(CheckJobResultTest, AResultThatFailsToParseIsKept) {
  TTestServerJob job("<TASK><A/></TASK>", "<RESULT><a completed=");
  std::shared_ptr<INServerError> error;
  EXPECT_ANY_THROW(CheckJobResult(job, error));
  EXPECT_EQ(job.GetResultData(), "<RESULT><a completed=");
}

// A sub-task result that failed with the error document of the given code.
std::string FailedResult(const std::string& name, int code) {
  // The error document travels inside a CDATA section and has one of its own, whose "]]>" would
  // end the outer section too early. It is therefore split: "bad]]" closes the first section and a
  // second one begins with ">", which reads back as "bad]]>".
  return "<" + name + R"( completed="false"><errStr><![CDATA[<ERROR code=")" +
         std::to_string(code) + R"("><MESSAGE><![CDATA[bad]]]]><![CDATA[></MESSAGE></ERROR>]]>)" +
         "</errStr></" + name + ">";
}

struct WalkCase {
  std::string name;
  // The root has to be TASK in capitals for the walk to take place; the sub-task results use
  // lower-case names.
  std::string task;
  std::string result;
  int failedCode;  // 0: no failed sub-task
  std::string taskAfter;
};

// Elements nested ALevels deep around the text.
std::string Nested(const std::string& text, int levels = 300000) {
  // Built in loops, because recursion this deep could exhaust the stack. At 3 + 4 characters a
  // level, 300000 levels make about 2.1 million characters.
  std::string out;
  for (int i = 0; i < levels; ++i) out += "<n>";
  out += text;
  for (int i = 0; i < levels; ++i) out += "</n>";
  return out;
}

// Two cursors move over the children of the task and of the result, passing over text, comments,
// processing instructions and ignore_exception elements. The exact value "true" removes the
// sub-task, "false" stops the walk with that sub-task's error, and a missing or other value,
// "TRUE" included, keeps it and moves on. In the second case A and B are removed and C fails with
// 77; D stays although its result says "true", because the walk ended at C.
TEST(CheckJobResultTest, SubTaskWalkDropsCompletedSubTasks) {
  const WalkCase cases[] = {
      // Dropping a done sub-task does not recurse into it.
      {"a sub-task nested hundreds of thousands deep",
       "<TASK><A>" + Nested("a") + "</A><B/></TASK>",
       R"(<RESULT><a completed="true"/>)" + FailedResult("b", 5) + "</RESULT>", 5,
       "<TASK><B/></TASK>"},
      {"two done, third failed", R"(<TASK><A/><ignore_exception id="5"/><B/><C/><D/></TASK>)",
       R"(<RESULT><a completed="true"/><b completed="true"/>)" + FailedResult("c", 77) +
           R"(<d completed="true"/></RESULT>)",
       77, R"(<TASK><ignore_exception id="5"/><C/><D/></TASK>)"},
      {"other values advance both cursors", R"(<TASK><A/><B/><C/><D/></TASK>)",
       R"(<RESULT><a/><b completed="true"/><c completed="TRUE"/><d completed="yes"/></RESULT>)", 0,
       R"(<TASK><A/><C/><D/></TASK>)"},
      {"what is no sub-task is skipped on both sides",
       R"(<TASK>text<!-- c --><A/><ignore_exception id="1"/><B/></TASK>)",
       R"(<RESULT><?pi x?><ignore_exception completed="false"/>loose text<a completed="true"/>)"
       R"(<!-- c --><b completed="true"/></RESULT>)",
       0, R"(<TASK>text<!-- c --><ignore_exception id="1"/></TASK>)"},
      {"the walk ends with the shorter list", R"(<TASK><A/><B/></TASK>)",
       R"(<RESULT><a completed="true"/><b completed="true"/>)" + FailedResult("c", 9) + "</RESULT>",
       0, R"(<TASK/>)"},
      {"a failure after a kept sub-task", R"(<TASK><A/><B/><C/></TASK>)",
       R"(<RESULT><a completed="true"/><b/>)" + FailedResult("c", 3) + "</RESULT>", 3,
       R"(<TASK><B/><C/></TASK>)"},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Checked out = Check(c.task, c.result);
    EXPECT_EQ(out.task, c.taskAfter);
    // Stops here on a mismatch, since the checks further down read through out.error.
    ASSERT_EQ(out.found, c.failedCode != 0);
    if (!out.found) {
      EXPECT_EQ(out.result, c.result);  // left as the server sent it
      continue;
    }
    // The document in errStr has no prefix, yet the error reports the same source type as an
    // "error:" reply.
    EXPECT_EQ(out.error->GetSourceType(), "error:");
    EXPECT_EQ(out.error->GetCode(), c.failedCode);
    EXPECT_EQ(out.error->GetMessage(), "bad");
    // Unlike a plain error text, a result with a failed sub-task is kept. It comes back as
    // rewritten XML, so it is compared with the expected text after the same load and write.
    EXPECT_EQ(out.result, NodeXML(LoadXMLRoot(c.result)));
  }
}

TEST(CheckJobResultTest, BrokenTaskResultsFail) {
  EXPECT_THROW(Check("<TASK><A/></TASK>", "plain"), platform::Exception);
  // A failed sub-task without its error document.
  try {
    Check("<TASK><A/></TASK>", R"(<R><a completed="false"/></R>)");
    FAIL() << "nothing raised";
  } catch (const platform::Exception& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // what follows the fixed words is left open.
    EXPECT_EQ(e.Message.rfind("XML format error: root not found!", 0), 0u) << e.Message;
  }
}

struct TextCase {
  std::string name;
  // An exception_ptr lets one table hold exceptions of unrelated classes without cutting them down
  // to a common base.
  std::exception_ptr error;
  std::string text;
};

// The code attribute is written for ENError and EOleException and left out for the others, so a
// reader gets -1 for those. Markup in a message stays as it is because it sits in CDATA. A message
// that already has the "VSK-" form passes through unwrapped, or reading it back would find a text
// within a text.
TEST(ExceptionToErrorTextTest, WritesTheLocalFailureAsAnErrorText) {
  const TextCase cases[] = {
      {"ENError with its raw text", std::make_exception_ptr(ENError("Сбой<ALTERMSG>tech", 42)),
       R"(exception:<ERROR code="42"><MESSAGE><![CDATA[Сбой<ALTERMSG>tech]]></MESSAGE></ERROR>)"},
      {"OLE error", std::make_exception_ptr(platform::EOleException("ole", -2147467259)),
       R"(exception:<ERROR code="-2147467259"><MESSAGE><![CDATA[ole]]></MESSAGE></ERROR>)"},
      {"plain error", std::make_exception_ptr(platform::EConvertError("'x' is not a valid")),
       R"(exception:<ERROR><MESSAGE><![CDATA['x' is not a valid]]></MESSAGE></ERROR>)"},
      {"foreign error", std::make_exception_ptr(std::runtime_error("std")),
       R"(exception:<ERROR><MESSAGE><![CDATA[std]]></MESSAGE></ERROR>)"},
      {"server text", std::make_exception_ptr(ENError("VSK-0042 as is", 42)), "VSK-0042 as is"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Thrown again and caught by reference, so that ExceptionToErrorText gets the object with
      // its real class and can tell the kinds apart.
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(ExceptionToErrorText(e), c.text);
    }
  }
}

TEST(ExceptionToErrorTextTest, TheTextReadsBackAsTheSameError) {
  // (Line ends read back as line feeds: XML parsing normalises them.)
  const std::string message = "a ]]> b <ERROR/> & \"в\" \n end";
  // The message contains "]]>", which would end a CDATA section, besides markup, quotes and a line
  // feed; equality after the round trip shows that the writer splits or escapes it properly.
  const std::shared_ptr<INServerError> e = Parse(ExceptionToErrorText(ENError(message, 17)));
  EXPECT_EQ(e->GetSourceType(), "exception:");
  EXPECT_EQ(e->GetMessage(), message);
  EXPECT_EQ(e->GetCode(), 17);

  // A message in another code page, or with control characters, still makes
  // a text that reads back: what XML cannot hold becomes "?".
  const std::shared_ptr<INServerError> foreign =
      Parse(ExceptionToErrorText(platform::Exception("Ошибка \xCE\xF8\x01 end")));
  // Each of the three bad bytes gives one "?": two that do not form valid UTF-8 and the control
  // character 1. The valid Cyrillic text before them is untouched.
  EXPECT_EQ(foreign->GetMessage(), "Ошибка ??? end");
}

// Saves the default handler and restores it. Codes registered by these tests
// are their own (registrations last for the process).
class ErrorHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override { FSaved = TNServerErrorHandlers::DefaultErrorHandler(); }
  // Needed after each test because the default is shared by the process, and a Recorder left there
  // would point to a fixture that no longer exists.
  void TearDown() override { TNServerErrorHandlers::DefaultErrorHandler() = FSaved; }

  // A handler that records its name and then does what act says.
  TNServerResultHandlerProc Recorder(const std::string& name,
                                     std::function<void(INServerError&, bool&)> act = nullptr) {
    // The lambda keeps a pointer to this fixture, while registrations by code outlast it. A code
    // used in one test must therefore not be handled in another.
    return [this, name, act](const std::shared_ptr<INServerJob>&,
                             const std::shared_ptr<INServerError>& error, bool& redo) {
      FCalls.push_back(name);
      if (act) act(*error, redo);
    };
  }

  // Names in the order the handlers ran, which is what the tests compare.
  std::vector<std::string> FCalls;
  TNServerResultHandlerProc FSaved;
};

// Marks the error handled.
void MarkHandled(INServerError& error, bool&) { error.SetHandled(true); }

// The handler registered for the code comes first, and the default handler follows only while the
// error is still unhandled. So 9101 reaches both, 9102 stops at its own handler and 9103 goes
// straight to the default.
TEST_F(ErrorHandlersTest, CodeHandlerRunsBeforeTheDefaultHandler) {
  TNServerErrorHandlers::RegisterHandler(9101, Recorder("code 9101"));
  TNServerErrorHandlers::RegisterHandler(9102, Recorder("code 9102", MarkHandled));
  TNServerErrorHandlers::DefaultErrorHandler() = Recorder("default");
  struct Case {
    std::string reply;
    std::vector<std::string> calls;
  } cases[] = {
      {"VSK-9101 left unhandled", {"code 9101", "default"}},
      {"VSK-9102 handled by its code handler", {"code 9102"}},
      {"VSK-9103 without a code handler", {"default"}},
  };
  auto job = std::make_shared<TTestServerJob>("<T/>", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FCalls.clear();
    // Starts as true so that the false expected below shows that Handle resets it and did not just
    // leave it alone.
    bool redo = true;
    TNServerErrorHandlers::Handle(job, Parse(c.reply), redo);
    EXPECT_EQ(FCalls, c.calls);
    EXPECT_FALSE(redo);
  }
}

// With no handler for the code and an empty default, Handle still resets redo but must neither
// raise nor mark the error; raising is left to HandleError.
TEST_F(ErrorHandlersTest, NobodyToHandleLeavesTheErrorAlone) {
  TNServerErrorHandlers::DefaultErrorHandler() = nullptr;
  const std::shared_ptr<INServerError> e = Parse("VSK-9201 x");
  bool redo = true;
  TNServerErrorHandlers::Handle(nullptr, e, redo);
  EXPECT_FALSE(redo);
  EXPECT_FALSE(e->GetHandled());
}

TEST_F(ErrorHandlersTest, CodesAreSignWidened) {
  // 0x80004005 is found under its negative 64-bit value, not under 2147500037.
  TNServerErrorHandlers::RegisterHandler(-2147467259LL, Recorder("negative"));
  // Both keys are registered so that the recorded name shows which one was looked up. As an
  // unsigned number the code is 2147500037; less 2^32 it is -2147467259, the value a signed 32-bit
  // code keeps when widened.
  TNServerErrorHandlers::RegisterHandler(2147500037LL, Recorder("positive"));
  TNServerErrorHandlers::DefaultErrorHandler() = nullptr;
  bool redo = false;
  TNServerErrorHandlers::Handle(nullptr, Parse(R"(error:<ERROR code="-2147467259"/>)"), redo);
  EXPECT_EQ(FCalls, std::vector<std::string>{"negative"});
  try {
    // A second handler for a taken code is refused with an exception and does not replace the
    // first.
    TNServerErrorHandlers::RegisterHandler(-2147467259LL, Recorder("again"));
    FAIL() << "registered twice";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message, "Duplicates not allowed");
  }
}

// The outcome is decided in order: a requested redo returns quietly even with raising switched on,
// a handled error raises EAbort, and any other raises ENError if the last argument is true. Each
// call parses a new error, so no handled flag carries over.
TEST_F(ErrorHandlersTest, HandleErrorRaisesUnlessRedoneOrHandled) {
  TNServerErrorHandlers::RegisterHandler(
      9301, Recorder("redo", [](INServerError&, bool& redo) { redo = true; }));
  TNServerErrorHandlers::RegisterHandler(9302, Recorder("handled", MarkHandled));
  TNServerErrorHandlers::DefaultErrorHandler() = nullptr;
  auto job = std::make_shared<TTestServerJob>("<T/>", "");
  bool redo = false;

  EXPECT_NO_THROW(Parse("VSK-9301 x")->HandleError(job, redo, true));
  EXPECT_TRUE(redo);
  EXPECT_THROW(Parse("VSK-9302 x")->HandleError(job, redo, true), platform::EAbort);
  // The true left by the 9301 call was reset, although this call ended in an exception.
  EXPECT_FALSE(redo);
  EXPECT_THROW(Parse("VSK-9303 x")->HandleError(job, redo, true), ENError);
  EXPECT_NO_THROW(Parse("VSK-9303 x")->HandleError(job, redo, false));
  // 9303 has neither a handler of its own nor a default, so its two calls add no name.
  EXPECT_EQ(FCalls, (std::vector<std::string>{"redo", "handled"}));
}

}  // namespace
