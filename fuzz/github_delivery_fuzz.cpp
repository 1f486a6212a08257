// A webhook delivery's body, on any bytes: mapped as every connection kind
// and GitHub event would, and digested as a custom webhook with and without
// a timestamp. Nothing throws; a mapped event always passes the metadata
// check and names the granted repository; a digest is 64 hex digits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "bots/model/connection_kind.hpp"
#include "bots/webhooks/event_id.hpp"
#include "bots/webhooks/event_metadata.hpp"
#include "bots/webhooks/github_payload.hpp"
#include "core/json.hpp"
#include "core/text_rules.hpp"
#include "fuzz_check.hpp"

namespace json = tarn_core::json;
namespace triggers = tarn::bots::bot_triggers;
using tarn::bots::ConnectionKind;
using tarn_fuzz::check;

namespace {

bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse(body);
  if (!parsed || !parsed->as_object()) return 0;
  constexpr std::array kinds{ConnectionKind::Github, ConnectionKind::GithubEvents};
  constexpr std::array<std::optional<std::string_view>, 4> events{std::nullopt, "pull_request", "workflow_run", "ping"};
  for (ConnectionKind kind : kinds) {
    for (const auto& event : events) {
      const auto mapped = triggers::map_github_payload(kind, "octo/tarn", event, body, *parsed);
      if (mapped.outcome != triggers::MappingOutcome::Mapped) continue;
      check(triggers::validate_event_metadata(mapped.event).has_value(), "a mapped event passes the metadata check");
      check(mapped.event.repository && tarn_core::text::lower_ascii(*mapped.event.repository) == "octo/tarn",
            "a mapped event names the granted repository");
      check(is_digest(mapped.digest), "a mapped event's digest is 64 hex digits");
    }
  }
  constexpr std::array<std::optional<std::string_view>, 2> timestamps{std::nullopt, "1700000000"};
  for (const auto& timestamp : timestamps) {
    if (auto digests = triggers::event_id(timestamp, body, *parsed)) {
      check(is_digest(digests->primary), "a primary digest is 64 hex digits");
    }
  }
  return 0;
}
