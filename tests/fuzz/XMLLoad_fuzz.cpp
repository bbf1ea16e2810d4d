// Feeds arbitrary bytes to the XML loader that every reply goes through, and
// the documents it loads to the walkers of replies. An input may stand for a
// deep document (FuzzNesting.h): hostile replies nest hundreds of thousands
// of levels, and nothing here may recurse once per level.
// Rejection (an exception) is how bad texts end; only crashes, hangs,
// sanitizer reports and broken invariants are findings: a text that loads
// must be well-formed, so the document written out again loads again, with
// the same root. (Its text may differ: a carriage return written raw reads
// back as a line feed.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzNesting.h"
#include "common/NXMLUtils.h"
#include "platform/Exceptions.h"

namespace {

// What the program does with the documents of replies: searches, copies,
// writes and takes apart.
void Walk(const TXMLNode& root) {
  GetTagCDATAText(root, "*");
  GetTagCDATAText(root, "no such element");
  for (const TXMLNode& child : ChildElements(root)) GetCDATAText(child);
  pugi::xml_document copy;
  copy.append_copy(root.Node);
  TXMLNode first;
  if (!FirstElementNode(root, first)) return;
  // Replacing the content of a child takes what it held apart.
  SetChildCDATA(root, first.NodeName(), platform::Variant("y"));
  if (FirstElementNode(root, first)) RemoveXMLChild(root.Node, first.Node);
}

// Loads the text and walks it; AReload also loads what it writes out (left
// to the short inputs: a deep document costs a good part of a second).
void Load(const std::string& text, bool AReload) {
  TXMLNode root;
  try {
    root = LoadXMLRoot(text);
  } catch (const platform::Exception&) {
    return;
  }
  const std::string written = NodeXML(root);
  try {
    if (AReload && LoadXMLRoot(written).NodeName() != root.NodeName()) std::abort();
  } catch (const platform::Exception&) {
    std::abort();
  }
  Walk(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Load(text, true);
  std::string deep;
  if (fuzz_support::ExpandNesting(text, deep)) Load(deep, false);
  return 0;
}
