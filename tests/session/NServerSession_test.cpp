// Session set-up against the reference application server: the transport
// chosen by the mode, password, certificate and anonymous logins with the
// check of open sessions, logout, and the warnings and hints of task replies.
// The logins run over both transports: HTTP, and CORBA through the bridge
// library (bin/orblink.dll, beside the test program as beside the updater).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "common/BootLog.h"
#include "common/VarsInit.h"
#include "errors/NError.h"
#include "platform/CodePage.h"
#include "platform/Presenter.h"
#include "session/NServerMain.Login.h"
#include "session/NServerMain.Replies.h"
#include "session/NServerMain.h"
#include "support/AppServerRoot.h"
#include "support/ErrorOf.h"
#include "support/Guards.h"
#include "support/Sandbox.h"
#include "tasks/NServerExec.h"
#include "wire/ClientIniParams.h"

namespace {

using testing_support::ErrorOf;
using testing_support::kTransportModes;
using testing_support::TAppServerRoot;

// "ver3:" + MD5 of the password's bytes on a workstation (Windows-1251):
// "secret" for ivanov and petrov, "Пароль1" for kuznetsov, worked out apart:
// printf %s 'Пароль1' | iconv -t cp1251 | md5sum
const char kSettings[] = R"([users]
ivanov=ver3:5EBE2294ECD0E0F08EAB7690D2A6EE69
petrov=ver3:5EBE2294ECD0E0F08EAB7690D2A6EE69
kuznetsov=ver3:36C0A954EF35CE99ECC3626A739157EE
[certificates]
0A1B=sidorov
[open_sessions]
petrov=0
)";

// A session over the transport of the test's mode.
class SessionTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    InitBootLogFolder();
    platform::SetPresenter(FPresenter);
  }
  void TearDown() override {
    FSession.Done();
    platform::SetPresenter(nullptr);
    BootLogFolder.clear();
  }
  void Init() { FSession.Init(FWorld.ClientIni().get()); }
  std::vector<std::string> Actions() {
    std::vector<std::string> actions;
    for (const auto& request : FWorld.Server->Log()) actions.push_back(request.at("action"));
    return actions;
  }
  std::string BootLogText() { return testing_support::ReadFile(BootLogFileName()); }

  testing_support::TSandbox FSandbox;
  TAppServerRoot FWorld{FSandbox.Root / "server", kSettings, GetParam()};
  std::shared_ptr<platform::TScriptedPresenter> FPresenter =
      std::make_shared<platform::TScriptedPresenter>();
  TNServer FSession;
};

TEST(SessionInit, ModeAndFlagsComeFromTheSettings) {
  struct {
    const char* server;
    const char* corba;  // the [CORBA] section's lines
    const char* error;  // part of the message; "" when Init succeeds
    const char* mode;
    bool client, serverComp, interactive;
  } cases[] = {
      {"ServerMode=http", "", "", "HTTP", true, true, true},
      {"ServerMode=HTTP\nClientCompression=false\nServerCompression=True\nInteractive=yes", "", "",
       "HTTP", false, true, false},
      // Any other mode is the CORBA transport, which needs its locations.
      {"ServerMode=CORBA", "", "не найдены параметры соединения", "", true, true, false},
      {"ServerMode=", "", "не найдены параметры соединения", "", true, true, false},
      {"ServerMode=corba", "Server=127.0.0.1:9", "", "CORBA", true, true, true},
      {"ServerMode=\nClientCompression=no", "Server=127.0.0.1:9", "", "CORBA", false, true, true},
  };
  for (const auto& c : cases) {
    platform::TMemIniFile ini;
    ini.SetText(std::string("[SERVER]\n") + c.server + "\n[HTTP]\nURL=http://127.0.0.1:9/app\n" +
                "[CORBA]\n" + c.corba + "\n");
    TNServer session;
    const std::string error = ErrorOf([&] { session.Init(&ini); });
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_FALSE(session.Initialized());
      continue;
    }
    EXPECT_EQ(error, "") << c.server;
    EXPECT_EQ(session.ConnectionMode(), c.mode) << c.server;
    EXPECT_EQ(session.ClientCompression(), c.client) << c.server;
    EXPECT_EQ(session.ServerCompression(), c.serverComp) << c.server;
    EXPECT_EQ(session.Interactive(), c.interactive) << c.server;
  }
}

