// The update parameters the application server hands out, and the session
// to the update server they may name, over each transport of the session.
#include <gtest/gtest.h>

#include "ServerWorld.h"
#include "platform/Exceptions.h"
#include "support/StoreFileWatch.h"
#include "update/ClientUpdateClasses.ServerParams.h"

namespace {

using namespace update_test;

class ServerParamsTest : public TransportWorld {
 protected:
  std::string BootLogText() { return testing_support::ReadFile(BootLogFileName()); }
};

INSTANTIATE_TEST_SUITE_P(Transports, ServerParamsTest,
                         ::testing::ValuesIn(testing_support::kTransportModes),
                         [](const auto& AInfo) { return AInfo.param; });

TEST_P(ServerParamsTest, AttributesOfTheReplyFillTheParameters) {
  Put("server/list.xml", "<RESOURCELIST>\r\n<RESOURCE/>\r\n</RESOURCELIST>");
  Put("server/update.ini", "[HTTP]\r\nURL=http://127.0.0.1:1/app\r\n");
  World->Settings(
      "[update]\nclient_resource_description=@list.xml\nclient_update_type_default=2\n"
      "client_share_folder=/mnt/share\nclient_pathes_list=/mnt/a;/mnt/b\n"
      "update_server_ini=@update.ini\n"
      "client_updater_params=<PARAMS ini=\"[HTTP]&#13;&#10;URL=http://127.0.0.1:2/app\"/>\n");
  TUpdaterParams& params = TUpdaterParams::Instance();
  params.SetStoredUpdateKind(3);
  LoadParamsFromServer(*MainServer);
  EXPECT_EQ(params.ResData, "<RESOURCELIST>\r\n<RESOURCE/>\r\n</RESOURCELIST>");
  EXPECT_TRUE(params.isTakedServer);
  EXPECT_EQ(params.ServerUpdateKind(), 2);
  EXPECT_EQ(params.UpdateKind(), 2);  // kind 3 follows the server
  EXPECT_EQ(params.Path(), "/mnt/share");
  EXPECT_EQ(params.ExPathes(), "/mnt/a;/mnt/b");
  EXPECT_EQ(params.ConnectionIni, "[HTTP]\r\nURL=http://127.0.0.1:2/app");  // "ini" wins
  TUpdaterParams::Free();
  TUpdaterParams::Init();  // written through to the registry
  EXPECT_EQ(TUpdaterParams::Instance().ServerUpdateKind(), 2);
  EXPECT_EQ(TUpdaterParams::Instance().Path(), "/mnt/share");
}

TEST_P(ServerParamsTest, AReplyWithoutAttributesChangesNothingAndABadKindFails) {
  World->Settings("[update]\nclient_share_folder=\n");
  TUpdaterParams& params = TUpdaterParams::Instance();
  const std::string resources = params.ResData;
  LoadParamsFromServer(*MainServer);
  EXPECT_EQ(params.ResData, resources);
  EXPECT_FALSE(params.isTakedServer);
  EXPECT_EQ(params.Path(), "");

  World->Settings(
      "[update]\nclient_share_folder=/mnt/later\nclient_resource_description=<LIST/>\n"
      "client_update_type_default=two\n");
  EXPECT_THROW(LoadParamsFromServer(*MainServer), platform::EConvertError);
  EXPECT_EQ(params.ResData, "<LIST/>");  // handled before the failure: kept
  EXPECT_EQ(params.Path(), "");          // handled after it: untouched
}

// The settings the server hands out reach the store in one commit, nothing
// when they hold what the store has; those handled before a failure of the
// reply are committed all the same.
TEST_P(ServerParamsTest, TheServersSettingsReachTheStoreInOneCommit) {
  TUpdaterParams::Free();
  testing_support::TStoreFileWatch watch;
  TUpdaterParams::Init();
  const std::string reply =
      "[update]\nclient_update_type_default=2\nclient_share_folder=/mnt/share\n"
      "client_pathes_list=/mnt/a;/mnt/b\n";
  World->Settings(reply);
  for (const int commits : {1, 0}) {  // the second time nothing has changed
    watch.Reset();
    LoadParamsFromServer(*MainServer);
    EXPECT_EQ(watch.DatabaseFlushes(), commits);
    if (commits == 0) {
      EXPECT_EQ(watch.AllFlushes(), 0);
    }
  }

  World->Settings("[update]\nclient_share_folder=/mnt/later\nclient_updater_params=<PARAMS ini=\n");
  EXPECT_ANY_THROW(LoadParamsFromServer(*MainServer));
  EXPECT_EQ(TUpdaterParams::Instance().Path(), "/mnt/later");
  TUpdaterParams::Init();  // what the store holds
  EXPECT_EQ(TUpdaterParams::Instance().Path(), "/mnt/later");
  EXPECT_EQ(TUpdaterParams::Instance().ServerUpdateKind(), 2);
}

TEST_P(ServerParamsTest, UpdateServerSessionOnlyWhenOneIsNamed) {
  std::unique_ptr<TNServer> server;
  EXPECT_FALSE(GetUpdateServerConnection(server));
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(BootLogText().find("Switching to update server.."), std::string::npos);

  TUpdaterParams::Instance().ConnectionIni = World->ClientIniText();
  ASSERT_TRUE(GetUpdateServerConnection(server));
  EXPECT_TRUE(server->Active());
  EXPECT_EQ(server->ConnectionMode(), GetParam());
  EXPECT_EQ(server->UserName(), "nobody");
  EXPECT_NE(server.get(), MainServer);
  EXPECT_NE(BootLogText().find("Switching to update server.."), std::string::npos);
  EXPECT_NE(BootLogText().find("Open connection..."), std::string::npos);

  // Unreachable: the session's error, and no session.
  TUpdaterParams::Instance().ConnectionIni =
      GetParam() == "HTTP"
          ? "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://127.0.0.1:1/app\r\n"
          : "[SERVER]\r\nServerMode=CORBA\r\n[CORBA]\r\nServer=127.0.0.1:1\r\n";
  EXPECT_ANY_THROW(GetUpdateServerConnection(server));
  EXPECT_EQ(server, nullptr);
}

}  // namespace
