// The hook and tool-call bodies an agent's relay posts, on any bytes: reading
// them fails cleanly, and every harness reads any payload without crashing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/agents/activity.hpp"
#include "core/agents/harness.hpp"
#include "core/agents/hook_records.hpp"
#include "core/json_record.hpp"
#include "fuzz_check.hpp"

namespace agents = tarn_core::agents;
namespace json = tarn_core::json;
using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto envelope = json::from_json<agents::Envelope>(text)) {
    for (agents::HarnessId harness : agents::kHarnesses) {
      (void)agents::activity::status_from_hook_event(harness, envelope->payload);
      (void)agents::activity::hook_session_id(harness, envelope->payload);
    }
  } else {
    check(!envelope.error().message.empty(), "a refused body has a message");
  }
  if (auto call = json::from_json<agents::ToolCall>(text); !call) {
    check(!call.error().message.empty(), "a refused tool call has a message");
  }
  return 0;
}