// The files and the parts of a file an update keeps in flight: the defaults
// when absent, the value when given, and a value out of range fails the
// set-up with a message that names the setting and the value.
TEST(SessionInit, FilesAndPartsInFlightComeFromTheSettings) {
  struct {
    const char* lines;
    const char* error;  // part of the message; "" when Init succeeds
    int files, parts;
  } cases[] = {
      {"", "", DefaultFilesInFlight, DefaultPartsInFlight},
      {"FilesInFlight=3\nPartsInFlight=1", "", 3, 1},
      {"PartsInFlight=64", "", DefaultFilesInFlight, 64},
      {"PartsInFlight=0", "PartsInFlight", 0, 0},
      {"PartsInFlight=65", "65", 0, 0},
      {"PartsInFlight=many", "many", 0, 0},
      {"FilesInFlight=17", "FilesInFlight", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    platform::TMemIniFile ini;
    ini.SetText(std::string("[SERVER]\nServerMode=HTTP\n") + c.lines +
                "\n[HTTP]\nURL=http://127.0.0.1:9/app\n");
    TNServer session;
    const std::string error = ErrorOf([&] { session.Init(&ini); });
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_FALSE(session.Initialized());
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(session.FilesInFlight(), c.files);
    EXPECT_EQ(session.PartsInFlight(), c.parts);
  }
}

// The digests are MD5 of the password's bytes in the named code page, worked
// out apart: printf %s 'Пароль1' | iconv -t cp1251 | md5sum
TEST(SessionTexts, PasswordFormIsTheDigestOfTheWorkstationsBytes) {
  struct {
    const char* codePageSetting;  // "": the workstations' default
    const char* password;
    const char* form;
  } cases[] = {
      {"", "", "ver3:D41D8CD98F00B204E9800998ECF8427E"},
      {"", "secret", "ver3:5EBE2294ECD0E0F08EAB7690D2A6EE69"},
      {"", "Пароль1", "ver3:36C0A954EF35CE99ECC3626A739157EE"},
      {"1251", "Пароль1", "ver3:36C0A954EF35CE99ECC3626A739157EE"},
      {"866", "Пароль1", "ver3:74E62D2E6A6C7174BF162583B5174217"},
  };
  for (const auto& c : cases) {
    testing_support::TEnvGuard env;
    if (*c.codePageSetting)
      env.Set(platform::kAnsiCodePageVariable, c.codePageSetting);
    else
      env.Unset(platform::kAnsiCodePageVariable);
    // A single-byte locale would be the default code page itself.
    const std::string locale = platform::LocaleCodePage();
    if (*c.codePageSetting || locale == "UTF-8" || locale == "ANSI_X3.4-1968") {
      EXPECT_EQ(PasswordDigest(c.password), c.form) << c.password << " " << c.codePageSetting;
    }
  }
}

TEST(SessionTexts, WorkDateIsTheDateAndTheTimeOfDayThatItHas) {
  struct {
    platform::TDateTime value;
    const char* text;
  } cases[] = {
      {platform::EncodeDate(2024, 3, 1), "2024-03-01"},
      {platform::EncodeDate(2024, 3, 1) + platform::EncodeTime(9, 5, 7, 12),
       "2024-03-01T09:05:07.012"},
      // No date part: the time alone, without "T".
      {platform::EncodeTime(9, 5, 7, 12), "09:05:07.012"},
      {platform::EncodeTime(0, 0, 0, 1), "00:00:00.001"},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CurDateText(c.value), c.text) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Transports, SessionTest, ::testing::ValuesIn(kTransportModes),
                         [](const auto& AInfo) { return AInfo.param; });

TEST_P(SessionTest, PasswordLoginOpensASessionThatLaterTasksMayName) {
  Init();
  EXPECT_EQ(FSession.ConnectionMode(), GetParam());
  FSession.Open("ivanov", "secret", 7, platform::EncodeDate(2024, 3, 1));
  EXPECT_TRUE(FSession.Active());
  EXPECT_NE(FSession.SessionID(), 0);
  EXPECT_EQ(FSession.UserName(), "ivanov");
  EXPECT_EQ(FSession.Budget_ID(), 7);
  const auto log = FWorld.Server->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].at("action"), "check_sessions_count");
  EXPECT_EQ(log[1].at("action"), "login");
  // The password travels only in its digest form, and never reaches the boot log.
  auto transport = NewServerConnection(GetParam(), FWorld.ClientIni().get());
  transport->Connect("ivanov", false);
  transport->SetSessionID(FSession.SessionID());
  const std::string task = R"(<CLIENTUPDATE action="get_resource_description"/>)";
  EXPECT_EQ(transport->ProcessJob(task, false).rfind("<CLIENTUPDATE", 0), 0u);
  EXPECT_EQ(BootLogText().find("secret"), std::string::npos);
  EXPECT_EQ(BootLogText().find("5EBE2294"), std::string::npos);

  EXPECT_EQ(ErrorOf([&] { FSession.Open("ivanov", "secret", 7, 0); }),
            "Server connection already active");
  EXPECT_TRUE(FSession.Active());

  const int64_t closed = FSession.SessionID();
  FSession.Close(true);
  EXPECT_FALSE(FSession.Active());
  EXPECT_EQ(Actions().back(), "logout");
  transport->SetSessionID(closed);
  EXPECT_EQ(transport->ProcessJob(task, false).rfind("error:", 0), 0u);  // closed: refused
}

