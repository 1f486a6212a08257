// One line from either side of the browser host link: whatever decodes writes
// back to one compact line that decodes again and writes the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "browser_protocol/host_protocol.hpp"
#include "fuzz_check.hpp"

using tarn_fuzz::check;

namespace {

template <typename Decode, typename Encode>
void round_trip(std::string_view line, Decode decode, Encode encode) {
  auto first = decode(line);
  if (!first) return;
  const std::string written = encode(*first);
  check(!written.empty() && written.back() == '\n', "a written line ends in a line feed");
  check(written.find('\n') == written.size() - 1, "a written line holds no other line feed");
  auto again = decode(written);
  check(again.has_value(), "a written line reads back");
  check(encode(*again) == written, "a line read back writes the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  round_trip(line, browser_protocol::decode_from_host, browser_protocol::encode_from_host);
  round_trip(line, browser_protocol::decode_host_command, browser_protocol::encode_host_command);
  return 0;
}
