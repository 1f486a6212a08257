#pragma once
// A manager wired as setup wires it, over a daemon served in the test process,
// a real app database file and recording sinks.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "base/events.hpp"
#include "core/json.hpp"
#include "ipc/dispatcher.hpp"
#include "pty_daemon/daemon_test_support.hpp"
#include "support/recording_sinks.hpp"
#include "terminal/terminal_events.hpp"
#include "support/temp_env.hpp"
#include "team/team_setup.hpp"
#include "terminal/terminal_manager.hpp"
#include "support/proc_files.hpp"

namespace tarn::terminal::testing_support {

using namespace std::chrono_literals;

inline std::shared_ptr<persistence::AppDatabase> open_test_database(const std::filesystem::path& path) {
  auto db = persistence::open_app_database(path);
  EXPECT_TRUE(db) << (db ? "" : persistence::fmt_database_error(db.error()));
  return db ? *db : nullptr;
}

/// The statuses `agent-status-changed` reported for terminal `id`, in order ("null" for none).
inline std::vector<std::string> agent_statuses_of(const test_support::RecordingEventSink& events, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& event : events.events()) {
    if (event.name != "agent-status-changed") continue;
    auto value = tarn_core::json::parse(event.payload_json);
    if (!value || *value->as_object()->find("id")->as_string() != id) continue;
    const tarn_core::json::Value* status = value->as_object()->find("status");
    out.push_back(status->is_null() ? "null" : *status->as_string());
  }
  return out;
}

/// Gives the manager a Team over its own app.db, as setup does, and registers it.
inline std::shared_ptr<team::TeamService> link_test_team(test_support::TestApp& app, TerminalManager& manager) {
  auto store = open_test_database(test_support::make_temp_dir("team-db") / "app.db");
  auto service = std::make_shared<team::TeamService>(store, [](const std::string&) { return false; });
  app.state.manage(service);
  manager.set_team_link(team::session_team_link(service, app.handle));
  return service;
}

inline std::shared_ptr<TerminalManager> make_manager(test_support::TestApp& app, std::shared_ptr<OutputChannels> channels,
                                                     std::optional<std::filesystem::path> daemon_folder,
                                                     std::shared_ptr<persistence::AppDatabase> db,
                                                     std::optional<codex_bridge::BridgeSettings> codex = std::nullopt,
                                                     std::optional<std::filesystem::path> daemon_program = std::nullopt,
                                                     std::string shell = "/bin/sh",
                                                     std::optional<std::uint64_t> ssh_spool_bytes = std::nullopt) {
  if (!app.state.try_get<events::EventRegistry>()) {
    events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  }
  ManagerOptions options;
  if (daemon_folder) {
    auto host = std::make_shared<daemon_host::DaemonHost>();
    host->folder = *daemon_folder;
    host->program = std::move(daemon_program);
    host->enabled = [] { return true; };
    options.daemon = host;
  }
  options.configured_shell = [shell] { return std::optional<std::string>(shell); };
  if (ssh_spool_bytes) options.ssh_spool_bytes = [bytes = *ssh_spool_bytes] { return bytes; };
  options.sink = std::make_shared<AppEventSink>(app.handle, channels);
  options.app_db = std::move(db);
  options.version = "test";
  options.codex_bridge = std::move(codex);
  options.hub = app.state.try_get<tarn_core::agents::HookHub>();
  options.browser_owners = app.state.try_get<browser::SessionOwners>();
  auto manager = std::make_shared<TerminalManager>(std::move(options));
  link_test_team(app, *manager);
  return manager;
}

/// Everything the recording channel sink received on `channel`, headers removed.
inline std::string channel_text(const test_support::RecordingChannelSink& sink, std::uint32_t channel) {
  std::string text;
  for (const auto& [id, bytes] : sink.chunks()) {
    if (id == channel && bytes.size() >= 4) text.append(bytes.begin() + 4, bytes.end());
  }
  return text;
}

