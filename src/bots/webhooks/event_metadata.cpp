/*
 * Checks that an event's fields fit its kind and reports any break with one fixed message. Shared
 * limits come first, then the kind decides: pull requests and failed runs need their GitHub facts
 * and no webhook context, while the remaining kinds must carry no repository facts.
 */
#include "bots/webhooks/event_metadata.hpp"

#include <algorithm>

#include "bots/webhooks/github_payload.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::bot_triggers {

bool is_display_text(std::string_view text, std::size_t limit) {
  if (text.empty() || text.size() > limit) return false;
  // Trimming must leave the size unchanged: " main" has 5 bytes but trims to 4, so it is refused.
  if (tarn_core::text::trim_unicode(text).size() != text.size()) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    if (tarn_core::text::is_control(tarn_core::text::next_code_point(text, at))) return false;
  }
  return true;
}

bool is_pull_request_event(TriggerEventKind kind) {
  return kind == TriggerEventKind::PullOpened || kind == TriggerEventKind::PullReopened ||
         kind == TriggerEventKind::PullUpdated || kind == TriggerEventKind::PullReady;
}

namespace {

bool facts_hold(const TriggerEvent& event) {
  // Zero in either field counts as unset; the GitHub mapping puts 1 in both to pass here.
  if (event.id <= 0 || event.at == 0) return false;
  if (event.labels.size() > 32) return false;
  if (!std::all_of(event.labels.begin(), event.labels.end(),
                   [](const std::string& label) { return is_display_text(label, 120); })) {
    return false;
  }
  if (event.branch && !is_display_text(*event.branch, 200)) return false;
  if (event.headSha && !is_commit_id(*event.headSha)) return false;
  if (is_pull_request_event(event.event)) {
    return event.repositoryId.value_or(0) != 0 && event.headSha && event.pullRequest.value_or(0) != 0 &&
           !event.webhookContext;
  }
  // Unlike a pull request, a failed run may lack its repository id, commit and pull request
  // number.
  if (event.event == TriggerEventKind::WorkflowFailed) return event.runId.value_or(0) != 0 && !event.webhookContext;
  return !event.repositoryId && !event.repository && !event.branch && !event.pullRequest && !event.headSha &&
         !event.runId && !event.draft && !event.fork && event.labels.empty();
}

}  // namespace

std::expected<void, std::string> validate_event_metadata(const TriggerEvent& event) {
  if (!facts_hold(event)) return std::unexpected(std::string(kInvalidEventMetadata));
  return {};
}

}  // namespace tarn::bots::bot_triggers
