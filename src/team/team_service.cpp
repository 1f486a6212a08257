/*
 * Turns requests to change the stored Team into checked database writes. A typical change takes
 * the team mutex, loads the members afresh, tests the request against team_rules and against the
 * other members, and then passes a callback to team_store::write that holds its SQL steps. No
 * member list is kept between calls, so the shared state is the database and the mutex. Methods
 * whose names end in _locked expect the caller to hold that mutex already; the others shown take
 * it themselves or call one that does. Errors travel back as TeamError values, and the refusals
 * found while checking come before anything is written.
 */
#include "team/team_service.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "team/team_rules.hpp"
#include "team/team_store.hpp"
#include "team/team_work.hpp"
#include "core/text_rules.hpp"

namespace tarn::team {
namespace {

using Kind = TeamError::Kind;
using team_rules::Edge;
using team_rules::find;

// Flattens the depends_on lists into (member, depends on) pairs for the cycle check. With
// `except`, that member's own edges are left out, which set_dependencies uses because those edges
// are about to be replaced and must not count beside the new ones.
std::vector<Edge> stored_edges(const std::vector<TeamMember>& members, const std::string& except = {}) {
  std::vector<Edge> edges;
  for (const auto& member : members) {
    if (member.id == except) continue;
    for (const auto& on : member.depends_on) edges.emplace_back(member.id, on);
  }
  return edges;
}

TeamResult<std::vector<TeamMember>> load_members(persistence::AppDatabase& db) { return team_store::load_members(db); }

// Answers a copy, not a pointer into the list, so callers can keep the record as the state before
// a change. A missing id becomes a NotFound error, which dismiss_session_member relies on to
// recognise a member that has already gone.
TeamResult<TeamMember> found(const std::vector<TeamMember>& members, const std::string& id) {
  const TeamMember* member = find(members, id);
  if (!member) return std::unexpected(TeamError::not_found(id));
  return *member;
}

// A new bot member, checked against the working list.
TeamResult<TeamMember> bot_entry(const NewBotMember& entry, const std::vector<TeamMember>& working,
                                 const BotExists& bot_exists) {
  if (auto ok = team_rules::check_worktree(entry.worktree); !ok) return std::unexpected(ok.error());
  // The id's form is checked before bot_exists is asked, so the lookup only gets ids that passed
  // is_bot_id.
  if (!team_rules::is_bot_id(entry.bot_id)) return refuse(Kind::InvalidBotId);
  // An empty std::function throws when called, so it is tested first; without a lookup function
  // the bot counts as unknown.
  if (!bot_exists || !bot_exists(entry.bot_id)) return refuse(Kind::UnknownBot);
  // One bot may have members in several worktrees but only one in each. `working` also holds the
  // earlier entries of the same batch, so adding the same bot twice to one worktree in a single
  // batch is refused too.
  for (const auto& m : working) {
    if (m.kind == TeamMemberKind::Bot && m.bot_id == entry.bot_id && m.worktree == entry.worktree) {
      return refuse(Kind::BotAlreadyInTeam);
    }
  }
  auto role = team_rules::check_role(entry.role);
  if (!role) return std::unexpected(role.error());
  TeamMember member;
  member.id = team_store::new_uuid_string();
  member.worktree = entry.worktree;
  member.kind = TeamMemberKind::Bot;
  member.role = std::move(*role);
  member.bot_id = entry.bot_id;
  // A bot is an orchestrator from the start, and set_orchestrator refuses to take that from it.
  member.orchestrator = true;
  member.expanded = true;
  return member;
}

// A new agent member, checked against the working list; dependencies still unresolved.
TeamResult<TeamMember> agent_entry(const NewAgentMember& entry, const std::vector<TeamMember>& working) {
  if (entry.session_id) {
    if (auto ok = team_rules::check_session_id(*entry.session_id); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = team_rules::check_worktree(entry.worktree); !ok) return std::unexpected(ok.error());
  auto role = team_rules::check_role(entry.role);
  if (!role) return std::unexpected(role.error());
  TeamMember member;
  // The id and worktree are filled in before the parent check below, because check_parent gets
  // this half-built member as the one to be placed.
  member.id = team_store::new_uuid_string();
  member.worktree = entry.worktree;
  member.kind = TeamMemberKind::Agent;
  member.role = std::move(*role);
  // The comparison must stay inside this test: two empty optionals compare equal, so an entry
  // without a session would otherwise clash with the first member that has none.
  if (entry.session_id) {
    for (const auto& m : working) {
      if (m.session_id == entry.session_id) return refuse(Kind::SessionTaken);
    }
  }
  // Task, done-when line, dependencies and the Pending state exist only under an orchestrator. For
  // an entry without a parent these fields are neither checked nor copied, so the member starts as
  // a root without a task.
  if (entry.parent_id) {
    if (auto ok = team_rules::check_parent(working, member, *entry.parent_id); !ok) return std::unexpected(ok.error());
    auto task = team_rules::check_task_text(entry.task);
    if (!task) return std::unexpected(task.error());
    auto acceptance = team_rules::check_task_text(entry.acceptance);
    if (!acceptance) return std::unexpected(acceptance.error());
    member.parent_id = entry.parent_id;
    member.task = std::move(*task);
    member.acceptance = std::move(*acceptance);
    // The list may still hold batch keys instead of member ids here; add_members_locked swaps them
    // once it has seen the whole batch.
    member.depends_on = entry.depends_on;
    member.task_state = TaskState::Pending;
  }
  if (entry.key) {
    // The length is taken after trimming, and add_members_locked stores the key trimmed as well. A
    // key of one letter between spaces counts 1 and passes, one of spaces alone counts 0 and is
    // refused, and 61 characters are too many.
    const auto count = tarn_core::text::char_count(tarn_core::text::trim_unicode(*entry.key));
    if (count < 1 || count > 60) return refuse(Kind::InvalidKey);
  }
  member.orchestrator = entry.orchestrator;
  // Only an orchestrator at the root starts unfolded. One that is added under another orchestrator
  // starts folded, and an agent that is no orchestrator does so wherever it stands.
  member.expanded = entry.orchestrator && !entry.parent_id;
  member.harness = entry.harness;
  member.session_id = entry.session_id;
  member.start_when_released = entry.start_when_released;
  return member;
}

// Writes a changed member row, first closing its work item when its orchestrator changed.
TeamResult<void> write_member_change(persistence::AppDatabase& db, const TeamMember& before, const TeamMember& after,
                                     const std::function<TeamResult<void>(tarn_core::sqlite::Connection&)>& more) {
  return team_store::write(db, [&](tarn_core::sqlite::Connection& conn) -> TeamResult<void> {
    // Moving from no parent to one, from one to none, or from one to another all count as a
    // change. Setting the parent it already has does not, so the current work item then goes on.
    if (before.parent_id != after.parent_id) {
      // A new orchestrator closes the work the member did for the old one.
      if (auto kept = team_store::record_work_history(conn, before.id); !kept) return std::unexpected(kept.error());
      // The new work item starts without a notify session, because the old one belonged to the
      // work done for the former orchestrator. This has to follow the history step, which needs
      // the old work item still in the row.
      auto started = team_store::set_member_work_item(conn, before.id, team_store::new_uuid_string(), std::nullopt);
      if (!started) return started;
    }
    if (auto done = team_store::update_member_row(conn, after); !done) return done;
    return more ? more(conn) : TeamResult<void>{};
  });
}

}  // namespace

TeamService::TeamService(std::shared_ptr<persistence::AppDatabase> store, BotExists bot_exists)
    : store_(std::move(store)), bot_exists_(std::move(bot_exists)) {}

// The mutex stays held for as long as the caller keeps the returned lock, so it must be stored in
// a named variable. std::mutex is not recursive: a method that holds it has to call the _locked
// variants, not the public methods that lock again.
TeamService::Lock TeamService::lock_team() { return Lock(team_mutex_); }

TeamResult<std::vector<TeamMember>> TeamService::snapshot() {
  auto lock = lock_team();
  return load_members(*store_);
}

TeamResult<TeamSnapshot> TeamService::full_snapshot() {
  auto lock = lock_team();
  return team_store::load_snapshot(*store_);
}

TeamResult<std::vector<TeamMember>> TeamService::add_members(const std::vector<NewTeamMember>& batch,
                                                             const std::optional<std::string>& notify_session) {
  auto lock = lock_team();
  return add_members_locked(batch, notify_session);
}

TeamResult<TeamMember> TeamService::add_member(const NewTeamMember& entry) {
  auto added = add_members({entry});
  if (!added) return std::unexpected(added.error());
  // A successful batch answers one member for each entry, so a batch of one has a front element to
  // move out.
  return std::move(added->front());
}

// Works in passes: build and check each entry, swap keys for ids, check the dependencies, then
// write. Only the last pass touches the database, so a refusal in an earlier one leaves it as it
// was. The caller must hold the team lock.
TeamResult<std::vector<TeamMember>> TeamService::add_members_locked(const std::vector<NewTeamMember>& batch,
                                                                    const std::optional<std::string>& notify_session) {
  auto existing = load_members(*store_);
  if (!existing) return std::unexpected(existing.error());
  // `working` starts as the stored members and grows with each accepted entry. Two entries that
  // claim the same session therefore collide just as an entry and a stored member would.
  std::vector<TeamMember> working = std::move(*existing);
  // The stored edges are taken before new members join `working`, whose copies of new members may
  // still carry keys in depends_on. The edges of new members are added further down from `added`,
  // where the keys have been resolved.
  const std::vector<Edge> stored = stored_edges(working);
  std::vector<TeamMember> added;
  std::map<std::string, std::string> keys;  // trimmed key -> new id
  for (const auto& entry : batch) {
    TeamResult<TeamMember> member = std::visit(
        [&](const auto& e) -> TeamResult<TeamMember> {
          if constexpr (std::is_same_v<std::decay_t<decltype(e)>, NewBotMember>) {
            return bot_entry(e, working, bot_exists_);
          } else {
            return agent_entry(e, working);
          }
        },
        static_cast<const std::variant<NewAgentMember, NewBotMember>&>(entry));
    if (!member) return std::unexpected(member.error());
    if (const auto* agent = std::get_if<NewAgentMember>(&entry); agent && agent->key) {
      const std::string key(tarn_core::text::trim_unicode(*agent->key));
      // emplace leaves the map alone when the key is already there and reports false. Without this
      // refusal, a dependency on that key could mean either of two members.
      if (!keys.emplace(key, member->id).second) return refuse(Kind::DuplicateKey);
    }
    // The order matters: `working` gets a copy first, and only then is the member moved into
    // `added`.
    working.push_back(*member);
    added.push_back(std::move(*member));
  }
  // Keys resolve only once every entry is known, so a dependency may name a later one.
  std::vector<Edge> edges = stored;
  for (auto& member : added) {
    for (auto& on : member.depends_on) {
      // A name that matches no key is left as it is and treated as a member id, so one list can
      // mix new and existing members.
      if (auto key = keys.find(on); key != keys.end()) on = key->second;
      edges.emplace_back(member.id, on);
    }
  }
  // This loop starts only after the edges of the whole batch are collected. If entry "a" waits for
  // "b" and "b" waits for "a", both edges are already present when "a" is checked, so the circle
  // can be seen at the first of the two.
  for (auto& member : added) {
    if (auto ok = team_rules::check_dependencies(working, member, member.depends_on, edges); !ok) {
      return std::unexpected(ok.error());
    }
  }
  // Orchestrators above a new member are unfolded so that the member is visible in the tree. The
  // set keeps an id once, so five new members under one orchestrator cause one UPDATE for it, not
  // five.
  std::set<std::string> opened;
  for (const auto& member : added) {
    for (auto& id : team_rules::orchestrators_above(working, member)) opened.insert(std::move(id));
  }
  auto written = team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) -> TeamResult<void> {
    for (const auto& member : added) {
      if (auto done = team_store::insert_member(conn, member); !done) return done;
      if (notify_session) {
        if (auto done = team_store::set_notify_session(conn, member.id, *notify_session); !done) return done;
      }
    }
    // Every new member exists before any waits for one, so a key of a later entry resolves.
    for (const auto& member : added) {
      if (auto done = team_store::replace_dependencies(conn, member.id, member.depends_on); !done) return done;
    }
    for (const auto& id : opened) {
      if (auto done = team_store::exec(conn, "UPDATE team_members SET expanded = 1 WHERE id = ?1", id); !done) {
        return done;
      }
    }
    return {};
  });
  if (!written) return std::unexpected(written.error());
  return added;
}

