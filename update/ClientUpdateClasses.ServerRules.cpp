// The rules of the fetch from the server that hold no file: how the replies
// are walked, what mode and time a fetched file gets, and how many
// exchanges are kept in flight.
#include <algorithm>

#include "errors/NError.h"
#include "platform/Exceptions.h"
#include "update/ClientUpdateClasses.ServerFetch.h"

namespace {

// Calls AVisit for every element below ARoot in document order until it
// returns false, without recursion (a hostile reply may nest elements as
// deep as its size allows). Fails with ENError (logged) at an element deeper
// than kMaxReplyDepth below ARoot.
template <class TVisit>
void ForEachElement(const pugi::xml_node& ARoot, TVisit AVisit) {
  int depth = 1;  // of node below ARoot
  for (pugi::xml_node node = ARoot.first_child(); node;) {
    if (node.type() == pugi::node_element) {
      if (depth > kMaxReplyDepth)
        RaiseLoggedError("Ответ сервера вложен слишком глубоко: элементы глубже " +
                         std::to_string(kMaxReplyDepth) + " уровней не читаются");
      if (!AVisit(node)) return;
      if (pugi::xml_node child = node.first_child()) {
        node = child;
        ++depth;
        continue;
      }
    }
    // The next node in document order: the next sibling of node or of its
    // nearest ancestor below ARoot.
    while (!node.next_sibling()) {
      node = node.parent();
      if (--depth == 0) return;
    }
    node = node.next_sibling();
  }
}

}  // namespace

std::vector<pugi::xml_node> CollectReplyElements(const pugi::xml_node& ARoot, const char* AName) {
  std::vector<pugi::xml_node> found;
  ForEachElement(ARoot, [&](const pugi::xml_node& node) {
    if (std::string_view(node.name()) == AName) found.push_back(node);
    return true;
  });
  return found;
}

pugi::xml_node FirstReplyElement(const pugi::xml_node& ARoot, const char* AName) {
  pugi::xml_node found;
  ForEachElement(ARoot, [&](const pugi::xml_node& node) {
    if (std::string_view(node.name()) == AName) found = node;
    return !found;
  });
  return found;
}

unsigned NewFileMode(const std::string& AFirstBytes, unsigned AUmask) {
  static const std::string kElfMagic(
      "\x7f"
      "ELF",
      4);
  const bool executable = AFirstBytes.starts_with(kElfMagic) || AFirstBytes.starts_with("#!");
  return (executable ? 0755u : 0644u) & ~AUmask;
}

bool StagedFileTime(platform::TDateTime ATime, timespec& AFileTime) {
  if (ATime == 0) return false;
  platform::TDateTimeParts parts;
  try {
    parts = platform::DecodeDateTime(ATime);
  } catch (const platform::EConvertError&) {
    return false;
  }
  if (parts.Year < 1980 || parts.Year > 2107) return false;
  parts.Second -= parts.Second % 2;
  parts.MSec = 0;
  AFileTime = platform::ToFileTime(platform::EncodeDateTime(parts));
  return true;
}

TFetchWidth::TFetchWidth(size_t AWidth, size_t ACeiling)
    : FWidth(std::max<size_t>(AWidth, 1)), FFiles(FWidth), FCeiling(std::max(FWidth, ACeiling)) {
  // Every exchange to begin with: a long line needs them at once, and the
  // slow rule and a lost connection take back what a server or line cannot
  // carry.
  FWidth = FCeiling;
}

bool TFetchWidth::Lost(uint64_t AEpoch) {
  if (AEpoch != FEpoch || FWidth == 1) return false;
  FSettling = FWidth;
  FWidth = FCeiling = std::max<size_t>(FWidth / 2, 1);
  FFiles = std::min(FFiles, FWidth);
  ++FEpoch;
  FRoundSeconds = 0;
  FRoundExchanges = 0;
  return true;
}

bool TFetchWidth::Exchanged(double ASeconds) {
  if (FFastest < 0 || ASeconds < FFastest) FFastest = ASeconds;
  // The exchanges under way when the width changed were sent beside as
  // many as before: they tell nothing of the new width.
  if (FSettling > 0) {
    --FSettling;
    return false;
  }
  FRoundSeconds += ASeconds;
  if (++FRoundExchanges < FWidth) return false;
  const double mean = FRoundSeconds / static_cast<double>(FRoundExchanges);
  FRoundSeconds = 0;
  FRoundExchanges = 0;
  // How many times as long as the fastest exchange the round's took; a hair
  // more than the bound counts, so that exchanges that take exactly as long
  // as it allows are not narrowed by a rounding.
  const double slower = FFastest > 0 ? mean / FFastest : 1;
  if (slower > kSlower + 1e-6 && FWidth > 1) {
    FSettling = FWidth--;
    return true;
  }
  if (slower < kQuick && FWidth < FCeiling) {
    FSettling = FWidth;
    FWidth =
        FWidth < FFiles ? FWidth + 1 : std::min(FCeiling, FWidth + std::max<size_t>(FWidth / 2, 1));
    return true;
  }
  return false;
}
