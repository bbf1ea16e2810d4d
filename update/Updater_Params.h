// TUpdaterParams: the updater's lasting settings (update kind, share paths)
// in the registry key "Updater" below the program's registry root, and the
// settings the server hands over for one run (resource list, connection
// settings text, the server's update kind). One instance per program.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "common/XMLUtils.h"
#include "platform/IniFile.h"
#include "update/RegParams.h"

// The resource list used until the server sends one (one line of XML); the
// main client's file name enters it in upper case.
std::string DefaultResourceList();

// The update kinds, the values of _UpdateKind, ServerUpdateKind and
// UpdateKind (the registry and "/UPDATEKIND" hold them as numbers).
enum TUpdateKind : int {
  ukNone = 0,           // none chosen
  ukShare = 1,          // the shared folder (Path)
  ukServer = 2,         // the application server, over CORBA or HTTP
  ukServerDecides = 3,  // as the server decides (the default)
  ukPathList = 4        // the first reachable folder of a list (ExPathes)
};

class TUpdaterParams : public TParams {
 public:
  // Section "Updater", ResData = the default resource list, not taken from
  // the server. Does not load; Init does.
  TUpdaterParams();

  // Creates the program-wide instance (replacing any) and loads it; fails
  // as Load does. Call once the registry root is final.
  static void Init();
  // The program-wide instance; fails with platform::Exception before Init.
  static TUpdaterParams& Instance();
  // Frees the program-wide instance (nothing when there is none).
  static void Free();

  // Registry-backed settings; setters write through when the value changes.
  // _UpdateKind is the kind stored for the workstation (TUpdateKind, may be
  // ukServerDecides); the kind a run acts on is UpdateKind.
  int _UpdateKind() const {  // NOLINT(bugprone-reserved-identifier): the system's name
    return GetValue("UpdateKind").ToInt();
  }
  void SetStoredUpdateKind(int value) { SetValue("UpdateKind", value); }
  int ServerUpdateKind() const { return GetValue("ServerUpdateKind").ToInt(); }
  void SetServerUpdateKind(int value) { SetValue("ServerUpdateKind", value); }
  int CheckUpdate() const { return GetValue("CheckUpdate").ToInt(); }
  void SetCheckUpdate(int value) { SetValue("CheckUpdate", value); }
  std::string Path() const { return GetValue("Path").ToString(); }
  void SetPath(const std::string& value) { SetValue("Path", value); }
  std::string ExPathes() const { return GetValue("ExPathes").ToString(); }
  void SetExPathes(const std::string& value) { SetValue("ExPathes", value); }

  // Memory-only settings of this run.
  std::string ResData;         // resource list XML text
  std::string ConnectionIni;   // connection settings in ini form from the server
  bool isTakedServer = false;  // the server has announced its update kind

  // The effective kind: ServerUpdateKind when the server has announced one
  // and the stored kind is ukServerDecides, else the stored kind.
  int UpdateKind() const;
  // The parsed resource list's root element, parsed anew at each call; fails
  // with the XML error of LoadXMLRoot.
  void GetResData(TXMLNode& Data) const;
  // ResourceNames (ClientUpdateClasses.Engine.h): the NAME of each resource
  // of AData, with ARequiredOnly only the required ones.
  static std::vector<std::string> GetResNames(const TXMLNode& AData, bool ARequiredOnly);
  // The connection settings file (IniFileName) in memory with every key of
  // ConnectionIni written over it; nothing is saved. The caller owns it.
  std::unique_ptr<platform::TMemIniFile> CreateConnectionIniFile() const;

 protected:
  void SetDefaults() override;
};

// The connection settings file: the "/INI" value of the command line when
// given, else IniFileName of the client identity in the updater's folder.
std::string ConnectionIniFileName();
