/*
 * Decides whether a rule takes an event by a chain of filters, the first mismatch ending it, and
 * serialises events to JSON with exceptions turned into an error value.
 */
#include "bots/webhooks/rule_match.hpp"

#include <algorithm>
#include <exception>

#include "bots/triggers/event_context.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "bots/webhooks/event_metadata.hpp"
#include "core/json_record.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::bot_triggers {

bool rule_matches_event(const TriggerConfig& rule, const TriggerEvent& event) {
  if (std::find(rule.events.begin(), rule.events.end(), event.event) == rule.events.end()) return false;
  if (rule.webhookPayload) {
    if (!event.webhookContext || !trigger_webhook_payload::context_fits(*rule.webhookPayload, *event.webhookContext)) {
      return false;
    }
  } else if (event.webhookContext) {
    // An event with a webhook context never reaches a rule that has no webhookPayload, even when
    // its kind is listed.
    return false;
  }
  if (rule.targetBranch && event.branch != rule.targetBranch) return false;
  if (rule.label) {
    // One label equal apart from ASCII case is enough; an event without labels fails a rule that
    // names one.
    const std::string wanted = tarn_core::text::lower_ascii(*rule.label);
    if (std::none_of(event.labels.begin(), event.labels.end(),
                     [&](const std::string& label) { return tarn_core::text::lower_ascii(label) == wanted; })) {
      return false;
    }
  }
  // The draft flag counts for pull request events only.
  if (rule.ignoreDrafts && is_pull_request_event(event.event) && event.draft) return false;
  return true;
}

std::expected<std::string, std::string> trigger_event_json(const TriggerEvent& event) {
  try {
    return tarn_core::json::to_json(event);
  } catch (const std::exception&) {
    return std::unexpected(std::string(kDatabaseUnavailable));
  }
}

}  // namespace tarn::bots::bot_triggers
