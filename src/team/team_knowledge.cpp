// What a Team knows besides its members: the notes of each worktree's Team,
// linked to members as context, and the roles every worktree shares. The
// changes of notes take the team lock; role changes and reads take only the
// connection's.

#include "team/store_rows.hpp"
#include "team/team_rules.hpp"
#include "team/team_service.hpp"
#include "team/team_store.hpp"
#include "core/text_rules.hpp"

namespace tarn::team {
namespace {

using Kind = TeamError::Kind;
using store_rows::col;
using store_rows::each_row;
using store_rows::fail;
using tarn_core::sqlite::Connection;
using tarn_core::sqlite::Statement;
using tarn_core::text::char_count;
using tarn_core::text::trim_unicode;

// The trimmed name of 1 to 60 characters with a text of at most 20000.
TeamResult<std::string> check_note(const std::string& name, const std::string& content) {
  // The name is measured after trimming, so a name of blanks counts 0 and is refused, while " Plan
  // " is kept as "Plan" with 4. The content is measured untrimmed, and an empty one passes.
  const auto trimmed = trim_unicode(name);
  const auto count = char_count(trimmed);
  if (count < 1 || count > 60 || char_count(content) > 20000) return refuse(Kind::InvalidNote);
  return std::string(trimmed);
}

// The outer result carries a failed read, the inner optional a note that does not exist. The
// connection's lock ends on return, so a caller that writes after this read must hold the team
// lock across both calls.
TeamResult<std::optional<std::string>> select_note_content(persistence::AppDatabase& db, const std::string& worktree,
                                                           const std::string& name) {
  auto conn = db.lock();
  auto found = conn->query_one<std::string>("SELECT content FROM team_notes WHERE worktree = ?1 AND name = ?2",
                                            worktree, name);
  if (!found) return fail(found.error());
  return std::move(*found);
}

// Writes under the name as passed: nothing is trimmed or measured here, so callers hand in what
// check_note returned, and they hold the team lock.
TeamResult<void> upsert_note(persistence::AppDatabase& db, const std::string& worktree, const std::string& name,
                             const std::string& content) {
  // An existing note keeps the name it was made with; only its text changes.
  return team_store::write(db, [&](Connection& conn) {
    return team_store::exec(conn,
                            "INSERT INTO team_notes (worktree, name, content) VALUES (?1, ?2, ?3) "
                            "ON CONFLICT (worktree, name) DO UPDATE SET content = excluded.content",
                            worktree, name, content);
  });
}

// Reads the first column of each row in the order the statement asks for, holding the connection's
// lock until the last row. No rows give an empty list; one unreadable column fails the call and
// drops the texts already collected.
template <typename... Args>
TeamResult<std::vector<std::string>> texts(persistence::AppDatabase& db, std::string_view sql, const Args&... args) {
  auto conn = db.lock();
  std::vector<std::string> out;
  auto read = each_row(
      *conn, sql,
      [&](const Statement& row) -> TeamResult<void> {
        auto text = col<std::string>(row, 0);
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
        return {};
      },
      args...);
  if (!read) return std::unexpected(read.error());
  return out;
}

// Runs one change and answers whether it touched a row.
template <typename... Args>
TeamResult<bool> changed_a_row(persistence::AppDatabase& db, std::string_view sql, const Args&... args) {
  bool changed = false;
  auto written = team_store::write(db, [&](Connection& conn) -> TeamResult<void> {
    auto done = team_store::exec(conn, sql, args...);
    // The count belongs to the statement that last finished on this connection, so it is read
    // inside the same write, before another statement can replace it. After a failed exec it is
    // stale, but then the error below goes out and the flag is not used.
    changed = conn.changes() != 0;
    return done;
  });
  if (!written) return std::unexpected(written.error());
  return changed;
}

}  // namespace

// Compare and save: an absent expected text stands for a note that must not exist yet. A mismatch
// answers false and writes nothing; errors are kept for refused input and a failing store.
TeamResult<bool> TeamService::save_note_if_unchanged(const std::string& worktree, const std::string& name,
                                                     const std::optional<std::string>& expected,
                                                     const std::string& content) {
  auto trimmed = check_note(name, content);
  if (!trimmed) return std::unexpected(trimmed.error());
  // Held from the read to the write, so no other change of notes can slip between the comparison
  // and the upsert.
  auto lock = lock_team();
  auto current = select_note_content(*store_, worktree, *trimmed);
  if (!current) return std::unexpected(current.error());
  if (current->has_value() != expected.has_value()) return false;
  // The line above leaves both texts present or both absent, so a present expected text means
  // current can be dereferenced.
  if (expected && **current != *expected) return false;
  if (auto written = upsert_note(*store_, worktree, *trimmed, content); !written) {
    return std::unexpected(written.error());
  }
  return true;
}

// Replaces whatever text the note holds, without the comparison save_note_if_unchanged makes.
TeamResult<void> TeamService::write_note(const std::string& worktree, const std::string& name,
                                         const std::string& content) {
  auto trimmed = check_note(name, content);
  if (!trimmed) return std::unexpected(trimmed.error());
  auto lock = lock_team();
  return upsert_note(*store_, worktree, *trimmed, content);
}

// Replaces one piece of the text and stores the whole note again. In "step one, step two", "one"
// is found at 5, the second search starts at 8 and finds nothing, and "1" gives "step 1, step
// two". "step" is found at 0 and again at 10, so that edit is refused.
TeamResult<void> TeamService::edit_note(const std::string& worktree, const std::string& name,
                                        const std::string& old_text, const std::string& new_text) {
  // The read, the edit in memory and the write share one team lock; otherwise a change made in
  // between would be overwritten.
  auto lock = lock_team();
  auto current = select_note_content(*store_, worktree, name);
  if (!current) return std::unexpected(current.error());
  if (!*current) return std::unexpected(TeamError::note_not_found(name));
  std::string content = std::move(**current);
  if (old_text.empty()) return refuse(Kind::EditNotUnique);
  const std::size_t at = content.find(old_text);
  if (at == std::string::npos || content.find(old_text, at + old_text.size()) != std::string::npos) {
    return refuse(Kind::EditNotUnique);
  }
  content.replace(at, old_text.size(), new_text);
  // The limit applies to the edited text, since a short note can outgrow 20000 characters through
  // new_text. Checking before the write leaves the stored note as it was on a refusal.
  auto trimmed = check_note(name, content);
  if (!trimmed) return std::unexpected(trimmed.error());
  return upsert_note(*store_, worktree, *trimmed, content);
}

TeamResult<std::string> TeamService::read_note(const std::string& worktree, const std::string& name) {
  auto content = select_note_content(*store_, worktree, name);
  if (!content) return std::unexpected(content.error());
  if (!*content) return std::unexpected(TeamError::note_not_found(name));
  return std::move(**content);
}

TeamResult<std::vector<std::string>> TeamService::note_names(const std::string& worktree) {
  return texts(*store_, "SELECT name FROM team_notes WHERE worktree = ?1 ORDER BY name", worktree);
}

// An empty list means no links were found; the note itself is not looked up.
TeamResult<std::vector<std::string>> TeamService::note_members(const std::string& worktree, const std::string& name) {
  return texts(*store_, "SELECT member_id FROM team_note_members WHERE worktree = ?1 AND note = ?2 ORDER BY member_id",
               worktree, name);
}

TeamResult<std::vector<std::string>> TeamService::member_notes(const std::string& member_id) {
  return texts(*store_, "SELECT note FROM team_note_members WHERE member_id = ?1 ORDER BY note", member_id);
}

// A delete that touches no row is reported as a missing note, so deleting twice fails the second
// time.
TeamResult<void> TeamService::delete_note(const std::string& worktree, const std::string& name) {
  auto lock = lock_team();
  auto deleted = changed_a_row(*store_, "DELETE FROM team_notes WHERE worktree = ?1 AND name = ?2", worktree, name);
  if (!deleted) return std::unexpected(deleted.error());
  if (!*deleted) return std::unexpected(TeamError::note_not_found(name));
  return {};
}

// The member must exist and belong to the worktree, and the note must exist, checked in that order
// under the same team lock as the insert. Linking again is a success that changes nothing.
TeamResult<void> TeamService::link_note(const std::string& worktree, const std::string& name,
                                        const std::string& member_id) {
  auto lock = lock_team();
  auto members = team_store::load_members(*store_);
  if (!members) return std::unexpected(members.error());
  const TeamMember* member = team_rules::find(*members, member_id);
  if (!member) return std::unexpected(TeamError::not_found(member_id));
  if (member->worktree != worktree) return refuse(Kind::OtherWorktree);
  auto note = select_note_content(*store_, worktree, name);
  if (!note) return std::unexpected(note.error());
  if (!*note) return std::unexpected(TeamError::note_not_found(name));
  return team_store::write(*store_, [&](Connection& conn) {
    return team_store::exec(conn,
                            "INSERT INTO team_note_members (worktree, note, member_id) VALUES (?1, ?2, ?3) "
                            "ON CONFLICT (worktree, note, member_id) DO NOTHING",
                            worktree, name, member_id);
  });
}

// False says there was no such link; unlike in delete_note, that is no error.
TeamResult<bool> TeamService::unlink_note(const std::string& worktree, const std::string& name,
                                          const std::string& member_id) {
  auto lock = lock_team();
  return changed_a_row(*store_, "DELETE FROM team_note_members WHERE worktree = ?1 AND note = ?2 AND member_id = ?3",
                       worktree, name, member_id);
}

TeamResult<std::vector<TeamRole>> TeamService::roles() {
  auto conn = store_->lock();
  std::vector<TeamRole> out;
  auto read = each_row(*conn, "SELECT name, prompt FROM team_roles ORDER BY name",
                       [&](const Statement& row) -> TeamResult<void> {
                         auto name = col<std::string>(row, 0);
                         if (!name) return std::unexpected(name.error());
                         auto prompt = col<std::string>(row, 1);
                         if (!prompt) return std::unexpected(prompt.error());
                         out.push_back({std::move(*name), std::move(*prompt)});
                         return {};
                       });
  if (!read) return std::unexpected(read.error());
  return out;
}

TeamResult<std::optional<std::string>> TeamService::role_prompt(const std::string& name) {
  auto conn = store_->lock();
  auto found = conn->query_one<std::string>("SELECT prompt FROM team_roles WHERE name = ?1", name);
  if (!found) return fail(found.error());
  return std::move(*found);
}

// The name goes through the shared role check; the prompt is trimmed here and must keep 1 to 4000
// characters. Both are stored trimmed. On a conflict the statement sets the prompt alone, so the
// first spelling of the name stays.
TeamResult<void> TeamService::save_role(const std::string& name, const std::string& prompt) {
  auto trimmed = team_rules::check_role(name);
  if (!trimmed) return std::unexpected(trimmed.error());
  const auto text = trim_unicode(prompt);
  const auto count = char_count(text);
  if (count < 1 || count > 4000) return refuse(Kind::InvalidRolePrompt);
  // "reviewer" replaces the prompt of "Reviewer": the name column ignores case.
  return team_store::write(*store_, [&](Connection& conn) {
    return team_store::exec(conn,
                            "INSERT INTO team_roles (name, prompt) VALUES (?1, ?2) "
                            "ON CONFLICT (name) DO UPDATE SET prompt = excluded.prompt",
                            *trimmed, std::string(text));
  });
}

TeamResult<bool> TeamService::delete_role(const std::string& name) {
  return changed_a_row(*store_, "DELETE FROM team_roles WHERE name = ?1", name);
}

}  // namespace tarn::team
