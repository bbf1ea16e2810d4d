#include "common/KsParamStr.h"

#include <fstream>
#include <iterator>

#include "platform/CommandLine.h"
#include "platform/TextFold.h"

namespace {

using platform::SameText;

// Splits an item into its name and, after the first colon, its value.
bool SplitItem(const std::string& item, std::string& name, std::string& value) {
  // Only the first colon splits: "/INI:C:/a" gives "/INI" and "C:/a".
  size_t colon = item.find(':');
  if (colon == std::string::npos) return false;
  name = item.substr(0, colon);
  value = item.substr(colon + 1);
  return true;
}

// The arguments of this process after the program name, exactly as started.
std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends with a NUL, so an empty one yields an empty item. Nothing read leaves an
  // empty list.
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace

bool TParamList::HasParam(const std::string& name) const {
  std::string itemName, value;
  for (const std::string& item : FItems) {
    if (SameText(item, name)) return true;
    if (SplitItem(item, itemName, value) && SameText(itemName, name)) return true;
  }
  return false;
}

std::string TParamList::ParamValue(const std::string& name, const std::string& defaultValue) const {
  std::string itemName, value;
  for (const std::string& item : FItems) {
    // An item with a value wins even when a bare one of that name comes first.
    if (SplitItem(item, itemName, value) && SameText(itemName, name)) return value;
  }
  // Present only as a bare switch: it has no value, which is not the default.
  return HasParam(name) ? std::string() : defaultValue;
}

void TParamList::RemoveParam(const std::string& name) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it) {
    if (SameText(*it, name)) {
      FItems.erase(it);
      return;
    }
  }
}

std::string TParamList::ParamsText() const { return platform::JoinParamsText(FItems); }

TParamList& ParamList() {
  static TParamList list(OwnArguments());
  return list;
}

bool HasParam(const std::string& name) { return ParamList().HasParam(name); }

std::string ParamValue(const std::string& name, const std::string& defaultValue) {
  return ParamList().ParamValue(name, defaultValue);
}

void RemoveParam(const std::string& name) { ParamList().RemoveParam(name); }

std::string ParamsText() { return ParamList().ParamsText(); }
