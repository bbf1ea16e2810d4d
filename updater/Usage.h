// The program's help text: its switches, the files it reads and writes and
// the environment variables it heeds.
#pragma once

#include <string>
#include <vector>

// True when the arguments ask for the help text: "--help" or "/?".
bool IsHelpRequest(const std::vector<std::string>& args);

// The help text, several lines ending with a line feed.
std::string UsageText();
