// Remote projects through the commands the window calls, against the real
// tarn-server installed on a shell host (remote commands run here through a
// stand-in ssh, which also serves ssh:// origins to the host's git): import,
// clone and project worktrees are saved, listed as SSH projects, worked on
// through the link, and forgotten.

#include "remote/remote_projects.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/command_list.hpp"
#include "core/json.hpp"
#include "core/test_repos.hpp"
#include "ipc/dispatcher.hpp"
#include "remote/checkout_removal.hpp"
#include "remote/fake_host_for_tests.hpp"
#include "remote/remote_request.hpp"
#include "remote/worktree_targets.hpp"
#include "support/must.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "workspace/workspace_service.hpp"
#include "support/dispatch_call.hpp"

namespace tarn::remote {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using test_hosts::ShellHost;
using test_repos::git;

std::string fmt_id(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "6f1c2d3e-0000-4000-8000-%012d", i);
  return text;
}

std::string member(const json::Value& value, const char* name) {
  const auto* object = value.as_object();
  const auto* found = object ? object->find(name) : nullptr;
  return found && found->as_string() ? *found->as_string() : json::write(found ? *found : json::Value());
}

struct Desk {
  ShellHost host;
  fs::path home = test_support::make_temp_dir("remote-home");
  test_support::TestApp app;
  ipc::Dispatcher dispatcher{app.handle, command_list()};
  std::shared_ptr<RemoteState> state;
  std::shared_ptr<workspace::WorkspaceService> workspace;
  std::string host_id;

  explicit Desk(fs::path builds = test_hosts::real_builds()) : host(test_hosts::fast_timings(), std::move(builds)) {
    auto db = persistence::open_app_database(home / "app.db");
    test_support::must(db, "the app database did not open");
    state = std::make_shared<RemoteState>(home, *db, host.registry.resource_folder, host.registry.timings);
    app.state.manage(state);
    workspace = std::make_shared<workspace::WorkspaceService>(*db, workspace::WorktreesFolderProbe{}, state);
    app.state.manage(workspace);
    host_id = member(ok("remote_host_save", R"({"id":null,"label":"Build box","alias":"shellhost","serverDirectory":null})"),
                     "id");
  }
  ~Desk() { shutdown_remote(*state); }

  ipc::InvokeReply call(const std::string& command, const std::string& args) {
    return test_support::dispatch_call(dispatcher, command, args);
  }
  json::Value ok(const std::string& command, const std::string& args = "{}") {
    return test_support::dispatch_ok(dispatcher, command, args);
  }
  // The plain sentence of a remote command, or the IpcError's JSON of another.
  std::string failure(const std::string& command, const std::string& args) {
    return test_support::dispatch_failure(dispatcher, command, args);
  }
  std::string import(const fs::path& path, const std::string& scope = "null") {
    return R"({"hostId":")" + host_id + R"(","path":")" + path.string() + R"(","scopeId":)" + scope + "}";
  }
};

// Marks the checkout of `worktree` as used by a terminal session.
void state_uses(Desk& desk, const std::string& worktree) {
  std::lock_guard lock(desk.state->checkout_uses_lock);
  desk.state->checkout_uses[parse_ssh_worktree_id(worktree).value()] = 1;
}

TEST(RemoteProjects, ImportRefreshesItsRecordAndRefusesAnotherRepositoryThere) {
  Desk desk;
  const fs::path repo = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("host-repos") / "app"));
  auto first = desk.ok("remote_project_import", desk.import(repo));
  EXPECT_EQ(json::write(first.as_object()->find("scopeId") ? *first.as_object()->find("scopeId") : json::Value()), "null");
  EXPECT_EQ(member(*first.as_object()->find("checkout"), "branch"), "main");

  test_repos::commit_file(repo, "b.txt", "b\n");
  const std::string scope = "\"0b5e6f70-1c2d-4e3f-8a9b-0c1d2e3f4a5b\"";
  auto again = desk.ok("remote_project_import", desk.import(repo, scope));
  EXPECT_EQ(member(again, "id"), member(first, "id")) << "the same host and folder keep their record";
  EXPECT_EQ(member(again, "scopeId"), "0b5e6f70-1c2d-4e3f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(member(*again.as_object()->find("checkout"), "head"), git(repo, {"rev-parse", "HEAD"}));

  EXPECT_EQ(desk.failure("remote_project_import", desk.import(repo, "\"workspace-1\"")),
            "Choose a valid Projects workspace");

  fs::rename(repo, repo.string() + "-before");
  test_repos::make_repo(repo);
  EXPECT_EQ(desk.failure("remote_project_import", desk.import(repo)),
            "This path now points to a different repository. Remove the old checkout first");
  EXPECT_EQ(desk.ok("remote_checkouts").as_array()->size(), 1u);
  EXPECT_EQ(member(desk.ok("remote_checkouts").as_array()->at(0), "id"), member(first, "id"));
}