TeamResult<std::optional<std::string>> TeamService::remove_member(const std::string& id) {
  auto lock = lock_team();
  return remove_member_locked(id);
}

TeamResult<std::optional<std::string>> TeamService::remove_member_locked(const std::string& id) {
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  // This copy outlives the row, which is how the session can still be answered after the DELETE.
  auto member = found(*members, id);
  if (!member) return std::unexpected(member.error());
  auto written = team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) -> TeamResult<void> {
    // Its work outlives it in its bot's history, with copies of its last reports.
    if (auto kept = team_store::archive_work_reports(conn, id); !kept) return std::unexpected(kept.error());
    // Its members stay as roots and lose the task they had from it.
    auto reset = team_store::exec(conn,
                                  "UPDATE team_members SET task = '', acceptance = '', task_state = NULL, "
                                  "work_item_id = lower(hex(randomblob(16))), notify_session = NULL "
                                  "WHERE parent_id = ?1",
                                  id);
    if (!reset) return reset;
    return team_store::exec(conn, "DELETE FROM team_members WHERE id = ?1", id);
  });
  if (!written) return std::unexpected(written.error());
  return member->session_id;
}

TeamResult<void> TeamService::set_parent(const std::string& id, const std::optional<std::string>& parent_id) {
  auto lock = lock_team();
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  auto member = found(*members, id);
  if (!member) return std::unexpected(member.error());
  TeamMember after = *member;
  if (parent_id) {
    if (auto ok = team_rules::check_parent(*members, *member, *parent_id); !ok) return std::unexpected(ok.error());
    after.parent_id = parent_id;
    // Only a member without a state becomes Pending. One that moves from one orchestrator to
    // another keeps its task, done-when line and state, even when it is already running.
    if (!after.task_state) after.task_state = TaskState::Pending;
  } else {
    after.parent_id.reset();
    after.task.clear();
    after.acceptance.clear();
    after.task_state.reset();
  }
  return write_member_change(*store_, *member, after, [&](tarn_core::sqlite::Connection& conn) {
    // A root has no task and so nothing to wait for; set_dependencies refuses such a member for
    // the same reason. Only its own waits are deleted here, not the rows of others that wait for
    // it.
    if (!parent_id) return team_store::exec(conn, "DELETE FROM team_dependencies WHERE member_id = ?1", id);
    // Under the tree they talk already; the pair goes.
    const auto& [a, b] = std::minmax(id, *parent_id);
    return team_store::exec(conn, "DELETE FROM team_pairs WHERE a = ?1 AND b = ?2", a, b);
  });
}

