/*
 * Checks the session object TNServer in memory, with no server or login behind it. A recording
 * transport is attached through TTestSession; the tests call the session and then compare its
 * results with the canned replies, or the recorded call list with the expected one. Job status
 * gets the closest look: the transport hands back a loose Variant, and the session must turn it
 * into a typed record or throw. Failures are compared as text through ErrorOf, where an empty
 * string means that nothing was thrown.
 */
#include "session/NServerMain.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/Exceptions.h"
#include "support/ErrorOf.h"
#include "support/TestSession.h"

namespace {

using platform::Variant;

// A transport of the tests: records every call with its arguments and
// answers with canned replies.
class TTestConnection : public INServerConnection {
 public:
  std::vector<std::string> Calls;  // "Operation(arguments)" in call order
  Variant StatusReply;             // what GetJobStatus answers

  // Left out of Calls, so reading the mode before the requests does not disturb the expected call
  // list.
  std::string GetConnectionMode() override { return "HTTP"; }
  void Connect(const std::string& AUserName, bool ACert) override {
    Calls.push_back("Connect(" + AUserName + "," + std::to_string(ACert) + ")");
  }
  void Disconnect() override { Calls.push_back("Disconnect()"); }
  void SetSessionID(int64_t id) override {
    Calls.push_back("SetSessionID(" + std::to_string(id) + ")");
  }
  void PrepareLogout() override { Calls.push_back("PrepareLogout()"); }
  std::string ProcessJob(const std::string& ATask, bool ACompress) override {
    // A bool goes through std::to_string as an integer, so compression appears in the record as
    // "1" or "0", not as a word.
    Calls.push_back("ProcessJob(" + ATask + "," + std::to_string(ACompress) + ")");
    return "<RESULT/>";
  }
  int32_t StartJob(const std::string& ATask) override {
    Calls.push_back("StartJob(" + ATask + ")");
    // The same number is the one id that CancelJob accepts, which lets a test see both a true and
    // a false answer pass through the session.
    return 17;
  }
  bool CancelJob(int32_t id) override {
    Calls.push_back("CancelJob(" + std::to_string(id) + ")");
    return id == 17;
  }
  Variant GetJobStatus(int32_t id) override {
    Calls.push_back("GetJobStatus(" + std::to_string(id) + ")");
    return StatusReply;
  }
  std::string FetchJob(int32_t id) override {
    Calls.push_back("FetchJob(" + std::to_string(id) + ")");
    return "fetched " + std::to_string(id);
  }
  Variant GetMetadata(const std::string& name) override {
    Calls.push_back("GetMetadata(" + name + ")");
    return Variant();
  }
};

// A session with a test transport in place of the one session set-up makes.
using testing_support::TTestSession;

using testing_support::ErrorOf;

TEST(NServerTest, NewSessionHasNoTransportAndNoSession) {
  // Being const, the object also proves that these getters can be called on a read-only session.
  const TNServer s;
  EXPECT_FALSE(s.Initialized());
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(s.SessionID(), 0);
  EXPECT_EQ(s.UserName(), "");
  EXPECT_EQ(s.Budget_ID(), 0);
  EXPECT_EQ(s.WorkDate(), 0.0);
  EXPECT_FALSE(s.Interactive());
  EXPECT_TRUE(s.ClientCompression());
  EXPECT_TRUE(s.ServerCompression());
  EXPECT_EQ(s.ConnectionMode(), "");
}

TEST(NServerTest, StateChecksNameWhatIsWrong) {
  // The last three fields are the messages expected from CheckInit, CheckActive and CheckInactive.
  // In the first row both CheckInit and CheckActive fail, and CheckActive still reports the
  // inactive session rather than the absent transport.
  struct Case {
    bool attached, active;
    std::string init, active_, inactive;
  } cases[] = {
      {false, false, "Server connection is not initialized", "Server connection not active", ""},
      {true, false, "", "Server connection not active", ""},
      {true, true, "", "", "Server connection already active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.attached) + std::to_string(c.active));
    TTestSession s;
    if (c.attached) s.Attach(std::make_shared<TTestConnection>());
    s.SetActive(c.active);
    EXPECT_EQ(ErrorOf([&] { s.CheckInit(); }), c.init);
    EXPECT_EQ(ErrorOf([&] { s.CheckActive(); }), c.active_);
    EXPECT_EQ(ErrorOf([&] { s.CheckInactive(); }), c.inactive);
  }
}

TEST(NServerTest, InteractiveLockAdmitsOnePromptAtATime) {
  TNServer s;
  EXPECT_TRUE(s.AcquireInteractive());
  EXPECT_FALSE(s.AcquireInteractive());
  // One release is enough although two acquisitions were tried: the refused one must not take a
  // level of the lock.
  s.EnableInteractive();
  EXPECT_TRUE(s.AcquireInteractive());
  s.EnableInteractive();

  // A disabled session (during a logout) admits no prompt until re-enabled.
  s.DisableInteractive();
  // Disabling nests. After two calls the first EnableInteractive still leaves the session closed
  // to prompts, and only the second opens it. The refused attempts in between must not add to the
  // depth, or the final acquisition would fail.
  s.DisableInteractive();
  EXPECT_FALSE(s.AcquireInteractive());
  s.EnableInteractive();
  EXPECT_FALSE(s.AcquireInteractive());
  s.EnableInteractive();
  EXPECT_TRUE(s.AcquireInteractive());

  // Set while the lock taken just above is still held: the Interactive flag reads true regardless
  // of the lock.
  s.SetInteractive(true);
  EXPECT_TRUE(s.Interactive());
}

TEST(NServerTest, RequestsGoToTheTransportWithTheSessionsCompression) {
  for (const bool compression : {true, false}) {
    SCOPED_TRACE(compression);
    // The test keeps its own pointer to the transport so that it can read Calls afterwards. A new
    // one for each pass starts with an empty list.
    auto intf = std::make_shared<TTestConnection>();
    TTestSession s;
    s.Attach(intf);
    s.SetClientCompression(compression);
    // GetJobStatus needs a well-formed reply of six elements; the default empty Variant would make
    // it throw.
    intf->StatusReply = Variant::ArrayOf({1, 1, "t", 0, 0, ""});

    EXPECT_EQ(s.ConnectionMode(), "HTTP");
    EXPECT_EQ(s.ProcessJob("<T a=\"я\"/>"), "<RESULT/>");
    EXPECT_EQ(s.StartJob("<LONG/>"), 17);
    EXPECT_TRUE(s.CancelJob(17));
    EXPECT_FALSE(s.CancelJob(18));
    s.GetJobStatus(17);
    EXPECT_EQ(s.FetchJob(17), "fetched 17");
    const std::string flag = compression ? "1" : "0";
    // The whole list is compared, so an extra, repeated or reordered transport call fails the
    // test. No Connect or SetSessionID appears, since these requests run here without a login.
    EXPECT_EQ(intf->Calls,
              (std::vector<std::string>{"ProcessJob(<T a=\"я\"/>," + flag + ")",
                                        "StartJob(<LONG/>)", "CancelJob(17)", "CancelJob(18)",
                                        "GetJobStatus(17)", "FetchJob(17)"}));
  }
}

TEST(NServerTest, RequestsWithoutTransportFailInsteadOfCallingNothing) {
  TNServer s;
  const std::string expected = "Server connection is not initialized";
  EXPECT_EQ(ErrorOf([&] { s.ProcessJob("<T/>"); }), expected);
  EXPECT_EQ(ErrorOf([&] { s.StartJob("<T/>"); }), expected);
  EXPECT_EQ(ErrorOf([&] { s.CancelJob(1); }), expected);
  EXPECT_EQ(ErrorOf([&] { s.GetJobStatus(1); }), expected);
  EXPECT_EQ(ErrorOf([&] { s.FetchJob(1); }), expected);
}

// In a raw string the backslash of bin\a.dll stands for itself, so it equals the escaped
// "bin\\a.dll" of the expected record.
const char kStatusXML[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<JOB id="17">
  <status global_work_amount="10" global_completion_status="4" global_task_name="Сверка файлов"
          local_work_amount="250" local_completion_status="-1" local_task_name="bin\a.dll"/>
</JOB>)";

TEST(NServerTest, JobStatusReadsTheSameFromXMLAndFromAnArray) {
  // The values follow the order of array elements 0 to 5: global amount, status and name, then the
  // local three. The -1 checks that a negative status keeps its sign in each form.
  const TNServerJobStatus expected{10, 4, "Сверка файлов", 250, -1, "bin\\a.dll"};
  const Variant replies[] = {
      Variant(kStatusXML),
      Variant::ArrayOf({10, 4, "Сверка файлов", 250, -1, "bin\\a.dll"}),
      // The bridge may give numbers in other kinds and as text.
      Variant::ArrayOf({Variant(int64_t{10}), Variant(4.0), Variant("Сверка файлов"),
                        Variant("250"), Variant(-1), Variant("bin\\a.dll")}),
  };
  for (const Variant& reply : replies) {
    auto intf = std::make_shared<TTestConnection>();
    intf->StatusReply = reply;
    TTestSession s;
    s.Attach(intf);
    EXPECT_EQ(s.GetJobStatus(17), expected);
  }
}

TEST(NServerTest, BrokenJobStatusesFailClearly) {
  // The first dimension runs from 0 to 5, six elements as in a good reply, so the second dimension
  // is what makes it unacceptable. Likewise the array with bounds 1 to 6 has the right length but
  // no element 0, and the five-element one has no element 5.
  Variant twoDims = Variant::CreateArray({{0, 5}, {0, 0}});
  struct Case {
    std::string name;
    Variant reply;
    std::string message;  // "" when only the kind of failure is checked
  } cases[] = {
      {"no status child", Variant(R"(<JOB><state global_work_amount="1"/></JOB>)"),
       "XML format error: child node with name \"status\" not found"},
      {"not XML", Variant("job is gone"), ""},
      {"empty text", Variant(""), "XML format error: root not found!\r\r"},
      {"amount not a number", Variant(R"(<J><status global_work_amount="many"/></J>)"), ""},
      {"attribute missing", Variant(R"(<J><status global_work_amount="1"/></J>)"), ""},
      {"array too short", Variant::ArrayOf({1, 1, "t", 0, 0}),
       "Variant or safe array index out of bounds"},
      {"array starting at 1", Variant::CreateArray({{1, 6}}),
       "Variant or safe array index out of bounds"},
      {"two dimensions", twoDims, "Variant or safe array index out of bounds"},
      {"nothing", Variant(), "Variant or safe array index out of bounds"},
      {"a number", Variant(5), "Variant or safe array index out of bounds"},
      {"array of arrays", Variant::ArrayOf({Variant::ArrayOf({1}), 1, "", 1, 1, ""}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto intf = std::make_shared<TTestConnection>();
    intf->StatusReply = c.reply;
    TTestSession s;
    s.Attach(intf);
    const std::string message = ErrorOf([&] { s.GetJobStatus(1); });
    // Checked for each case, so a broken reply that is quietly accepted fails even where no exact
    // message is listed.
    EXPECT_NE(message, "");
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
  }
}

TEST(NServerTest, MainServerExistsFromLoadWithoutTransport) {
  // Nothing in this test creates the global session, so it must already exist when the test runs.
  // ASSERT ends the test on null, before the pointer is used below.
  ASSERT_NE(MainServer, nullptr);
  EXPECT_FALSE(MainServer->Initialized());
  EXPECT_TRUE(MainServer->ClientCompression());
}

}  // namespace