/// Processes whose command line is `... --pty-daemon <folder>`.
inline std::vector<pid_t> daemons_serving(const std::filesystem::path& folder) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = test_support::proc_text(entry.path() / "cmdline");
    if (cmdline.find(std::string("--pty-daemon\0", 13) + folder.string()) != std::string::npos) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

/// Polls `ready` every 20 ms for up to 10 s.
template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

/// Waits until the threads of the terminals' sessions have ended: they report
/// to the app's sinks, so the app must outlive them.
inline bool session_threads_ended(std::chrono::milliseconds limit = 10s) {
  return eventually(
      [] {
        return std::ranges::none_of(test_support::thread_names(), [](const std::string& name) {
          return name.starts_with("pty-reader-") || name.starts_with("pty-output-") || name.starts_with("pty-waiter-");
        });
      },
      limit);
}

/// What an AppImage's runtime hands the program it starts, with the mount on
/// a search path of the test's own (a login shell sets PATH afresh).
struct AppImageEnvironment {
  std::filesystem::path mount = test_support::make_temp_dir("mount_tarn");
  std::string libraries = (mount / "usr/lib").string();
  std::string search = (mount / "usr/share").string() + ":/usr/share";
  test_support::ScopedEnv appimage{"APPIMAGE", "/tmp/Tarn.AppImage"};
  test_support::ScopedEnv appdir{"APPDIR", mount.c_str()};
  test_support::ScopedEnv owd{"OWD", "/tmp"};
  test_support::ScopedEnv argv0{"ARGV0", "Tarn.AppImage"};
  test_support::ScopedEnv library_path{"LD_LIBRARY_PATH", libraries.c_str()};
  test_support::ScopedEnv search_path{"TARN_TEST_SEARCH_PATH", search.c_str()};
};

/// Starts a terminal in `worktree` that prints the environment lines an
/// AppImage could leave, and answers its screen once they are out.
inline std::string image_lines_in_shell(TerminalManager& manager, const std::string& worktree) {
  auto info = manager.create_terminal(
      worktree, "env | grep -E '^(APPIMAGE|APPDIR|OWD|ARGV0|LD_LIBRARY_PATH|TARN_TEST_SEARCH_PATH)='; echo env-$((6*7))",
      200, 40, MemberBinding::automatic());
  EXPECT_TRUE(info) << (info ? "" : info.error().message());
  if (!info) return {};
  std::string screen;
  EXPECT_TRUE(eventually([&] {
    auto snapshot = manager.snapshot(info->id);
    screen = snapshot ? snapshot->data : std::string();
    return screen.find("env-42") != std::string::npos;
  })) << screen;
  return screen;
}

/// Checks that the screen of `image_lines_in_shell` shows none of the image.
inline void expect_no_image_lines(const std::string& screen, const char* where) {
  for (const char* gone : {"APPIMAGE=", "APPDIR=", "OWD=", "ARGV0=", "LD_LIBRARY_PATH="}) {
    EXPECT_EQ(screen.find(gone), std::string::npos) << where << ": " << gone << "\n" << screen;
  }
  EXPECT_NE(screen.find("TARN_TEST_SEARCH_PATH=/usr/share\r\n"), std::string::npos) << where << "\n" << screen;
}

/// Calls a command through the program's dispatcher and waits for its answer.
inline ipc::InvokeReply call(ipc::Dispatcher& dispatcher, std::string command, std::string args) {
  auto promise = std::make_shared<std::promise<ipc::InvokeReply>>();
  auto future = promise->get_future();
  ipc::Resolver resolver = [promise](ipc::InvokeReply reply) { promise->set_value(std::move(reply)); };
  EXPECT_TRUE(dispatcher.invoke(ipc::Invoke{command, std::move(args), "main", nullptr}, resolver)) << command;
  if (future.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "no answer from " << command;
    return {};
  }
  return future.get();
}

}  // namespace tarn::terminal::testing_support
