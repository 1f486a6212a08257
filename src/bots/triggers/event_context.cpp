/*
 * Turns a webhook body into the context for a bot: the filters run first, and only a body that
 * passes them has its fields picked. context_fits later holds a stored context against the same
 * configuration.
 */
#include "bots/triggers/event_context.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "bots/model/payload_filter_records.hpp"
#include "bots/triggers/payload_filter.hpp"
#include "core/json.hpp"

namespace tarn::bots::trigger_webhook_payload {

namespace json = tarn_core::json;

WebhookContext pick_context(const WebhookPayloadConfig& config, const json::Value& body) {
  WebhookContext context;
  for (const std::string& path : config.context_paths) {
    const json::Value* field = resolve_path(body, path);
    // A path listed twice writes the same entry again, so it appears once.
    if (field != nullptr && is_scalar_within_limits(*field)) context.insert_or_assign(path, *field);
  }
  return context;
}

std::optional<WebhookContext> evaluate_payload(const WebhookPayloadConfig& config, const json::Value& body) {
  // With no filters configured, each body passes.
  for (const WebhookFilter& filter : config.filters) {
    if (!filter_passes(filter, body)) return std::nullopt;
  }
  return pick_context(config, body);
}

bool context_fits(const WebhookPayloadConfig& config, const WebhookContext& context) {
  if (context.size() > kMaxContextPaths) return false;
  return std::ranges::all_of(context, [&](const auto& entry) {
    const auto& [path, value] = entry;
    // Checks the stored key too, since a rule's paths may no longer contain it.
    return is_valid_path(path) && std::ranges::find(config.context_paths, path) != config.context_paths.end() &&
           is_scalar_within_limits(value);
  });
}

}  // namespace tarn::bots::trigger_webhook_payload
