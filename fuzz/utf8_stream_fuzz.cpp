// Terminal output bytes in arbitrary blocks through the UTF-8 stream decoder:
// the text is always valid UTF-8, never depends on the block boundaries, and
// is the input itself when the input was valid.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "pty_daemon/utf8_stream_decoder.hpp"

using tarn_fuzz::check;
namespace decoder = pty_daemon::utf8_stream_decoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 8;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  pty_daemon::Utf8StreamDecoder one;
  const std::string whole = decoder::push_bytes(one, bytes);

  pty_daemon::Utf8StreamDecoder many;
  std::string joined;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::string text = decoder::push_bytes(many, bytes.substr(at, step));
    check(pty_daemon::utf8::is_valid(text), "every result is valid UTF-8");
    check(many.pending.size() <= 3, "at most three bytes wait");
    joined += text;
  }
  check(joined == whole && many.pending == one.pending, "the text does not depend on the block boundaries");
  if (pty_daemon::utf8::is_valid(bytes)) check(whole == bytes && one.pending.empty(), "valid input passes unchanged");
  return 0;
}
