// Feeds arbitrary text to the base64 decoder as a server reply's file part
// would carry it. Refusing text is how bad input is rejected; findings are
// crashes, sanitizer reports (a write past the decoded-size bound lands
// outside an exactly sized buffer), the vector and portable paths disagreeing,
// and decoded bytes that do not encode and decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/Base64.h"

namespace {

// Decodes into a buffer of exactly the bound and copies the bytes to AOut;
// returns their number, or -1 when the text is refused.
int64_t DecodeInto(std::string_view AText, bool AAvx2, std::string& AOut) {
  const size_t bound = Base64DecodedBound(AText.size());
  std::unique_ptr<char[]> buffer(new char[bound]);
  const int64_t size = base64_detail::Decode(AText, buffer.get(), AAvx2);
  if (size > static_cast<int64_t>(bound)) std::abort();
  if (size >= 0) AOut.assign(buffer.get(), static_cast<size_t>(size));
  return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  std::string portable, vector;
  const int64_t portableSize = DecodeInto(text, false, portable);
  const int64_t vectorSize = DecodeInto(text, true, vector);
  if (portableSize != vectorSize || portable != vector) std::abort();
  if (portableSize < 0) return 0;
  std::string again;
  if (!DecodeBase64(EncodeBase64(portable), again) || again != portable) std::abort();
  return 0;
}
