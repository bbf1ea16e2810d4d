// Feeds arbitrary bytes to the XML loader that every reply goes through.
// Rejection (an exception) is how bad texts end; only crashes, hangs,
// sanitizer reports and broken invariants are findings: a text that loads
// must be well-formed, so the document written out again loads again, with
// the same root. (Its text may differ: a carriage return written raw reads
// back as a line feed.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/NXMLUtils.h"
#include "platform/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TXMLNode root;
  try {
    root = LoadXMLRoot(text);
  } catch (const platform::Exception&) {
    return 0;
  }
  const std::string written = NodeXML(root);
  try {
    if (LoadXMLRoot(written).NodeName() != root.NodeName()) std::abort();
  } catch (const platform::Exception&) {
    std::abort();
  }
  return 0;
}
