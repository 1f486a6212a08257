// A frame body from the remote link: what reads as a message writes back to
// text that reads as the same message, and that text is its one written form.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_record.hpp"
#include "fuzz_check.hpp"
#include "remote_wire/link_messages.hpp"

using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = remote_wire::read_message(text);
  if (!message) {
    check(!message.error().empty(), "a failure has a text");
    return 0;
  }
  const std::string written = tarn_core::json::to_json(*message);
  auto back = remote_wire::read_message(written);
  check(back && *back == *message, "a written message reads back the same");
  check(tarn_core::json::to_json(*back) == written, "a message has one written form");
  return 0;
}