TeamResult<void> TeamService::set_linked(const std::string& a, const std::string& b, bool linked) {
  auto lock = lock_team();
  // Sorting gives a pair one form whatever the order of the arguments: linking "m2" with "m1"
  // stores a = "m1" and b = "m2". The uniqueness check and the DELETE both depend on this.
  const auto& [low, high] = std::minmax(a, b);
  // Unlinking checks no rules and does not ask whether the members exist; when there is no such
  // pair, the DELETE matches no row.
  if (!linked) {
    return team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) {
      return team_store::exec(conn, "DELETE FROM team_pairs WHERE a = ?1 AND b = ?2", low, high);
    });
  }
  auto snapshot = team_store::load_snapshot(*store_);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto first = found(snapshot->members, a);
  if (!first) return std::unexpected(first.error());
  auto second = found(snapshot->members, b);
  if (!second) return std::unexpected(second.error());
  // This comes after both lookups, so an unknown id given twice is reported as not found and not
  // as a link to itself.
  if (a == b) return refuse(Kind::SelfLink);
  if (first->worktree != second->worktree) return refuse(Kind::OtherWorktree);
  for (const auto& pair : snapshot->pairs) {
    if (pair.a == low && pair.b == high) return refuse(Kind::AlreadyPaired);
  }
  // A member and its direct orchestrator can already talk through the tree, so a pair would be a
  // second link for the same two. Only the direct parent counts here, not one further up.
  if (first->parent_id == b || second->parent_id == a) return refuse(Kind::PairedThroughTree);
  if (first->kind == TeamMemberKind::Bot && second->kind == TeamMemberKind::Bot) return refuse(Kind::TwoBots);
  return team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) {
    return team_store::exec(conn, "INSERT INTO team_pairs (a, b) VALUES (?1, ?2)", low, high);
  });
}

