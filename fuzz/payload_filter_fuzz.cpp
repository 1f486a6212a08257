// A trigger's webhook payload settings against a delivery body, on any bytes:
// the first line is the settings, the rest the body. Reading fails cleanly,
// a saved setting writes back to itself, and the context it picks always fits.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bots/model/payload_filter_records.hpp"
#include "bots/triggers/event_context.hpp"
#include "bots/triggers/payload_filter.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "fuzz_check.hpp"

namespace json = tarn_core::json;
namespace payload = tarn::bots::trigger_webhook_payload;
using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = text.find('\n');
  const std::string_view settings = text.substr(0, line_end);
  const std::string_view body_text = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);

  auto config = json::from_json<payload::WebhookPayloadConfig>(settings);
  if (!config) {
    check(!config.error().message.empty(), "a refused setting has a message");
    return 0;
  }
  const bool valid = payload::validate_payload_config(*config).has_value();
  if (valid) {
    auto back = json::from_json<payload::WebhookPayloadConfig>(json::to_json(*config));
    check(back && *back == *config, "a valid setting reads back as written");
  }
  auto body = json::parse(body_text);
  if (!body) return 0;
  for (const auto& filter : config->filters) (void)payload::filter_passes(filter, *body);
  if (auto context = payload::evaluate_payload(*config, *body); context && valid) {
    check(payload::context_fits(*config, *context), "a picked context fits its setting");
  }
  return 0;
}
