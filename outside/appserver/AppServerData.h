// The data providers of the reference application server: each provider is
// one data file "<data folder>/<NAME>.txt" (the name in any letter case), so
// adding a provider is adding a file. See README.md for the file format.
// Answers the metadata request and DATASETFETCH "fetch" pages.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "outside/appserver/AppServerConfig.h"

// The provider's description: <METADATA provider=".."> with the children
// FIELDS, HEADER and PARAMS, one FIELD (type, name, len, scale) each; all
// three empty for an unknown provider. Never fails.
std::string ProviderMetadata(const TAppConfig& AConfig, const std::string& AProvider);

// The reply to a DATASETFETCH task: counts, data version and finished flag
// as root attributes, HEADER, DELETED and RESULT as CDATA blocks. An
// "error:" reply for an unknown provider or action or a bad request. Never
// fails.
std::string ProviderFetch(const TAppConfig& AConfig, const pugi::xml_node& ARoot);

// The tab-separated items of a data file's line, each with "\n", "\t" and
// "\\" read as a line feed, a tab and a backslash.
std::vector<std::string> SplitDataItems(const std::string& ALine);
