// Conversion between the program's UTF-8 text and the system's ANSI code page:
// the code page of the user's locale (nl_langinfo(CODESET) after setlocale).
#pragma once

#include <string>

namespace platform {

// The name of the locale's character set, for example "UTF-8" or "CP1251".
std::string SystemAnsiCodePage();

// Converts UTF-8 text to the given character set. Characters the target cannot
// hold become '?', and so do bytes that are not valid UTF-8. Never fails:
// when the character set is unknown to iconv the text is returned unchanged.
std::string Utf8ToCodePage(const std::string& text, const std::string& codePage);

// Converts text in the given character set to UTF-8; undecodable bytes become '?'.
std::string CodePageToUtf8(const std::string& text, const std::string& codePage);

// Appends the UTF-8 form of a code point (up to U+10FFFF) to the text.
void AppendUtf8(std::string& text, char32_t codePoint);

// The two above with the system's ANSI code page.
std::string Utf8ToAnsi(const std::string& text);
std::string AnsiToUtf8(const std::string& text);

// Decodes bytes of text (a file, a reply body) to UTF-8: a byte-order mark
// selects UTF-8 or UTF-16 (little or big endian) and is dropped; without one
// the system ANSI code page applies.
std::string DecodeText(const std::string& bytes);

}  // namespace platform