// A password in Russian letters gives the digest a workstation sends, so the
// same user logs in from either; its UTF-8 bytes would give another one.
TEST_P(SessionTest, PasswordInRussianLettersLogsIn) {
  testing_support::TEnvGuard env;
  env.Unset(platform::kAnsiCodePageVariable);
  Init();
  FSession.Open("kuznetsov", "Пароль1", 0, platform::EncodeDate(2024, 3, 1));
  EXPECT_TRUE(FSession.Active());
  FSession.Close(true);
  // Another code page named by the setting gives another digest.
  env.Set(platform::kAnsiCodePageVariable, "866");
  EXPECT_THROW(FSession.Open("kuznetsov", "Пароль1", 0, 0), ENError);
  EXPECT_FALSE(FSession.Active());
}

// The server's messages reach the user whole, however the server marks them up.
TEST_P(SessionTest, WarningsAndHintsOfAReplyAreShownWhole) {
  FWorld.Settings(std::string(kSettings) +
                  "[replies]\nactions=get_resource_description\n"
                  "warnings=Лимит ]]> превышен|Счёт закрыт\nhints=Обновите <клиент>\n");
  Init();
  FSession.Open("ivanov", "secret", 0, 0);
  auto task = GetNServerTaskIntf(&FSession, 1, "CLIENTUPDATE", "get_resource_description");
  const TXMLNode document = ProcessTaskResult(task->Exec());
  EXPECT_FALSE(FindChildElement(DocumentRoot(document), "WARNINGS"));
  const auto shown = FPresenter->Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Text, "1. Лимит ]]> превышен\r\n2. Счёт закрыт\r\n");
  EXPECT_EQ(shown[1].Text, "Обновите <клиент>\r\n");
}

TEST_P(SessionTest, RefusedLoginLeavesTheSessionInitialized) {
  Init();
  try {
    FSession.Open("ivanov", "wrong", 0, 0);
    ADD_FAILURE();
  } catch (const ENError& e) {
    EXPECT_EQ(e.GetMsg(), "Неверное имя пользователя или пароль");
  }
  EXPECT_TRUE(FSession.Initialized());
  EXPECT_FALSE(FSession.Active());
  EXPECT_EQ(FSession.SessionID(), 0);
  // The same transport connects again for the next login.
  FSession.Open("ivanov", "secret", 0, 0);
  EXPECT_TRUE(FSession.Active());
  EXPECT_EQ(Actions(), (std::vector<std::string>{"check_sessions_count", "login",
                                                 "check_sessions_count", "login"}));
}

