// Clipboard texts of the program (put there by the window factory's
// SetClipboardText). A text goes on the clipboard in UTF-8 and,
// when the locale's code page is another one (a Russian single-byte locale),
// also in that code page under a MIME type naming the character set, so that
// programs reading the clipboard in the locale's code page paste it correctly.
// The Windows locale marker of the clipboard has no counterpart here: X11 and
// Wayland clipboards name the character set in the MIME type instead.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The MIME types and bytes offered for a text, UTF-8 first; a second entry
// "text/plain;charset=<codePage>" when codePage is not UTF-8.
std::vector<std::pair<std::string, std::string>> ClipboardFormats(const std::string& text,
                                                                  const std::string& codePage);
