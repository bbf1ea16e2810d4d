// Parameter texts of client objects: lists of "name=value" items in the
// comma text form. Items are separated by commas or blanks; an item that
// holds a comma, a blank or a double quote is written in double quotes as a
// whole ("ID_LIST=1,3" in quotes), a quote inside doubled.
#pragma once

#include <string>
#include <vector>

#include "outside/clientfw/FwBase.h"

// The items of a comma text (quotes removed). Never fails: an unclosed
// quote runs to the end.
CLIENTFW_API std::vector<std::string> SplitCommaText(const std::string& AText);
// The comma text of the items, each quoted when it needs it.
CLIENTFW_API std::string JoinCommaText(const std::vector<std::string>& AItems);
// The value of the first item "name=value" whose name equals AName without
// regard to case; "" when there is none.
CLIENTFW_API std::string ParamTextValue(const std::string& AText, const std::string& AName);
// True when the text has an item of that name.
CLIENTFW_API bool HasParamTextItem(const std::string& AText, const std::string& AName);
