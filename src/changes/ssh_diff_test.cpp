// The diff view's answer for a worktree on an SSH host, against the real
// tarn-server installed on a shell host: the host sends both texts as it does
// for any diff, and the drawn diff is made here from them.

#include <gtest/gtest.h>

#include <string>

#include "app/command_list.hpp"
#include "core/json.hpp"
#include "core/test_repos.hpp"
#include "ipc/dispatcher.hpp"
#include "persistence/app_database.hpp"
#include "remote/fake_host_for_tests.hpp"
#include "remote/remote_state.hpp"
#include "remote/worktree_targets.hpp"
#include "support/dispatch_call.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "workspace/workspace_service.hpp"

namespace tarn::changes {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

std::string text_member(const json::Value& value, const char* name) {
  const auto* found = value.as_object() ? value.as_object()->find(name) : nullptr;
  return found && found->as_string() ? *found->as_string() : "";
}

TEST(SshDiff, AHostsTextsAreDrawnAsALocalWorktreesAre) {
  remote::test_hosts::ShellHost host(remote::test_hosts::fast_timings(), remote::test_hosts::real_builds());
  const fs::path home = test_support::make_temp_dir("ssh-diff-home");
  test_support::TestApp app;
  ipc::Dispatcher dispatcher{app.handle, command_list()};
  auto db = persistence::open_app_database(home / "app.db");
  ASSERT_TRUE(db);
  auto remote = std::make_shared<remote::RemoteState>(home, *db, host.registry.resource_folder, host.registry.timings);
  app.state.manage(remote);
  app.state.manage(std::make_shared<workspace::WorkspaceService>(*db, workspace::WorktreesFolderProbe{}, remote));
  struct Shutdown {
    remote::RemoteState& state;
    ~Shutdown() { remote::shutdown_remote(state); }
  } shutdown{*remote};
  const auto ok = [&](const std::string& command, const std::string& args) {
    return test_support::dispatch_ok(dispatcher, command, args);
  };

  const fs::path repo = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("host-repos") / "diff"));
  test_repos::identify(repo);
  std::string before;
  for (int i = 1; i <= 20; i++) before += "line " + std::to_string(i) + "\n";
  test_repos::commit_file(repo, "notes.txt", before);
  std::string after = before;
  after.replace(after.find("line 10\n"), 8, "ten\n");
  test_support::write_file(repo / "notes.txt", after);

  const std::string host_id =
      text_member(ok("remote_host_save", R"({"id":null,"label":"Build box","alias":"shellhost","serverDirectory":null})"), "id");
  auto saved = ok("remote_project_import",
                  R"({"hostId":")" + host_id + R"(","path":")" + repo.string() + R"(","scopeId":null})");
  const std::string worktree = remote::ssh_worktree_id(text_member(saved, "id"));
  const std::string args = R"({"worktreePath":")" + worktree +
                           R"(","relativePath":"notes.txt","originalPath":null,"source":{"kind":"unstaged"}})";
  const auto texts = ok("read_file_diff", args);
  EXPECT_EQ(text_member(texts, "modified"), after);
  EXPECT_EQ(json::write(ok("read_drawn_diff", args)),
            R"({"hasOriginal":true,"hasModified":true,"pieces":[)"
            R"({"originalLine":1,"modifiedLine":1,"changed":false,"folded":6,"original":[],"modified":[]},)"
            R"({"originalLine":7,"modifiedLine":7,"changed":false,"folded":0,"original":["line 7","line 8","line 9"],)"
            R"("modified":["line 7","line 8","line 9"]},)"
            R"({"originalLine":10,"modifiedLine":10,"changed":true,"folded":0,"original":["line 10"],"modified":["ten"]},)"
            R"({"originalLine":11,"modifiedLine":11,"changed":false,"folded":0,"original":["line 11","line 12","line 13"],)"
            R"("modified":["line 11","line 12","line 13"]},)"
            R"({"originalLine":14,"modifiedLine":14,"changed":false,"folded":8,"original":[],"modified":[]}]})");
}

}  // namespace
}  // namespace tarn::changes
