// RealTraffic's answer to the version query as the link receives it: segment by segment until the text is
// one JSON value, then read. A 0xFF byte (never in the UTF-8 answer) ends one received segment; when the
// segments run out the peer closed and the answer so far is read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "traffic/links/realtraffic_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::work();
  std::string_view rest = fuzz::text(data, size);
  std::string answer;
  bool done = false;
  while (!done && !rest.empty()) {
    const std::size_t cut = rest.find('\xff');
    const std::string_view segment = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (segment.empty()) continue;  // recv() returns no empty segment while the peer is there
    switch (qor::gf_addVersionSegment(answer, segment)) {
      case qor::AnswerStep::More:
        break;
      case qor::AnswerStep::Complete:
        done = true;
        break;
      case qor::AnswerStep::Overrun:
        answer.clear();
        done = true;
        break;
    }
  }
  qor::gf_processRTVersion(answer);
  return 0;
}
