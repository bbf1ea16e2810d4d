// Small text helpers shared by the program's units. Texts are UTF-8; a
// "blank" is any character up to and including the space (control
// characters and spaces), as the program's trimming has always treated it.
#pragma once

#include <string>
#include <vector>

// Appends addition to text in place.
void AppendText(std::string& text, const std::string& addition);

// Appends addition to text with separator between; nothing when addition is
// empty, and no separator when text is empty.
void AppendWithSeparator(std::string& text, const std::string& addition,
                         const std::string& separator);

// Splits text at the first separator: left the part before it, right the
// part after it, both trimmed of blanks. Without the separator left is the
// whole text, untouched, and right is empty. (The right part comes before the
// separator among the arguments, as the system's interface has it.)
void SplitAtChar(const std::string& text, std::string& right, char separator, std::string& left);

// The text with the blanks at both ends removed.
std::string Trim(const std::string& text);

// The text with every letter in upper case by the Unicode rules (Latin,
// Cyrillic, ...): a name the system keeps in capitals. Bytes that are no
// valid UTF-8 may be replaced.
std::string UpperCase(const std::string& text);

// The text with a-z in upper case and every other byte as it is: an ASCII
// name in capitals.
std::string UpperCaseAscii(std::string text);

// The text cut to its first 100 characters (a multi-byte character is never
// split).
std::string ShortenText(const std::string& text);

// Turns every line feed not preceded by a carriage return into carriage
// return plus line feed; a text without line feeds is returned as it is.
std::string NormalizeLineBreaks(const std::string& text);

// Appends "\" to a text that is not empty and does not end with one.
std::string AddTrailingBackslash(const std::string& text);

// The entries of a list separated by ";" or blanks, in order; an entry in
// double quotes keeps its blanks and ";", and "" inside the quotes is one
// quote. Empty entries are left out.
std::vector<std::string> SplitPathList(const std::string& text);