TEST_P(SessionTest, OpenSessionOfTheUserIsRefusedOrReplacedAsTheServerAndUserSay) {
  Init();
  // petrov's open session may not be replaced.
  try {
    FSession.Open("petrov", "secret", 0, 0);
    ADD_FAILURE();
  } catch (const ENError& e) {
    EXPECT_EQ(e.GetMsg(),
              "Для пользователя с логином 'petrov' уже существует открытая сессия. Вход в систему "
              "невозможен.");
  }
  // ivanov's may: the user is asked; No is a silent abort, Yes replaces it.
  TNServer other;
  other.Init(FWorld.ClientIni().get());
  other.Open("ivanov", "secret", 0, 0);
  FPresenter->QueueAnswer(platform::IDNO);
  EXPECT_THROW(FSession.Open("ivanov", "secret", 0, 0), platform::EAbort);
  EXPECT_FALSE(FSession.Active());
  ASSERT_EQ(FPresenter->Shown().size(), 1u);  // the question, and no message after it
  EXPECT_EQ(FPresenter->Shown()[0].Text,
            "Для пользователя с логином 'ivanov' уже существует открытая сессия, которая будет "
            "закрыта в случае создания новой. Продолжить с закрытием старой сессии?");
  EXPECT_EQ(FPresenter->Shown()[0].Flags & platform::MB_TYPEMASK, platform::MB_YESNO);
  FPresenter->QueueAnswer(platform::IDYES);
  FSession.Open("ivanov", "secret", 0, 0);
  EXPECT_TRUE(FSession.Active());

  // The replaced session is gone on the server: its quiet logout fails, is
  // written to the boot log, and the session is closed locally all the same.
  other.Close(false);
  EXPECT_FALSE(other.Active());
  EXPECT_NE(BootLogText().find("NServer logout error: Сессия не найдена"), std::string::npos);
}

// A server that stops answering (a run that failed against an overloaded
// one, say) is not waited for at the end of the session: the logout gives
// up within seconds, says so in the boot log, and the session is closed.
TEST_P(SessionTest, LogoutFromAServerThatNoLongerAnswersEndsWithinSeconds) {
  Init();
  FSession.OpenNoBody();
  FWorld.Server->Pause();
  struct TThaw {
    const testing_support::TAppServerProcess& Server;
    ~TThaw() { Server.Resume(); }
  } thaw{*FWorld.Server};
  const auto start = std::chrono::steady_clock::now();
  FSession.Close(false);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(seconds.count(), 10) << "the default stall time-out is 60 s";
  EXPECT_GE(seconds.count(), kLogoutSeconds - 0.5);
  EXPECT_FALSE(FSession.Active());
  EXPECT_NE(BootLogText().find("NServer logout error: "), std::string::npos);
}

TEST_P(SessionTest, AnonymousSessionIsKeptOrTakesThePlaceOfAnother) {
  Init();
  FSession.OpenNoBody();
  const int64_t anonymous = FSession.SessionID();
  EXPECT_EQ(FSession.UserName(), "nobody");
  FSession.OpenNoBody();
  EXPECT_EQ(FSession.SessionID(), anonymous);
  FSession.Close(false);
  FSession.Open("NOBODY", "", 0, 0);
  const size_t before = Actions().size();
  FSession.OpenNoBody();  // user name in capitals: kept
  EXPECT_EQ(Actions().size(), before);
  FSession.Close(false);
  FSession.Open("ivanov", "secret", 0, 0);
  FSession.OpenNoBody();
  const auto actions = Actions();
  ASSERT_GE(actions.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(actions.end() - 3, actions.end()),
            (std::vector<std::string>{"logout", "check_sessions_count", "login"}));
  EXPECT_EQ(FSession.UserName(), "nobody");
}

TEST_P(SessionTest, CertificateLoginTakesTheUserNameFromTheServer) {
  Init();
  FSession.OpenCert("", "phrase", "signed", "0A1B", "77", "FP", "MIIB", 3, 0);
  EXPECT_TRUE(FSession.Active());
  EXPECT_EQ(FSession.UserName(), "sidorov");
  EXPECT_EQ(Actions(),
            (std::vector<std::string>{"verify_cert", "check_sessions_count", "crtlogin"}));
  FSession.Close(false);
  EXPECT_THROW(FSession.OpenCert("", "phrase", "signed", "FFFF", "77", "FP", "MIIB", 3, 0),
               ENError);
  EXPECT_FALSE(FSession.Active());
}

TEST_P(SessionTest, WithoutTransportOpenUsesTheClientParameterList) {
  testing_support::TRestore<std::string> savedName(ClientIdentity.IniFileName);
  ClientIdentity.IniFileName = (FSandbox.Root / "Vsk2Clnt.ini").string();
  std::ofstream(ClientIdentity.IniFileName) << FWorld.ClientIniText();
  FSession.OpenNoBody();
  EXPECT_TRUE(FSession.Active());
  EXPECT_EQ(FSession.ConnectionMode(), GetParam());
}

