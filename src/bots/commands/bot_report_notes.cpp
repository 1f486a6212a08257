/*
 * Turns unread reports into the text of a wake note and settles them once the turn's outcome is
 * known. The three callbacks share one TakenNotes: resolve_note stores the batch under its first
 * message's id, and one of the other two takes it out again by that id.
 */
#include "bots/commands/bot_report_notes.hpp"

#include <map>
#include <mutex>

namespace tarn::bots {
namespace {

// The reports taken for notes whose turns have not ended yet, by the id of the first one.
struct TakenNotes {
  std::mutex mutex;
  std::map<std::string, std::vector<team::TeamMessage>> by_item;

  // Extracting under the lock hands a batch out once; an unknown or already settled item gives an
  // empty list, which both callbacks ignore.
  std::vector<team::TeamMessage> take(const std::string& item) {
    std::lock_guard lock(mutex);
    auto found = by_item.extract(item);
    return found ? std::move(found.mapped()) : std::vector<team::TeamMessage>{};
  }
};

}  // namespace

WorkItemHook report_notes_hook(std::shared_ptr<orchestration::ReportSource> reports) {
  auto taken = std::make_shared<TakenNotes>();
  WorkItemHook hook;
  hook.resolve_note = [reports, taken](const std::string& session) -> std::optional<std::pair<std::string, std::string>> {
    auto found = reports->take_reports(session);
    if (!found || found->messages.empty()) return std::nullopt;
    // Copied before the messages are moved away below.
    std::string item = found->messages.front().id;
    {
      std::lock_guard lock(taken->mutex);
      taken->by_item[item] = std::move(found->messages);
    }
    return std::pair{std::move(item), std::move(found->text)};
  };
  hook.note_delivered = [reports, taken](const std::string& item) {
    if (auto messages = taken->take(item); !messages.empty()) reports->reports_delivered(messages);
  };
  hook.note_not_delivered = [reports, taken](const std::string& item) {
    if (auto messages = taken->take(item); !messages.empty()) reports->reports_not_delivered(messages);
  };
  return hook;
}

}  // namespace tarn::bots
