#pragma once
// A thread's confidential marks (`confidential.json` in its folder) and the
// privacy decisions of its turns. The turn machine holds its own lock from
// reading the marks to writing them back; nothing here locks.

#include "bots/model/chat_message.hpp"
#include "bots/model/confidential_records.hpp"
#include "bots/store/store_error.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots {

inline constexpr std::string_view kUnreadableMarks =
    "the confidential marks of this conversation cannot be read, so it was left as it is";


/// The thread's marks; an empty ledger when the file is missing. A file that
/// does not read as a ledger is left untouched and fails with kUnreadableMarks.
std::expected<Ledger, StoreError> read_confidential_marks(const std::filesystem::path& thread_dir);

/// Writes the whole ledger, its ids sorted and unique, through the private writer.
std::expected<void, StoreError> write_confidential_marks(const std::filesystem::path& thread_dir, Ledger ledger);

/// Reads the marks, lets `change` edit them and writes them back; nothing is
/// written (and `change` is not called) when they cannot be read.
std::expected<void, StoreError> update_confidential_marks(const std::filesystem::path& thread_dir,
                                                          const std::function<void(Ledger&)>& change);

/// Whether `ledger` marks `id`.
bool is_marked(const Ledger& ledger, std::string_view id);

/// Adds `id` to the marked ids (once).
void mark(Ledger& ledger, std::string_view id);

/// Records a submitted message: marked when the engine keeps it private, and
/// its plan set to that answer.
void plan_submission(Ledger& ledger, std::string_view message_id, bool engine_private);

/// Decides whether the turn answering `message_id` is private (already marked,
/// the engine keeps it private, or planned confidential), marks the message
/// and its reply when it is, records the decision as the plan; answers it.
bool decide_turn_privacy(Ledger& ledger, std::string_view message_id, bool engine_private);

/// Drops the plan of a finished turn.
void end_turn_plan(Ledger& ledger, std::string_view message_id);

/// Forgets a queued message cancelled before its question was stored.
void cancel_queued_marks(Ledger& ledger, std::string_view message_id);

/// Whether the conversation counts as private as a whole.
bool conversation_is_private(const Ledger& ledger);

/// The messages a turn sees: the stored ones without the message it answers
/// and, unless the turn is private, without the marked ones.
std::vector<ChatMessage> visible_history(std::vector<ChatMessage> stored, std::string_view answered_id,
                                         const Ledger& ledger, bool turn_private);

}  // namespace tarn::bots
