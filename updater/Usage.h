// The program's help text: its switches, the files it reads and writes and
// the environment variables it heeds.
#pragma once

#include <string>
#include <vector>

// True when the arguments ask for the help text: "--help", "-h" or "/?".
bool IsHelpRequest(const std::vector<std::string>& args);

// The help text in Russian, in the usual shape of a program's help (usage
// line, description, switches, files, environment), several lines ending
// with a line feed.
std::string UsageText();