TeamResult<void> TeamService::set_orchestrator(const std::string& id, bool orchestrator) {
  auto lock = lock_team();
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  auto member = found(*members, id);
  if (!member) return std::unexpected(member.error());
  if (!orchestrator) {
    if (member->kind == TeamMemberKind::Bot) return refuse(Kind::BotStaysOrchestrator);
    // An orchestrator with members below it cannot step down, since they would then answer to a
    // member that is none. They have to be moved or removed first.
    for (const auto& m : *members) {
      if (m.parent_id == id) return refuse(Kind::HasMembers);
    }
  }
  TeamMember after = *member;
  after.orchestrator = orchestrator;
  // The parent is the same before and after, so write_member_change starts no new work item, and
  // nullptr means there is no further step.
  return write_member_change(*store_, *member, after, nullptr);
}

TeamResult<void> TeamService::set_role(const std::string& id, const std::string& role) {
  auto lock = lock_team();
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  auto member = found(*members, id);
  if (!member) return std::unexpected(member.error());
  if (member->kind == TeamMemberKind::Bot) return refuse(Kind::BotKeepsRole);
  auto trimmed = team_rules::check_role(role);
  if (!trimmed) return std::unexpected(trimmed.error());
  return team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) {
    return team_store::exec(conn, "UPDATE team_members SET role = ?2 WHERE id = ?1", id, *trimmed);
  });
}

