// Joining a list of arguments into one parameter text and splitting it back.
// The two are exact inverses: SplitParamsText(JoinParamsText(items)) == items
// for any list, including items with blanks, quotes, control characters and
// empty items.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Joins the items with single spaces. An item that is empty or holds a blank,
// a control character or a double quote is enclosed in double quotes, with
// each double quote inside it doubled.
std::string JoinParamsText(const std::vector<std::string>& items);

// Splits a parameter text into items: runs of blanks separate items; a double
// quote opens a quoted stretch in which a doubled quote stands for one quote
// and a single quote closes it. Never fails; an unterminated quote runs to
// the end of the text.
std::vector<std::string> SplitParamsText(const std::string& text);

}  // namespace platform
