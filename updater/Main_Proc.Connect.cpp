/*
 * Opens the session first, because the update parameters are loaded through it.
 */
#include "updater/Main_Proc.Connect.h"

#include "session/NServerMain.h"
#include "update/ClientUpdateClasses.Engine.h"

void ConnectAndLoadParams(TNServer& ASession) {
  ASession.OpenNoBody();
  TUpdateEngine::LoadParamsFromServer(ASession);
}
