/*
 * Opens the session, then loads the parameters through it; a failed opening skips the load.
 */
#include "updater/Main_Proc.Connect.h"

#include "session/NServerMain.h"
#include "update/ClientUpdateClasses.ServerParams.h"

void ConnectAndLoadParams(TNServer& ASession) {
  ASession.OpenNoBody();
  LoadParamsFromServer(ASession);
}