TEST(RemoteProjects, SshProjectIsListedWorkedOnAndForgotten) {
  Desk desk;
  const fs::path repo = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("host-repos") / "web"));
  test_repos::identify(repo);
  auto saved = desk.ok("remote_project_import", desk.import(repo));
  const std::string main_id = ssh_worktree_id(member(saved, "id"));

  auto repos = desk.ok("list_repos");
  ASSERT_EQ(repos.as_array()->size(), 1u);
  const json::Value project = repos.as_array()->at(0);
  const std::string project_id = member(project, "id");
  EXPECT_TRUE(project_id.starts_with("tarn-ssh-project:"));
  EXPECT_EQ(member(project, "name"), "web");
  EXPECT_EQ(member(project, "path"), main_id);

  const std::string pid = R"("repoId":")" + project_id + R"(")";
  EXPECT_EQ(json::write(desk.ok("repo_refs", "{" + pid + "}")), R"({"defaultBase":"main","refs":["main"]})");
  EXPECT_EQ(desk.failure("create_worktree", "{" + pid + R"(,"name":"x","baseRef":"other"})"),
            R"({"kind":"changeRefused","message":"Choose the current branch of this remote project as the starting point."})");
  auto made = desk.ok("create_worktree", "{" + pid + R"(,"name":" fix.login ","baseRef":"main"})");
  EXPECT_EQ(member(made, "branch"), "fix.login");
  const std::string folder = member(*made.as_object()->find("destination"), "path");
  EXPECT_TRUE(folder.starts_with(repo.parent_path().string() + "/tarn-fix-login-")) << folder;
  EXPECT_TRUE(fs::exists(fs::path(folder) / "README.md"));
  auto listed = desk.ok("list_worktrees", "{" + pid + "}");
  ASSERT_EQ(listed.as_array()->size(), 2u);
  EXPECT_EQ(json::write(*listed.as_array()->at(0).as_object()->find("isMain")), "true");

  // Changes go through the link to the host's checkout.
  const std::string worktree = member(made, "path");
  const std::string wt = R"("worktreePath":")" + worktree + R"(")";
  test_repos::write(fs::path(folder) / "notes.txt", "remote\n");
  EXPECT_TRUE(desk.ok("stage_change", "{" + wt + R"(,"relativePath":"notes.txt"})").is_null());
  EXPECT_TRUE(
      desk.ok("commit_changes", "{" + wt + R"(,"summary":"Add notes","description":"","amend":false,"allowPushed":false})")
          .is_null());
  EXPECT_EQ(git(folder, {"log", "-1", "--format=%s"}), "Add notes");
  auto commits = desk.ok("list_commits", "{" + wt + R"(,"limit":5})");
  EXPECT_EQ(member(commits.as_array()->at(0), "subject"), "Add notes");
  EXPECT_NE(desk.failure("read_file", "{" + wt + R"(,"relativePath":"missing.txt"})").find(R"("kind":"pathNotFound")"),
            std::string::npos)
      << "the server's failure keeps its kind";
  auto text = desk.ok("read_file", "{" + wt + R"(,"relativePath":"notes.txt"})");
  EXPECT_EQ(member(text, "content"), "remote\n");

  // A terminal kept in the checkout holds it; the removal on the host is done all the same.
  state_uses(desk, member(made, "path"));
  EXPECT_EQ(desk.failure("remove_worktree", "{" + pid + "," + wt + R"(,"force":false})"),
            R"({"kind":"internal","message":"background task failed: Close the SSH terminals before forgetting this checkout."})");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(desk.ok("remote_checkouts").as_array()->size(), 2u);
  {
    std::lock_guard lock(desk.state->checkout_uses_lock);
    desk.state->checkout_uses.clear();
  }
  ASSERT_TRUE(registry::forget_checkout(*desk.state, parse_ssh_worktree_id(worktree).value()));

  EXPECT_EQ(desk.failure("remove_worktree", "{" + pid + R"(,"worktreePath":")" + main_id + R"(","force":false})"),
            R"({"kind":"cannotRemoveMainWorktree","message":"the main worktree cannot be removed"})");
  EXPECT_TRUE(desk.ok("move_repo", "{" + pid + R"(,"folderId":null})").is_null());
  EXPECT_TRUE(desk.ok("remove_repo", "{" + pid + "}").is_null());
  EXPECT_EQ(json::write(desk.ok("list_repos")), "[]");
  EXPECT_EQ(desk.failure("remove_repo", "{" + pid + "}"),
            R"({"kind":"internal","message":"background task failed: That SSH project is no longer registered"})");
  EXPECT_EQ(json::write(desk.ok("remote_host_remove", R"({"id":")" + desk.host_id + R"("})")), "true");
}

