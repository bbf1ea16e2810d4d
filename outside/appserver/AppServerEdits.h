// Changes to the data files of the reference application server's providers
// (AppServerData.h describes the files): the numbering of exported register
// files ("EXCHFILENUM" "set_new_file_num") and the generic "insert",
// "update" and "delete" of a record, addressed by the task's root element
// (the provider's name) and keyed by the provider's "key" fields ("ID"
// when the file names none). A file is rewritten whole (a new file renamed
// over the old one), one change at a time.
#pragma once

#include <pugixml.hpp>
#include <string>

#include "outside/appserver/AppServerConfig.h"
#include "outside/appserver/AppServerReply.h"

// True when the task is one of the changes above.
bool IsDataEdit(const pugi::xml_node& ARoot);

// Applies the change and answers it: the root element with "result" "ok",
// or an "error:" reply (unknown provider or record, a key that exists, a
// missing value). The log items name the action and, for set_new_file_num,
// FILE_DATE, NUMTYPE and FILE_NUM as received, for the other changes of a
// known provider its key fields as received. Thread-safe.
TAppReply ApplyDataEdit(const TAppConfig& AConfig, const pugi::xml_node& ARoot);
