// Case-insensitive text for names: file names, registry keys and value names
// compare without regard to the case of Latin and Cyrillic letters, and file
// names match wildcard masks with "*" and "?".
#pragma once
#include <string>
#include <string_view>

namespace platform {

// The text with Latin and Cyrillic capitals turned into small letters; other
// bytes (invalid UTF-8 included) are kept as they are. Never fails.
std::string FoldCase(std::string_view text);

// True when the two texts are equal after FoldCase.
bool SameText(std::string_view a, std::string_view b);

// Orders texts by their folded bytes: <0, 0 or >0 like strcmp.
int CompareText(std::string_view a, std::string_view b);

// True when the name matches the mask: "*" any run of characters (also none),
// "?" exactly one character, everything else itself without regard to case.
// "." and ".." never match, nor does an empty name. Never fails.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace platform
