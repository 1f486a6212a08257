/*
 * Keeps a thread's ledger of confidential messages in a JSON file and decides from it which turns
 * are private. A message gets a plan when it is submitted, the plan is settled when its turn is
 * decided, and it is dropped when the turn ends or is cancelled. Marks outlive the end of a turn,
 * and they are what hides messages from turns that are not private. The functions that take a
 * Ledger reference change memory only; update_confidential_marks wraps such a change in a read and
 * a write.
 */
#include "bots/prompt/confidential_marks.hpp"

#include <algorithm>
#include <string>

#include "bots/store/bot_file_io.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarksFile = "confidential.json";

void normalise_marks(Ledger& ledger) {
  // Sorting comes first because std::unique drops only neighbouring duplicates: b, a, b becomes a,
  // b, b and then a, b.
  std::sort(ledger.marked.begin(), ledger.marked.end());
  ledger.marked.erase(std::unique(ledger.marked.begin(), ledger.marked.end()), ledger.marked.end());
}

}  // namespace

std::expected<Ledger, StoreError> read_confidential_marks(const fs::path& thread_dir) {
  auto read = read_text_file_if_any(thread_dir / kMarksFile);
  if (!read) return std::unexpected(store_folder_error(read.error()));
  // A missing file is an empty ledger, while unreadable JSON is an error, so damaged marks are not
  // taken for no marks.
  if (!*read) return Ledger{};
  // A plan's key given twice keeps the value read last.
  auto parsed = tarn_core::json::parse(**read, tarn_core::json::Duplicates::KeepLast);
  if (!parsed) return std::unexpected(store_folder_error(std::string(kUnreadableMarks)));
  auto ledger = tarn_core::json::from_value<Ledger>(*parsed);
  if (!ledger) return std::unexpected(store_folder_error(std::string(kUnreadableMarks)));
  normalise_marks(*ledger);
  return std::move(*ledger);
}

std::expected<void, StoreError> write_confidential_marks(const fs::path& thread_dir, Ledger ledger) {
  normalise_marks(ledger);
  auto written = write_private(thread_dir / kMarksFile, tarn_core::json::to_json_pretty(ledger));
  if (!written) return std::unexpected(store_folder_error(written.error()));
  return {};
}

std::expected<void, StoreError> update_confidential_marks(const fs::path& thread_dir,
                                                          const std::function<void(Ledger&)>& change) {
  auto ledger = read_confidential_marks(thread_dir);
  if (!ledger) return std::unexpected(ledger.error());
  // The ledger is normalised on reading and again after the change, so marks merely reordered or
  // repeated compare equal.
  const std::string before = tarn_core::json::to_json_pretty(*ledger);
  change(*ledger);
  normalise_marks(*ledger);
  // A change that changed nothing is not written: each write waits on the disk, before a turn starts.
  if (tarn_core::json::to_json_pretty(*ledger) == before) return {};
  return write_confidential_marks(thread_dir, std::move(*ledger));
}

bool is_marked(const Ledger& ledger, std::string_view id) {
  return std::find(ledger.marked.begin(), ledger.marked.end(), id) != ledger.marked.end();
}

void mark(Ledger& ledger, std::string_view id) {
  if (!is_marked(ledger, id)) ledger.marked.emplace_back(id);
}

void plan_submission(Ledger& ledger, std::string_view message_id, bool engine_private) {
  if (engine_private) mark(ledger, message_id);
  ledger.plans.insert_or_assign(std::string(message_id), TurnPlan{engine_private});
}

// Any one sign is enough: a mark on the message or its reply, a private engine, or a confidential
// plan. With a confidential plan and `engine_private` false the answer is true and both ids get
// marked, so asking again gives true even once the plan is gone.
bool decide_turn_privacy(Ledger& ledger, std::string_view message_id, bool engine_private) {
  const std::string reply = reply_id_of(message_id);
  bool confidential = is_marked(ledger, message_id) || is_marked(ledger, reply) || engine_private;
  if (!confidential) {
    const auto plan = ledger.plans.find(std::string(message_id));
    confidential = plan != ledger.plans.end() && plan->second.confidential;
  }
  if (confidential) {
    mark(ledger, message_id);
    mark(ledger, reply);
  }
  ledger.plans.insert_or_assign(std::string(message_id), TurnPlan{confidential});
  return confidential;
}

// Marks stay, so a confidential turn keeps the conversation private after its plan is dropped.
void end_turn_plan(Ledger& ledger, std::string_view message_id) { ledger.plans.erase(std::string(message_id)); }

// Unlike the end of a turn, this also takes back the message's own mark.
void cancel_queued_marks(Ledger& ledger, std::string_view message_id) {
  ledger.plans.erase(std::string(message_id));
  std::erase(ledger.marked, message_id);
}

// A single mark makes the whole conversation private; plans that are not confidential do not
// count.
bool conversation_is_private(const Ledger& ledger) {
  return !ledger.marked.empty() || std::any_of(ledger.plans.begin(), ledger.plans.end(),
                                               [](const auto& plan) { return plan.second.confidential; });
}

std::vector<ChatMessage> visible_history(std::vector<ChatMessage> stored, std::string_view answered_id,
                                         const Ledger& ledger, bool turn_private) {
  // The answered message is left out either way. With a marked, b unmarked and c answered, a
  // private turn sees a and b, another only b.
  std::erase_if(stored, [&](const ChatMessage& message) {
    return message.id == answered_id || (!turn_private && is_marked(ledger, message.id));
  });
  return stored;
}

}  // namespace tarn::bots
