// Bytes from the remote link, handed over in pieces of any size: the frame
// reader takes frames off them until the end or its first failure, and every
// frame it reads writes back to bytes that read as the same frame.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "remote_wire/frame_codec.hpp"

using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  remote_wire::MemorySource source(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), piece);
  bool first = true;
  while (true) {
    auto frame = remote_wire::read_frame(source);
    if (!frame) {
      check(!remote_wire::link_error_text(frame.error()).empty(), "a failure has a text");
      break;
    }
    if (!*frame) break;
    if (first) (void)remote_wire::check_hello(**frame);
    first = false;
    // Written members can be longer than the text read (nulls for absent ones).
    auto bytes = remote_wire::encode_frame(**frame);
    if (!bytes) continue;
    remote_wire::MemorySource again(*bytes);
    auto back = remote_wire::read_frame(again);
    check(back && *back && **back == **frame, "a written frame reads back the same");
    check(remote_wire::encode_frame(**back) == bytes, "a frame has one written form");
  }
  return 0;
}
