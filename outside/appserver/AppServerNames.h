// Names as the workstations compare them: file names, logins, settings keys
// and resource names match without regard to the case of Latin and Cyrillic
// letters, and the PATH masks of a resource hold "*" (any run of characters)
// and "?" (one character). Text is UTF-8; a byte that is no UTF-8 stands for
// itself.
#pragma once

#include <string>
#include <string_view>

// The text with Latin and Cyrillic capitals turned into small letters.
// Never fails.
std::string FoldName(std::string_view AText);

// True when the two texts are equal after FoldName.
bool SameName(std::string_view A, std::string_view B);

// True when the name matches the mask ("*", "?", every other character
// itself without regard to case). An empty name, "." and ".." never match.
// Never fails.
bool MatchesMask(std::string_view AName, std::string_view AMask);

// A file name of the wire folded for comparisons: "/" turned into "\",
// leading separators removed, then FoldName.
std::string FoldedWireName(const std::string& AName);