// Rewords the present task only: state, work item and history stay as they are. Handing out
// different work is what reassign is for.
TeamResult<void> TeamService::set_task(const std::string& id, const std::string& task, const std::string& acceptance) {
  auto lock = lock_team();
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  auto member = found(*members, id);
  if (!member) return std::unexpected(member.error());
  if (!member->parent_id) return refuse(Kind::NoTaskWithoutOrchestrator);
  auto new_task = team_rules::check_task_text(task);
  if (!new_task) return std::unexpected(new_task.error());
  auto new_acceptance = team_rules::check_task_text(acceptance);
  if (!new_acceptance) return std::unexpected(new_acceptance.error());
  return team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) {
    return team_store::exec(conn, "UPDATE team_members SET task = ?2, acceptance = ?3 WHERE id = ?1", id, *new_task,
                            *new_acceptance);
  });
}

TeamResult<void> TeamService::set_dependencies(const std::string& id, const std::vector<std::string>& ids) {
  auto lock = lock_team();
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  auto member = found(*members, id);
  if (!member) return std::unexpected(member.error());
  if (!member->parent_id) return refuse(Kind::NoTaskWithoutOrchestrator);
  // An empty task_state also differs from Pending, so it is refused in the same way as a started
  // or finished task.
  if (member->task_state != TaskState::Pending) return refuse(Kind::TaskStarted);
  // The ids are checked as given, with no keys to resolve, and against the edges of the other
  // members only, because the new list replaces the old one as a whole.
  if (auto ok = team_rules::check_dependencies(*members, *member, ids, stored_edges(*members, id)); !ok) {
    return std::unexpected(ok.error());
  }
  return team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) {
    return team_store::replace_dependencies(conn, id, ids);
  });
}

TeamResult<void> TeamService::set_expanded(const std::string& id, bool expanded) {
  auto lock = lock_team();
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  if (auto member = found(*members, id); !member) return std::unexpected(member.error());
  return team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) {
    return team_store::exec(conn, "UPDATE team_members SET expanded = ?2 WHERE id = ?1", id, expanded);
  });
}

