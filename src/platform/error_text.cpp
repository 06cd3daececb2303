// Error texts: the runtime's messages here are UTF-8 already, or made so.
#include "platform/error_text.h"

#include "platform/text_codec.h"

namespace platform {

std::string runtimeTextToUtf8(std::string_view text) {
  std::u32string codePoints;
  codec::decodeUtf8(text, codePoints, false);
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : codePoints) codec::encodeUtf8(cp, out);
  return out;
}

std::string errorMessage(const std::error_code& ec) { return runtimeTextToUtf8(ec.message()); }

}  // namespace platform
