// Conversion between the program's UTF-8 text and the character sets it meets:
// the locale's own (local text: the boot log) and the system ANSI code page,
// the single-byte code page a Windows workstation of the same users has (what
// peers rely on: the password digest, files without a byte-order mark).
#pragma once

#include <string>

namespace platform {

// The environment variable that names the system ANSI code page: a character
// set iconv knows ("CP1252", "KOI8-R") or a Windows code page number ("1252").
inline constexpr char kAnsiCodePageVariable[] = "CLIENTUPDATER_ANSI_CODEPAGE";

// The code page of the workstations when nothing else names one.
inline constexpr char kDefaultAnsiCodePage[] = "CP1251";

// The name of the locale's character set, for example "UTF-8" or "CP1251".
std::string LocaleCodePage();

// The system ANSI code page: the one kAnsiCodePageVariable names when it is
// set; else the locale's character set when that is a single-byte one other
// than plain ASCII; else (a UTF-8 locale: no Windows system has such an ANSI
// code page) kDefaultAnsiCodePage. A number n in the variable stands for
// "CPn"; the name is returned whether iconv knows it or not.
std::string SystemAnsiCodePage();

// Converts UTF-8 text to the given character set. Characters the target cannot
// hold become '?', and so do bytes that are not valid UTF-8. Never fails:
// when the character set is unknown to iconv the text is returned unchanged.
std::string Utf8ToCodePage(const std::string& text, const std::string& codePage);

// Converts text in the given character set to UTF-8; undecodable bytes become '?'.
std::string CodePageToUtf8(const std::string& text, const std::string& codePage);

// Appends the UTF-8 form of a code point (up to U+10FFFF) to the text.
void AppendUtf8(std::string& text, char32_t codePoint);

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool IsUtf8(const std::string& text);

// Utf8ToCodePage and CodePageToUtf8 with the system ANSI code page; fail
// (Exception, naming kAnsiCodePageVariable) when iconv does not know it.
std::string Utf8ToAnsi(const std::string& text);
std::string AnsiToUtf8(const std::string& text);

// Utf8ToCodePage with the locale's character set: text for local readers.
std::string Utf8ToLocale(const std::string& text);

// Decodes bytes of text (a file, a reply body) to UTF-8: a byte-order mark
// selects UTF-8 or UTF-16 (little or big endian) and is dropped. Without one
// the locale's character set applies when it is a single-byte one; in a UTF-8
// (or plain ASCII) locale bytes that are well-formed UTF-8 stay as they are,
// and others (a file written on a workstation) are read in the system ANSI
// code page. Fails as AnsiToUtf8.
std::string DecodeText(const std::string& bytes);

}  // namespace platform