TeamResult<void> TeamService::reassign(const std::string& id, const std::string& task, const std::string& acceptance,
                                       TaskState state, const std::optional<std::string>& notify_session) {
  auto lock = lock_team();
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  auto member = found(*members, id);
  if (!member) return std::unexpected(member.error());
  if (!member->parent_id) return refuse(Kind::NoTaskWithoutOrchestrator);
  auto new_task = team_rules::check_task_text(task);
  if (!new_task) return std::unexpected(new_task.error());
  auto new_acceptance = team_rules::check_task_text(acceptance);
  if (!new_acceptance) return std::unexpected(new_acceptance.error());
  // The parent stays the same, so write_member_change would not start a new work item here. That
  // is why this method records the history and sets the work item itself.
  TeamMember after = *member;
  after.task = std::move(*new_task);
  after.acceptance = std::move(*new_acceptance);
  after.task_state = state;
  return team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) -> TeamResult<void> {
    // The history sees the row as it was, before the new task lands.
    if (auto kept = team_store::record_work_history(conn, id); !kept) return std::unexpected(kept.error());
    if (auto done = team_store::update_member_row(conn, after); !done) return done;
    // From here on the member's reports count for a new work item, and they go to the session
    // given by the caller instead of the earlier one.
    return team_store::set_member_work_item(conn, id, team_store::new_uuid_string(), notify_session);
  });
}

TeamResult<void> TeamService::set_dispatch_state(const std::string& id, DispatchState state) {
  auto lock = lock_team();
  // The Team is not loaded first, because no rule about other members applies to this field.
  return team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) {
    return team_store::exec(conn, "UPDATE team_members SET dispatch_state = ?2 WHERE id = ?1", id,
                            std::string(dispatch_state_text(state)));
  });
}

// Calling this again for the same session and worktree answers the member that already exists, so
// a repeated start adds no second one. Lookup and insert run under one lock, so two starts of the
// same session cannot both miss each other and add a member.
TeamResult<TeamMember> TeamService::join_session(const std::string& session_id, const std::string& worktree,
                                                 std::optional<HarnessId> harness) {
  if (auto ok = team_rules::check_worktree(worktree); !ok) return std::unexpected(ok.error());
  auto lock = lock_team();
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  for (const auto& member : *members) {
    // An empty session_id never equals a string, so members without a session are passed over
    // here.
    if (member.session_id != session_id) continue;
    // A worker's terminal runs in its execution worktree, when it has one of its own.
    if (member.worktree == worktree || member.execution_worktree == worktree) return member;
    // The session belongs to a member in some other worktree, and a session may have only one
    // holder, so it is neither moved nor added a second time.
    return refuse(Kind::SessionTaken);
  }
  NewAgentMember entry;
  entry.role = harness ? std::string(tarn_core::agents::harness::display_name(*harness)) : std::string("Shell");
  entry.harness = harness;
  entry.worktree = worktree;
  entry.session_id = session_id;
  // The lock is already held, so this calls the _locked variant. The session id's form is checked
  // in there by agent_entry, and without a parent the new member becomes a root.
  auto added = add_members_locked({NewTeamMember(std::move(entry))}, std::nullopt);
  if (!added) return std::unexpected(added.error());
  return std::move(added->front());
}

TeamResult<void> TeamService::set_member_session(const std::string& id, const std::optional<std::string>& session_id,
                                                 const std::optional<std::string>& expected_worktree) {
  auto lock = lock_team();
  return set_member_session_locked(id, session_id, expected_worktree);
}

TeamResult<void> TeamService::set_session(const std::string& id, const std::optional<std::string>& session_id) {
  return set_member_session(id, session_id, std::nullopt);
}

