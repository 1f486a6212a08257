/*
 * Hands waiting reports to an agent by pasting them into its terminal and pressing Enter. Noted
 * reports, an agent status change and the person's own input all end in try_deliver, which starts
 * a detached thread when the session is in pending_reports_. That thread checks the terminal again
 * before it takes the reports. A mutex per session covers both the person's write and a whole
 * delivery, while state_mutex_ is held briefly for the two sets. Draft marks are copied to the
 * database, so create can load them again.
 */
#include "orchestration/agent_wake.hpp"

#include <thread>

#include "core/log.hpp"
#include "orchestration/text_units.hpp"
#include "orchestration/worker_text.hpp"
#include "terminal/text_delivery.hpp"

namespace tarn::orchestration {
namespace {

constexpr std::string_view kLogTarget = "tarn_ide_lib::orchestration::agent_wake";
using tarn_core::agents::AgentStatus;

}  // namespace

namespace agent_wake {

// The text is normalised before it is wrapped: a paste end marker inside it would close the paste
// early, and the rest would arrive as typed keys.
std::string wake_message(std::string_view text) {
  return "\x1b[200~" + service::normalise_for_terminal(text) + "\x1b[201~";
}

// Scans the input once, and the last character that decides wins: "abc" followed by Ctrl+U gives
// false, although the letters had set it to true. Characters that match no branch, such as
// backspace (8 or 127), leave the state as it was.
bool draft_after(bool before, std::string_view input) {
  bool after = before;
  std::size_t i = 0;
  while (i < input.size()) {
    const char32_t c = text_units::next_scalar(input, i);
    // Ctrl+C, line feed, carriage return and Ctrl+U submit or drop the line, so no draft remains.
    if (c == 3 || c == 10 || c == 13 || c == 21) {
      after = false;
    } else if (c == 27) {
      if (i >= input.size()) break;
      // The scalar after Escape is consumed whatever it is. With '[', the loop skips on to the
      // sequence's final byte: "\x1b[A" ends at 'A' and types nothing, while in "\x1b[200~hi" the
      // skip ends at '~' (126) and "hi" then counts as typed.
      if (text_units::next_scalar(input, i) == '[') {
        while (i < input.size()) {
          const char32_t f = text_units::next_scalar(input, i);
          if (f >= 64 && f <= 126) break;
        }
      }
    } else if ((c >= 32 && c <= 126) || c >= 160) {
      after = true;
    }
  }
  return after;
}

}  // namespace agent_wake

AgentWake::AgentWake(std::shared_ptr<WakeTerminals> terminals, std::shared_ptr<ReportSource> reports,
                     std::shared_ptr<persistence::AppDatabase> app_db, std::chrono::milliseconds submit_pause)
    : terminals_(std::move(terminals)),
      reports_(std::move(reports)),
      app_db_(std::move(app_db)),
      submit_pause_(submit_pause) {}

// Objects come from here because try_deliver calls shared_from_this, which needs a shared_ptr
// owner. The constructor is private, so make_shared cannot reach it.
std::shared_ptr<AgentWake> AgentWake::create(std::shared_ptr<WakeTerminals> terminals,
                                             std::shared_ptr<ReportSource> reports,
                                             std::shared_ptr<persistence::AppDatabase> app_db,
                                             std::chrono::milliseconds submit_pause) {
  std::shared_ptr<AgentWake> wake(
      new AgentWake(std::move(terminals), std::move(reports), std::move(app_db), submit_pause));
  // Without a database the service still works, but draft marks live in memory alone.
  if (!wake->app_db_) return wake;
  auto drafts = wake->app_db_->lock()->query_column<std::string>(
      "SELECT id FROM terminal_sessions WHERE ended_at IS NULL AND input_draft = 1");
  if (!drafts) {
    tarn_core::log::error(kLogTarget, "could not restore terminal drafts: {}", drafts.error().message);
  } else {
    wake->drafts_.insert(drafts->begin(), drafts->end());
  }
  return wake;
}

// Drafts of terminals that are no longer held are dropped first, because note_reports below may
// start a delivery at once and that delivery reads drafts_.
void AgentWake::restore_report_notifications() {
  const std::vector<std::string> ids = terminals_->session_ids();
  const std::set<std::string> live(ids.begin(), ids.end());
  {
    std::lock_guard lock(state_mutex_);
    std::erase_if(drafts_, [&](const std::string& id) { return !live.contains(id); });
  }
  if (!app_db_) return;
  auto noted = app_db_->lock()->query_column<std::string>(
      "SELECT DISTINCT s.id FROM terminal_sessions s JOIN team_members t ON t.notify_session = s.id "
      "JOIN team_messages m ON m.member_id = t.id WHERE s.ended_at IS NULL AND m.unread = 1 "
      "AND m.kind IN ('done', 'failed', 'noReport', 'needsYou')");
  if (!noted) {
    tarn_core::log::error(kLogTarget, "could not restore terminal report notifications: {}", noted.error().message);
    return;
  }
  for (const auto& id : *noted) {
    if (live.contains(id)) note_reports(id);
  }
}

// Returns shared ownership, so a thread that holds or waits for the mutex keeps it alive even when
// forget_session erases the map entry.
std::shared_ptr<std::mutex> AgentWake::session_lock(const std::string& session) {
  std::lock_guard lock(locks_mutex_);
  auto& slot = session_locks_[session];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

bool AgentWake::has_draft(const std::string& session) {
  std::lock_guard lock(state_mutex_);
  return drafts_.contains(session);
}

// Memory is updated first and state_mutex_ is released before the database is used. A failed save
// is logged, and the mark in memory still counts.
void AgentWake::set_draft(const std::string& session, bool draft) {
  {
    std::lock_guard lock(state_mutex_);
    if (draft) {
      drafts_.insert(session);
    } else {
      drafts_.erase(session);
    }
  }
  if (!app_db_) return;
  auto conn = app_db_->lock();
  if (auto done = conn->execute("UPDATE terminal_sessions SET input_draft = ?2 WHERE id = ?1 AND ended_at IS NULL",
                                session, draft);
      !done) {
    tarn_core::log::error(kLogTarget, "could not save whether terminal {} has a draft: {}", session,
                          done.error().message);
  }
}

// The session lock keeps a paste from landing between the check of the draft and the keys.
std::expected<void, terminal::TerminalError> AgentWake::write_terminal_input(const std::string& session,
                                                                             std::string_view input) {
  {
    auto lock = session_lock(session);
    std::lock_guard held(*lock);
    const bool before = has_draft(session);
    const bool after = agent_wake::draft_after(before, input);
    // The mark goes up before the write and, further down, comes off only after a successful one,
    // so an Enter that could not be written keeps the draft.
    if (!before && after) set_draft(session, true);
    if (auto wrote = terminals_->write(session, input); !wrote) return wrote;
    if (before && !after) set_draft(session, false);
  }
  // Runs after the session lock is released, since the thread it starts needs that same lock.
  try_deliver(session);
  return {};
}

void AgentWake::note_reports(const std::string& session) {
  {
    std::lock_guard lock(state_mutex_);
    pending_reports_.insert(session);
  }
  try_deliver(session);
}

void AgentWake::on_agent_status(const std::string& session) { try_deliver(session); }

void AgentWake::forget_session(const std::string& session) {
  {
    std::lock_guard lock(state_mutex_);
    pending_reports_.erase(session);
    drafts_.erase(session);
  }
  std::lock_guard lock(locks_mutex_);
  session_locks_.erase(session);
}

// A cheap first check that avoids starting a thread when nothing is pending. It decides nothing
// else; deliver_reports looks at the state again under the session lock.
void AgentWake::try_deliver(const std::string& session) {
  {
    std::lock_guard lock(state_mutex_);
    if (!pending_reports_.contains(session)) return;
  }
  // The caller never waits for a delivery.
  try {
    // The thread is detached, so it holds a shared_ptr to the service and its own copy of the id.
    std::thread([self = shared_from_this(), session] { self->deliver_reports(session); }).detach();
  } catch (const std::system_error& e) {
    // The pending mark is still set here, so the next event for the session tries again.
    tarn_core::log::error(kLogTarget, "could not hand the reports to coordinator {}: {}", session, e.what());
  }
}

// Several threads may come here for one session. They take turns on the session lock: the first to
// deliver clears the mark, and the next finds none and returns, unless new reports were noted
// meanwhile.
void AgentWake::deliver_reports(const std::string& session) {
  auto lock = session_lock(session);
  std::lock_guard held(*lock);
  {
    const auto info = terminals_->info(session);
    std::lock_guard state(state_mutex_);
    if (!info || !info->running) {
      pending_reports_.erase(session);
      return;
    }
    if (!pending_reports_.contains(session)) return;
    const bool idle = info->status == AgentStatus::Done || info->status == AgentStatus::Idle;
    // The mark stays, and the next status change or input tries again. A terminal without an agent
    // status also stops here.
    if (!idle || drafts_.contains(session)) return;
    // Cleared before the reports are taken, so a note that arrives during the paste sets a fresh
    // mark and is not lost.
    pending_reports_.erase(session);
  }
  // A status can outlive its agent: a shell left in the terminal must not get the paste.
  if (!terminals_->agent_in_foreground(session)) {
    std::lock_guard state(state_mutex_);
    pending_reports_.insert(session);
    return;
  }
  auto taken = reports_->take_reports(session);
  if (!taken) return;
  if (auto pasted = paste_and_submit(session, taken->text); pasted) {
    reports_->reports_delivered(taken->messages);
  } else {
    // The messages go back to their source and the mark is set again. Nothing retries here; the
    // next event does.
    reports_->reports_not_delivered(taken->messages);
    {
      std::lock_guard state(state_mutex_);
      pending_reports_.insert(session);
    }
    tarn_core::log::error(kLogTarget, "could not hand the reports to coordinator {}: {}", session, pasted.error());
  }
}

// Runs under the session lock held by deliver_reports, pause included, so the person's keys cannot
// fall between the paste and Enter.
std::expected<void, std::string> AgentWake::paste_and_submit(const std::string& session, const std::string& text) {
  const auto not_at_agent = [] { return std::unexpected(terminal::agent_not_in_foreground().message()); };
  if (!terminals_->agent_in_foreground(session)) return not_at_agent();
  if (auto wrote = terminals_->write(session, agent_wake::wake_message(text)); !wrote) {
    return std::unexpected(wrote.error().message());
  }
  std::this_thread::sleep_for(submit_pause_);
  // Without Enter, a paste left on the line of a shell does not run.
  if (!terminals_->agent_in_foreground(session)) return not_at_agent();
  if (auto wrote = terminals_->write(session, "\r"); !wrote) return std::unexpected(wrote.error().message());
  return {};
}

}  // namespace tarn::orchestration