TEST(RemoteProjects, CloneAndProjectWorktreeFromAnSshOrigin) {
  Desk desk;
  const fs::path local = test_repos::make_repo(test_support::make_temp_dir("desk-repos") / "shop");
  const fs::path bare = fs::canonical(local.parent_path()) / "shop.git";
  test_repos::add_bare_origin(local, bare);
  const std::string origin = "ssh://origin-host" + bare.string();

  auto cloned = desk.ok("remote_project_clone", R"({"hostId":")" + desk.host_id + R"(","url":")" + origin +
                                                    R"(/","scopeId":null})");
  EXPECT_EQ(member(cloned, "displayName"), "shop");
  EXPECT_EQ(member(*cloned.as_object()->find("checkout"), "head"), git(local, {"rev-parse", "main"}));
  EXPECT_EQ(desk.failure("remote_project_clone", R"({"hostId":")" + desk.host_id +
                                                     R"(","url":"https://user:secret@example.com/a.git","scopeId":null})"),
            "Choose a direct HTTPS or SSH Git origin, without a password, token, query, or fragment.");

  // A local project gets a worktree on the host from a base it has published.
  git(local, {"remote", "set-url", "origin", origin});
  auto project = desk.ok("add_repo", R"({"path":")" + local.string() + R"(","folderId":null})");
  const std::string repo_id = member(project, "id");
  const auto worktree = [&](const std::string& base, const std::string& branch) {
    return R"({"repoId":")" + repo_id + R"(","hostId":")" + desk.host_id + R"(","base":")" + base +
           R"(","branch":")" + branch + R"("})";
  };
  auto made = desk.ok("remote_create_project_worktree", worktree("main", "tarn/feature"));
  EXPECT_EQ(member(made, "linkedRepoId"), repo_id);
  EXPECT_EQ(member(*made.as_object()->find("checkout"), "branch"), "tarn/feature");
  auto listed = desk.ok("list_worktrees", R"({"repoId":")" + repo_id + R"("})");
  ASSERT_EQ(listed.as_array()->size(), 2u) << "the host's worktree follows the local one";
  EXPECT_EQ(member(listed.as_array()->at(1), "path"), ssh_worktree_id(member(made, "id")));
  EXPECT_EQ(member(*listed.as_array()->at(1).as_object()->find("destination"), "label"), "Build box");

  for (const auto& [base, branch, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"origin/HEAD", "x", "Choose a named branch published on origin."},
           {"refs/tags/v1", "x", "Choose a named branch published on origin."},
           {"nope", "x", "Choose a local branch published on origin, or select an origin branch directly."},
           {"main", "bad..name", "Choose a valid Git branch name."},
       }) {
    EXPECT_EQ(desk.failure("remote_create_project_worktree", worktree(base, branch)), text) << base << " " << branch;
  }
  git(local, {"remote", "remove", "origin"});
  EXPECT_EQ(desk.failure("remote_create_project_worktree", worktree("main", "y")),
            "This project needs a Git remote named origin before it can be prepared on another machine.");
  git(local, {"remote", "add", "origin", origin});
  git(local, {"config", "--add", "remote.origin.url", origin + "2"});
  EXPECT_EQ(desk.failure("remote_create_project_worktree", worktree("main", "y")),
            "The project must have exactly one Git origin URL.");
  EXPECT_EQ(desk.failure("remote_create_project_worktree",
                         R"({"repoId":"0b5e6f70-1c2d-4e3f-8a9b-0c1d2e3f4a5b","hostId":")" + desk.host_id +
                             R"(","base":"main","branch":"z"})"),
            "That local project is no longer available");
}

