// The host's worktree watch on a real repository: the batches come as
// watchChanged events on the channel, a bad path or too many folders as
// watchError, and closing the control queue ends it without a word.

#include "server/watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/test_repos.hpp"
#include "server/host_link_test_support.hpp"
#include "support/temp_env.hpp"

namespace tarn_server::watch {
namespace {

using namespace std::chrono_literals;
using test_link::PipeLink;
namespace fs = std::filesystem;
namespace wire = remote_wire;
using test_repos::git;
using test_repos::write;

struct Watch {
  Watch(PipeLink& link, std::string path, std::size_t budget = tarn_core::watching::kWatchBudget) {
    auto [sender, receiver] = make_control_queue();
    controls = std::move(sender);
    thread = std::thread(worktree_watcher_thread, std::move(receiver), std::move(path), std::ref(*link.link), 5u,
                         budget);
  }
  ~Watch() {
    controls.reset();
    thread.join();
  }
  ControlSender controls;
  std::thread thread;
};

bool lists(const wire::event::WatchChanged& e, const std::string& folder) {
  return std::ranges::find(e.directories, folder) != e.directories.end();
}

TEST(HostWatch, TouchingFilesGivesBatchesOfTheirFolders) {
  const fs::path w = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("watch") / "w"));
  write(w / "src" / "app" / "main.c", "int main;\n");
  PipeLink link;
  Watch watch(link, w.string());
  // The watches are in place once a change at the root is seen.
  ASSERT_TRUE(test_link::eventually([&] {
    write(w / "probe.txt", "x");
    return link.event<wire::event::WatchChanged>(5, [](const auto& e) { return lists(e, ""); }, 300ms).has_value();
  }));
  write(w / "src" / "app" / "main.c", "int main(void);\n");
  auto changed = link.event<wire::event::WatchChanged>(5, [](const auto& e) { return lists(e, "src/app"); });
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->everything);
  git(w, {"add", "probe.txt"});
  ASSERT_TRUE(link.event<wire::event::WatchChanged>(5, [](const auto& e) { return e.git; }));
  write(w / ".gitignore", "build/\n");
  auto everything = link.event<wire::event::WatchChanged>(5, [](const auto& e) { return e.everything; });
  ASSERT_TRUE(everything);
  EXPECT_TRUE(everything->directories.empty());
  // watchStop closes the queue: nothing more is sent.
  watch.controls.reset();
  watch.thread.join();
  watch.thread = std::thread([] {});
  write(w / "after.txt", "x");
  EXPECT_FALSE(link.event<wire::event::WatchChanged>(5, {}, 1500ms));
}

TEST(HostWatch, ABadPathOrTooManyFoldersIsOneWatchError) {
  PipeLink link;
  {
    Watch watch(link, "relative/path");
    auto error = link.event<wire::event::WatchError>(5);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Choose an absolute path on the remote host.");
  }
  const fs::path w = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("watch") / "w"));
  fs::create_directories(w / "a" / "b");
  {
    Watch watch(link, w.string(), 2);
    auto error = link.event<wire::event::WatchError>(5);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "the worktree has too many folders to watch");
  }
}

TEST(HostWatch, RefusedWatchesNameTheSystemsReason) {
  using tarn_core::watching::WatchStartError;
  EXPECT_EQ(start_failure_text({WatchStartError::Kind::System, "", ENOSPC, fs::path("/w/a")}),
            "the system refused the watch: OS file watch limit reached. about [\"/w/a\"]");
  EXPECT_EQ(start_failure_text({WatchStartError::Kind::System, "", ENOENT, fs::path("/w/\"q\"")}),
            "the system refused the watch: No path was found. about [\"/w/\\\"q\\\"\"]");
  EXPECT_EQ(start_failure_text({WatchStartError::Kind::System, "", EACCES, std::nullopt}),
            "the system refused the watch: Permission denied (os error 13)");
}

}  // namespace
}  // namespace tarn_server::watch