TeamResult<void> TeamService::set_member_session_locked(const std::string& id,
                                                        const std::optional<std::string>& session_id,
                                                        const std::optional<std::string>& expected_worktree) {
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  auto member = found(*members, id);
  if (!member) return std::unexpected(member.error());
  // The expected worktree is an optional guard for callers that know where the session runs;
  // set_session passes none and so skips it.
  if (expected_worktree && *expected_worktree != member->worktree) return refuse(Kind::OtherWorktree);
  if (member->kind == TeamMemberKind::Bot) return refuse(Kind::BotHasNoSession);
  if (session_id) {
    if (auto ok = team_rules::check_session_id(*session_id); !ok) return std::unexpected(ok.error());
    for (const auto& m : *members) {
      // The member itself is left out, so giving it the session it already holds succeeds. As in
      // agent_entry, the test must stay inside the check for a given session, or clearing one
      // would clash with any other member that has none.
      if (m.id != id && m.session_id == session_id) return refuse(Kind::SessionTaken);
    }
  }
  return team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) {
    return team_store::exec(conn, "UPDATE team_members SET session_id = ?2 WHERE id = ?1", id, session_id);
  });
}

TeamResult<bool> TeamService::dismiss_session_member(const std::string& session_id) {
  std::optional<std::string> holder;
  {
    // The lock covers only this block, because remove_member takes it again and the mutex is not
    // recursive.
    auto lock = lock_team();
    auto members = load_members(*store_);
    if (!members) return std::unexpected(members.error());
    for (const auto& member : *members) {
      if (member.session_id == session_id) holder = member.id;
    }
  }
  if (!holder) return false;
  auto removed = remove_member(*holder);
  if (!removed) {
    // It went away between the two looks: nothing left to remove.
    if (removed.error().kind == Kind::NotFound) return false;
    return std::unexpected(removed.error());
  }
  return true;
}

TeamResult<void> TeamService::start_worker(const std::string& id, HarnessId harness, const std::string& session_id,
                                           const std::optional<std::string>& execution_worktree,
                                           const std::optional<std::string>& notify_session) {
  auto lock = lock_team();
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  auto member = found(*members, id);
  if (!member) return std::unexpected(member.error());
  if (member->kind == TeamMemberKind::Bot) return refuse(Kind::BotHasNoSession);
  if (auto ok = team_rules::check_session_id(session_id); !ok) return std::unexpected(ok.error());
  // The same rule as in set_member_session_locked: a worker may be restarted on its own session
  // but not on one that another member holds.
  for (const auto& m : *members) {
    if (m.id != id && m.session_id == session_id) return refuse(Kind::SessionTaken);
  }
  return team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) {
    // One UPDATE sets all of it, so a member is not seen as running with the session or harness of
    // an earlier start. The execution worktree and notify session are overwritten on each start,
    // also when the caller passes none.
    return team_store::exec(conn,
                            "UPDATE team_members SET harness = ?2, session_id = ?3, execution_worktree = ?4, "
                            "notify_session = ?5, task_state = 'running', dispatch_state = 'running' WHERE id = ?1",
                            id, std::string(tarn_core::agents::harness::harness_id_str(harness)), session_id,
                            execution_worktree, notify_session);
  });
}

namespace {

// `ids` followed, breadth first, by every member below them, each once.
std::vector<std::string> with_everything_below(const std::vector<TeamMember>& members, std::vector<std::string> ids) {
  // The list serves as both queue and result, so the loop goes by index and reads the size anew
  // each round while it grows. Starting with A, where B and C answer to A and D to B, it becomes
  // A, B, C, D. The search before each push keeps a member from being added twice and would also
  // end the walk on a circle of parents.
  for (std::size_t at = 0; at < ids.size(); ++at) {
    for (const auto& m : members) {
      if (m.parent_id == ids[at] && std::ranges::find(ids, m.id) == ids.end()) ids.push_back(m.id);
    }
  }
  return ids;
}

// May answer several ids, since a bot can have one member in each worktree.
std::vector<std::string> members_of_bot(const std::vector<TeamMember>& members, const std::string& bot_id) {
  std::vector<std::string> ids;
  for (const auto& m : members) {
    if (m.kind == TeamMemberKind::Bot && m.bot_id == bot_id) ids.push_back(m.id);
  }
  return ids;
}

}  // namespace

