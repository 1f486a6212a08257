/*
 * Ties terminal sessions to team members by passing the calls of the terminal manager on to the
 * TeamService. Errors leave here as plain sentences, and changes that went through are announced
 * with an event. The service has to be registered by setup_team_service, and the terminal manager
 * has to be registered too, before link_terminals_to_team runs; if either is absent that call does
 * nothing.
 */
#include "team/team_setup.hpp"

#include "persistence/app_database_setup.hpp"
#include "team/team_events.hpp"

namespace tarn::team {
namespace {

// Shares ownership of the service, so the service lives at least as long as the terminal manager
// holds this link.
class TeamLink final : public terminal::SessionTeamLink {
 public:
  TeamLink(std::shared_ptr<TeamService> service, AppHandle app) : service_(std::move(service)), app_(app) {}

  std::expected<void, std::string> attach_member(const std::string& member_id, const std::string& id) override {
    return told(service_->set_session(member_id, id));
  }
  // A worker may run in a worktree of its own on the host, beside the member's: the
  // session is bound as a local one is, whatever SSH worktree it runs in.
  std::expected<void, std::string> attach_ssh_member(const std::string& member_id, const std::string& id,
                                                     const std::string&) override {
    return attach_member(member_id, id);
  }
  std::expected<void, std::string> give_member(const std::string& id, const std::string& worktree,
                                               std::optional<HarnessId> harness) override {
    // The joined member itself is not passed on. A session that already has its member here also
    // counts as joined, so the event goes out then as well.
    auto joined = service_->join_session(id, worktree, harness);
    if (!joined) return std::unexpected(team_error_message(joined.error()));
    emit_team_changed(app_);
    return {};
  }
  std::expected<void, std::string> dismiss_member(const std::string& id) override {
    auto removed = service_->dismiss_session_member(id);
    if (!removed) return std::unexpected(team_error_message(removed.error()));
    // A session without a member gives false: the call still succeeds, but nothing changed and no
    // event is sent.
    if (*removed) emit_team_changed(app_);
    return {};
  }

 private:
  // The common ending for calls without a value: the event is sent only after the service has
  // accepted the change.
  std::expected<void, std::string> told(TeamResult<void> result) {
    if (!result) return std::unexpected(team_error_message(result.error()));
    emit_team_changed(app_);
    return {};
  }

  std::shared_ptr<TeamService> service_;
  AppHandle app_;
};

}  // namespace

std::expected<std::shared_ptr<TeamService>, std::string> setup_team_service(StateRegistry& state,
                                                                            const std::filesystem::path& user_home,
                                                                            BotExists bot_exists) {
  // Its own connection, so Team transactions never wait behind the workspace's.
  auto store = persistence::open_app_database_connection(state, user_home);
  if (!store) return std::unexpected(persistence::fmt_database_error(store.error()));
  state.manage(std::make_shared<TeamService>(std::move(*store), std::move(bot_exists)));
  // Taken from the registry, so the caller gets the instance that link_terminals_to_team looks up
  // later.
  return state.try_get<TeamService>();
}

std::shared_ptr<terminal::SessionTeamLink> session_team_link(std::shared_ptr<TeamService> service, AppHandle app) {
  return std::make_shared<TeamLink>(std::move(service), app);
}

void link_terminals_to_team(AppHandle& app) {
  auto service = app.state.try_get<TeamService>();
  auto manager = app.state.try_get<terminal::TerminalManager>();
  if (service && manager) manager->set_team_link(session_team_link(std::move(service), app));
}

}  // namespace tarn::team
