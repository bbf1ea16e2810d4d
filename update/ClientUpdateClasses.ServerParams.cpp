#include "update/ClientUpdateClasses.ServerParams.h"

#include "common/BootLog.h"
#include "common/NXMLUtils.h"
#include "contract/AppServerContract.h"
#include "platform/IniFile.h"
#include "session/NServerMain.Replies.h"
#include "session/NServerMain.h"
#include "tasks/NServerExec.h"
#include "update/Updater_Params.h"

namespace AC = AppServerContract;

void LoadParamsFromServer(TNServer& AServer) {
  auto task =
      GetNServerTaskIntf(&AServer, 1, AC::kClientUpdateRoot, AC::kGetResourceDescriptionAction);
  const TXMLNode root = LoadXMLRoot(ProcessTaskResultXML(task->Exec()));
  TUpdaterParams& params = TUpdaterParams::Instance();
  // The settings the server hands out reach the store in one commit.
  params.WriteTogether([&] {
    std::string value;
    if (GetAttrNotEmpty(root, "client_resource_description", value))
      params.ResData = DecodeLineBreakRefs(value, true);
    if (GetAttrNotEmpty(root, "client_update_type_default", value)) {
      params.SetServerUpdateKind(platform::StrToInt(value));
      params.isTakedServer = true;
    }
    if (GetAttrNotEmpty(root, "client_share_folder", value)) params.SetPath(value);
    if (GetAttrNotEmpty(root, "client_pathes_list", value)) params.SetExPathes(value);
    if (GetAttrNotEmpty(root, "update_server_ini", value)) params.ConnectionIni = value;
    if (GetAttrNotEmpty(root, "client_updater_params", value)) {
      std::string ini;
      if (GetAttrNotEmpty(LoadXMLRoot(value), "ini", ini)) params.ConnectionIni = ini;
    }
  });
}

bool GetUpdateServerConnection(std::unique_ptr<TNServer>& Server) {
  const TUpdaterParams& params = TUpdaterParams::Instance();
  if (params.ConnectionIni.empty()) return false;
  BootLog("Switching to update server..");
  Server.reset();
  auto server = std::make_unique<TNServer>();
  {
    const std::unique_ptr<platform::TMemIniFile> ini = params.CreateConnectionIniFile();
    server->Init(ini.get());
  }
  BootLog("Open connection...");
  server->OpenNoBody();
  // A failure above frees the half-built session with the unique_ptr.
  Server = std::move(server);
  return true;
}