TEST(RemoteProjects, WorkerWorktreeSitsBesideTheTeamsAndInheritsItsLinks) {
  Desk desk;
  const fs::path repo = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("host-repos") / "team"));
  auto host = registry::find_host(desk.state->registry, desk.host_id);
  ASSERT_TRUE(host);
  auto slot = host_slot(*desk.state, *host);
  ASSERT_TRUE(slot);
  auto inspected = server_connection::call<remote_wire::RemoteCheckout>(
      **slot, remote_wire::Request{remote_wire::request::Inspect{repo.string()}});
  ASSERT_TRUE(inspected);
  auto team = save_checkout(*desk.state, *host, *inspected,
                            {"0b5e6f70-1c2d-4e3f-8a9b-0c1d2e3f4a5b", "1b5e6f70-1c2d-4e3f-8a9b-0c1d2e3f4a5b", "Team"});
  ASSERT_TRUE(team) << team.error();
  for (const char* bad : {"tarn-task-0A1B2C3D", "tarn-task-0a1b2c3", "tarn-task-0a1b2c3d4", "task-0a1b2c3d"}) {
    EXPECT_EQ(create_worker_worktree(*desk.state, *host, *team, bad), std::unexpected("Invalid worker branch.")) << bad;
  }
  auto worker = create_worker_worktree(*desk.state, *host, *team, "tarn-task-0a1b2c3d");
  ASSERT_TRUE(worker) << worker.error();
  EXPECT_EQ(worker->checkout.path, repo.parent_path().string() + "/tarn-task-0a1b2c3d");
  EXPECT_EQ(worker->linked_repo_id, team->linked_repo_id);
  EXPECT_EQ(worker->scope_id, team->scope_id);
  EXPECT_EQ(worker->display_name, std::nullopt);
  RemoteWorkspace rooted = *team;
  rooted.checkout.path = "team";
  EXPECT_EQ(create_worker_worktree(*desk.state, *host, rooted, "tarn-task-0a1b2c3e"),
            std::unexpected("The remote worktree has no parent folder."));
}

TEST(RemoteProjects, SavedCheckoutsAreBoundedAndTheHostMustStayTheSame) {
  Desk desk(test_hosts::make_builds());
  std::vector<RemoteWorkspace> full;
  for (int i = 0; i < 128; ++i) {
    RemoteWorkspace c{.id = fmt_id(i), .host_id = desk.host_id};
    c.checkout = {.path = "/srv/" + std::to_string(i), .git_common_dir = "/srv/g", .git_identity = "1:2", .branch = {}, .head = "a"};
    full.push_back(c);
  }
  ASSERT_TRUE(registry::save_checkouts(desk.state->registry, full));
  const auto before = desk.host.logged("request").size();
  EXPECT_EQ(desk.failure("remote_project_clone",
                         R"({"hostId":")" + desk.host_id + R"(","url":"https://example.com/a.git","scopeId":null})"),
            "Remove a saved checkout before adding another");
  EXPECT_EQ(desk.host.logged("request").size(), before) << "nothing was sent to the host";
  auto host = registry::find_host(desk.state->registry, desk.host_id);
  remote_wire::RemoteCheckout extra{.path = "/srv/extra", .git_common_dir = "/g", .git_identity = "1:3", .branch = {}, .head = "b"};
  EXPECT_EQ(save_checkout(*desk.state, *host, extra, {}), std::unexpected("Remove a saved checkout before adding another"));
  auto refreshed = save_checkout(*desk.state, *host, full[5].checkout, {});
  ASSERT_TRUE(refreshed) << "refreshing a saved one is always allowed";
  EXPECT_EQ(refreshed->id, full[5].id);

  RemoteHost renamed = *host;
  renamed.alias = "elsewhere";
  EXPECT_EQ(save_checkout(*desk.state, renamed, full[5].checkout, {}),
            std::unexpected("The remote host changed while opening this checkout"));
}

TEST(RemoteProjects, CloneNamesAndWorkspaceTargets) {
  for (const auto& [url, name] : std::vector<std::pair<std::string, std::string>>{
           {"https://example.com/team/app.git", "app"},
           {"https://example.com/team/app.git///", "app"},
           {"git@example.com:app.git", "app"},
           {"ssh://example.com/team/.git", ".git"},
           {"https://example.com/" + std::string(150, 'n'), std::string(100, 'n')},
       }) {
    EXPECT_EQ(clone_display_name(url), name) << url;
  }
  EXPECT_EQ(validate_project_target(std::nullopt).value(), std::nullopt);
  EXPECT_TRUE(validate_project_target("0B5E6F70-1C2D-4E3F-8A9B-0C1D2E3F4A5B"));
  EXPECT_TRUE(validate_project_target("{0b5e6f70-1c2d-4e3f-8a9b-0c1d2e3f4a5b}"));
  EXPECT_EQ(validate_project_target("workspace"), std::unexpected("Choose a valid Projects workspace"));
  EXPECT_EQ(require_ssh_worktree(nullptr, "/home/me/app"), std::unexpected("This worktree is not on an SSH host"));
  EXPECT_EQ(require_ssh_worktree(nullptr, "tarn-ssh://0B5E6F70-1C2D-4E3F-8A9B-0C1D2E3F4A5B"),
            std::unexpected("The SSH worktree identifier is invalid"));
  EXPECT_EQ(require_ssh_worktree(nullptr, "tarn-ssh://0b5e6f70-1c2d-4e3f-8a9b-0c1d2e3f4a5b"),
            std::unexpected("SSH worktrees are unavailable."));
}

}  // namespace
}  // namespace tarn::remote
