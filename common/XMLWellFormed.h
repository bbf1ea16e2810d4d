// What the DOM parser (pugixml) lets through but a well-formed document never
// holds: text outside the root element, a second root, an attribute named
// twice, a reference to an entity other than the predefined ones (entity
// declarations are refused: the DOM would keep their references unexpanded),
// bytes that are not UTF-8 and characters XML does not allow.
#pragma once

#include <cstddef>
#include <pugixml.hpp>
#include <string>

// Checks the text that doc was parsed from (pugixml found no error). Returns
// "" when it is well-formed, else the reason, with the byte offset in offset.
std::string XMLWellFormedError(const std::string& text, const pugi::xml_document& doc,
                               ptrdiff_t& offset);

// Length of the valid UTF-8 sequence at pos of a character XML allows; 0
// when there is none (pos < text.size()).
size_t XMLCharLength(const std::string& text, size_t pos);