TEST(ResultMessages, WarningsAndHintsAreCollectedOnceAndRemoved) {
  struct {
    const char* reply;
    const char* warnings;
    const char* hints;
    const char* cleaned;
  } cases[] = {
      {"", "", "", ""},
      {R"(<TASK><R completed="true"><WARNINGS><W>Проверьте дату</W></WARNINGS></R>)"
       R"(<R completed="true"><warnings><W>Проверьте дату</W></warnings></R></TASK>)",
       "Проверьте дату\r\n", "", R"(<TASK><R completed="true"/><R completed="true"/></TASK>)"},
      {R"(<RESULT a="1"><WARNINGS><W>one</W><W>two</W><W>one</W></WARNINGS>)"
       R"(<Hints><H><![CDATA[hint]]></H></Hints><FILE/></RESULT>)",
       "1. one\r\n2. two\r\n", "hint\r\n", R"(<RESULT a="1"><FILE/></RESULT>)"},
      // Text of the list's own, plain or with markup inside, is one message.
      {R"(<R><WARNINGS>Срок сдачи истёк</WARNINGS><HINTS>Сдайте <B>отчёт</B> &amp; )"
       R"(<![CDATA[<баланс>]]> сегодня</HINTS></R>)",
       "Срок сдачи истёк\r\n", "Сдайте отчёт & <баланс> сегодня\r\n", "<R/>"},
      // Every text inside a child, at any depth and in several CDATA sections.
      {R"(<R><WARNINGS><W>Счёт <B>40702<I>810</I></B> закрыт</W>)"
       R"(<W><![CDATA[a]]]]><![CDATA[>b]]></W><W><!-- --></W></WARNINGS></R>)",
       "1. Счёт 40702810 закрыт\r\n2. a]]>b\r\n", "", "<R/>"},
      // The blanks that lay the list out are no message.
      {"<R><WARNINGS>\n  <W>\n    one\n  </W>\n  <W>two</W>\n</WARNINGS></R>",
       "1. one\r\n2. two\r\n", "", "<R/>"},
  };
  for (const auto& c : cases) {
    std::string warnings, hints;
    const TXMLNode document = ExtractResultMessages(c.reply, warnings, hints);
    EXPECT_EQ(warnings, c.warnings) << c.reply;
    EXPECT_EQ(hints, c.hints) << c.reply;
    std::string cleaned = NodeXML(document);
    EXPECT_EQ(cleaned, c.cleaned) << c.reply;
  }
}

// A hostile reply's list nests 300,000 levels deep: taking it out of the
// reply does not recurse once per level.
TEST(ResultMessages, AListNestedHundredsOfThousandsDeepIsRemoved) {
  std::string deep;
  for (int i = 0; i < 300000; ++i) deep += "<W>";
  deep += "text";
  for (int i = 0; i < 300000; ++i) deep += "</W>";
  std::string warnings, hints;
  const TXMLNode document = ExtractResultMessages(
      "<R><WARNINGS>" + deep + "</WARNINGS><HINTS><H>" + deep + "</H></HINTS><FILE/></R>", warnings,
      hints);
  EXPECT_EQ(NodeXML(document), "<R><FILE/></R>");
}

TEST(ResultMessages, ShownAsAWarningThenAnInformation) {
  auto presenter = std::make_shared<platform::TScriptedPresenter>();
  platform::SetPresenter(presenter);
  const std::string text =
      ProcessTaskResultXML(R"(<R><WARNINGS><W>w</W></WARNINGS><HINTS><H>h</H></HINTS></R>)");
  platform::SetPresenter(nullptr);
  EXPECT_EQ(text, "<R/>");
  const auto shown = presenter->Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Text, "w\r\n");
  EXPECT_EQ(shown[0].Flags, platform::MB_OK | platform::MB_ICONWARNING);
  EXPECT_EQ(shown[1].Text, "h\r\n");
  EXPECT_EQ(shown[1].Flags, platform::MB_OK | platform::MB_ICONINFORMATION);
}

TEST(ErrorText, ProgramErrorsShowTheirMessage) {
  EXPECT_EQ(GetErrorText(ENError("Источник", "Сообщение", "", 5)), "Сообщение");
  EXPECT_EQ(GetErrorText(platform::Exception("plain")), "plain");
  EXPECT_EQ(GetErrorText(std::runtime_error("std")), "std");
}

}  // namespace
