// What the agent programs answer the plan-usage readers, on any bytes: read as
// Codex's rate limits and as Claude Code's windows. Nothing throws, and a
// window reads the same every time.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "fuzz_check.hpp"
#include "usage/claude_usage.hpp"
#include "usage/codex_usage.hpp"

namespace json = tarn_core::json;
using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  (void)tarn::usage::codex_usage::response_id_matches(*parsed, 1);
  for (std::string_view key : {"primary", "secondary"}) {
    check(tarn::usage::codex_usage::read_window(*parsed, key) == tarn::usage::codex_usage::read_window(*parsed, key),
          "a Codex window reads the same every time");
  }
  for (std::uint32_t minutes : {300u, 10080u}) {
    check(tarn::usage::claude_usage::read_window(*parsed, minutes) ==
              tarn::usage::claude_usage::read_window(*parsed, minutes),
          "a Claude Code window reads the same every time");
  }
  return 0;
}
