// The update service of the reference application server (CLIENTUPDATE):
// the update parameters it hands out, the comparison of a client's file list
// with its reference installation, and the files of that installation in
// parts. Faults that the settings name for a file are built into the replies.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <string>

#include "outside/appserver/AppServerConfig.h"
#include "outside/appserver/AppServerReply.h"

class TAppUpdate {
 public:
  // The reply to a CLIENTUPDATE task. AZip: in, the task allows a packed
  // reply; out, the reply is to be packed. Never fails: a bad request gets
  // an "error:" reply. Thread-safe.
  TAppReply Handle(const pugi::xml_node& ARoot, const TAppConfig& AConfig, bool& AZip);

 private:
  std::string ResourceDescription(const TAppConfig& AConfig);
  // The comparison's reply; ABomb is set when it announces a file with the
  // fault bomb_compare.
  std::string CompareFiles(const pugi::xml_node& ARoot, const TAppConfig& AConfig, bool& ABomb);
  TAppReply FilePart(const pugi::xml_node& ARoot, const TAppConfig& AConfig);
  // The file's CRC-32, computed once per size and modification time.
  uint32_t FileCRC(const std::string& APath);

  struct TCrcEntry {
    int64_t Size = -1;
    int64_t MTimeNs = 0;
    uint32_t Crc = 0;
  };
  std::mutex FLock;
  std::map<std::string, TCrcEntry> FCrcCache;
};

// The WARNINGS and HINTS children the settings give replies to the action;
// "" when none.
std::string ReplyMessages(const TAppConfig& AConfig, const std::string& AAction);
