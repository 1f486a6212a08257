// The changes watch of a worktree on an SSH host, against the real tarn-server
// installed on a shell host: when the host's own watcher cannot start, the
// unforced poll carries on, sending only what changed.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/events.hpp"
#include "changes/ssh_changes_test_support.hpp"
#include "changes/watch_state.hpp"
#include "core/json.hpp"
#include "core/test_repos.hpp"
#include "core/watching/worktree_watcher.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::changes {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace std::chrono_literals;

TEST(SshWatch, AHostThatCannotWatchLeavesTheUnforcedPoll) {
  ssh_changes::SshChangesDesk desk;
  auto& app = desk.app;
  // Polls this often would send a version each time were they forced.
  app.state.manage(std::make_shared<WatchState>(app.handle, PollPeriods{50ms, 50ms}));
  events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  const auto ok = [&](const std::string& command, const std::string& args) { return desk.ok(command, args); };

  // More folders than the host's watcher takes on.
  const fs::path repo = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("host-repos") / "big"));
  test_repos::identify(repo);
  for (int i = 0; i <= static_cast<int>(tarn_core::watching::kWatchBudget); ++i) fs::create_directories(repo / "d" / std::to_string(i));
  const std::string worktree = desk.import(repo);

  auto first = ok("watch_worktree", R"({"worktreePath":")" + worktree + R"("})");
  EXPECT_EQ(json::write(*first.as_object()->find("files")), "[]");
  const auto versions = [&] {
    return static_cast<std::size_t>(std::ranges::count(app.events.events(), std::string("worktree-changes-changed"),
                                                       &test_support::EmittedEvent::name));
  };
  const auto listing = [&](const std::string& file) {
    const auto sent = app.events.events();
    return std::ranges::any_of(sent, [&](const auto& e) {
      return e.name == "worktree-changes-changed" && e.payload_json.find(file) != std::string::npos;
    });
  };

  // The poll finds a file written on the host; a version says so, and only
  // a further change makes another.
  test_support::write_file(repo / "note.txt", "x");
  ASSERT_TRUE(test_support::wait_for([&] { return listing("note.txt"); }, 30s));
  const std::size_t after_note = versions();
  EXPECT_FALSE(app.events.wait_for("worktree-changes-changed", after_note + 1, 1500ms))
      << "a version was sent with nothing changed";
  test_support::write_file(repo / "later.txt", "y");
  EXPECT_TRUE(test_support::wait_for([&] { return listing("later.txt"); }, 30s));
  ok("watch_worktree", R"({"worktreePath":null})");
}

}  // namespace
}  // namespace tarn::changes
