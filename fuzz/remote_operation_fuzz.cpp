// An operation of a worktree request: what reads writes back to text that
// reads as the same operation, so the host's fingerprint of a request is the
// same however the desktop spelled it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_record.hpp"
#include "fuzz_check.hpp"
#include "remote_wire/operations.hpp"

using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto op = remote_wire::read_operation(text);
  if (!op) {
    check(!op.error().empty(), "a failure has a text");
    return 0;
  }
  check(!remote_wire::method_name(*op).empty(), "every method has a name");
  (void)remote_wire::is_replayed(*op);
  const std::string written = tarn_core::json::to_json(*op);
  check(written.starts_with(R"({"method":")"), "the method is written first");
  auto back = remote_wire::read_operation(written);
  check(back && *back == *op, "a written operation reads back the same");
  check(tarn_core::json::to_json(*back) == written, "an operation has one written form");
  return 0;
}