// Deletes exactly the ids it is given and does not look for members below them, so callers expand
// the list first. Unlike remove_member_locked, it neither archives reports nor resets the tasks of
// members left behind.
TeamResult<std::vector<TeamMember>> TeamService::delete_subtrees_locked(const std::vector<TeamMember>& members,
                                                                       std::vector<std::string> ids) {
  // The records are copied before the write, because callers get the deleted members back; they
  // come in the order of `members`, not of `ids`.
  std::vector<TeamMember> chosen;
  for (const auto& m : members) {
    if (std::ranges::find(ids, m.id) != ids.end()) chosen.push_back(m);
  }
  auto written = team_store::write(*store_, [&](tarn_core::sqlite::Connection& conn) -> TeamResult<void> {
    for (const auto& id : ids) {
      if (auto done = team_store::exec(conn, "DELETE FROM team_members WHERE id = ?1", id); !done) return done;
    }
    return {};
  });
  if (!written) return std::unexpected(written.error());
  return chosen;
}

TeamResult<std::vector<TeamMember>> TeamService::bot_subtree_locked(const std::string& bot_id,
                                                                   const std::optional<std::string>& worktree,
                                                                   bool remove) {
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  auto ids = with_everything_below(*members, members_of_bot(*members, bot_id));
  if (worktree) {
    // The worktree filter runs after the walk down the tree, not before. find cannot answer null
    // here, because the ids were taken from this same list.
    std::erase_if(ids, [&](const std::string& id) { return find(*members, id)->worktree != *worktree; });
  }
  // Both branches pick the same records in the same order, so bot_members shows what
  // remove_bot_members would take if the Team does not change in between.
  if (remove) return delete_subtrees_locked(*members, std::move(ids));
  std::vector<TeamMember> chosen;
  for (const auto& m : *members) {
    if (std::ranges::find(ids, m.id) != ids.end()) chosen.push_back(m);
  }
  return chosen;
}

TeamResult<std::size_t> TeamService::remove_members_of_missing_bots() {
  auto lock = lock_team();
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  std::vector<std::string> ids;
  for (const auto& m : *members) {
    // Agents have no bot_id and are skipped here; they go only when they stand below a member of a
    // missing bot.
    if (!m.bot_id || (bot_exists_ && bot_exists_(*m.bot_id))) continue;
    auto gone = with_everything_below(*members, members_of_bot(*members, *m.bot_id));
    ids.insert(ids.end(), gone.begin(), gone.end());
  }
  // The walk runs once for each member of a missing bot and collects all of that bot's members
  // each time. A bot with members in two worktrees and one agent below each gives 4 ids twice, so
  // 8 entries shrink to the 4 that are deleted and counted.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // The list is copied and not moved, because its size is the answer.
  auto removed = delete_subtrees_locked(*members, ids);
  if (!removed) return std::unexpected(removed.error());
  return ids.size();
}

TeamResult<std::vector<TeamMember>> TeamService::remove_subtrees(const std::vector<std::string>& ids) {
  auto lock = lock_team();
  auto members = load_members(*store_);
  if (!members) return std::unexpected(members.error());
  std::vector<std::string> chosen;
  for (const auto& id : ids) {
    // Unknown ids are dropped without an error, and repeated ones are kept once, since
    // with_everything_below does not clean up the list it starts from. Naming both a member and
    // one below it is fine: the lower one is already listed and is not added again.
    if (find(*members, id) && std::ranges::find(chosen, id) == chosen.end()) chosen.push_back(id);
  }
  return delete_subtrees_locked(*members, with_everything_below(*members, std::move(chosen)));
}

TeamResult<std::vector<TeamMember>> TeamService::remove_bot_members(const std::string& bot_id) {
  auto lock = lock_team();
  return bot_subtree_locked(bot_id, std::nullopt, true);
}

TeamResult<std::vector<TeamMember>> TeamService::remove_bot_members_in(const std::string& bot_id,
                                                                      const std::string& worktree) {
  auto lock = lock_team();
  return bot_subtree_locked(bot_id, worktree, true);
}

TeamResult<std::vector<TeamMember>> TeamService::bot_members(const std::string& bot_id) {
  auto lock = lock_team();
  return bot_subtree_locked(bot_id, std::nullopt, false);
}

}  // namespace tarn::team
