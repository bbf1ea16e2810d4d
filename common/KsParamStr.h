// The program's command-line parameter list: the arguments after the program
// name, in order, each a bare switch ("/UPDATEMODE") or a switch with a value
// after its first colon ("/INI:/path/to/Vsk2Clnt.ini"). Names compare without
// regard to letter case.
#pragma once

#include <string>
#include <vector>

// An ordered list of command-line items with the lookups of the program.
class TParamList {
 public:
  TParamList() = default;
  explicit TParamList(std::vector<std::string> items) : FItems(std::move(items)) {}

  // True when an item's name (the part before its first colon) or a whole
  // bare item equals the name.
  bool HasParam(const std::string& name) const;
  // The value of the first item named so ("" for a bare item) when HasParam;
  // otherwise the default.
  std::string ParamValue(const std::string& name, const std::string& defaultValue) const;
  // Removes the first item that equals the name as a whole (bare switches).
  void RemoveParam(const std::string& name);
  // The items joined with single spaces, quoted where needed so that the
  // platform's splitting gives the same items back.
  std::string ParamsText() const;

  const std::vector<std::string>& Items() const { return FItems; }

 private:
  std::vector<std::string> FItems;
};

// The process-wide list, built from the program's own command line the first
// time it is used.
TParamList& ParamList();

// The process-wide list's operations, as the program calls them.
bool HasParam(const std::string& name);
std::string ParamValue(const std::string& name, const std::string& defaultValue = "");
void RemoveParam(const std::string& name);
std::string ParamsText();
