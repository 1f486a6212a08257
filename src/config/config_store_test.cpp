/*
 * Checks the settings store, its commands and its watcher against real files in temporary folders.
 * Most tests write a config.json, build a store on it, change settings through the store or the
 * command functions, and compare the text left on disk. Where events matter, Harness supplies the
 * app, and its sink records what the watcher emits from another thread. The concurrency tests read
 * back through a newly built store, so they judge the file and not the memory of the store that
 * wrote it.
 */
#include "config/config_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <condition_variable>
#include <sstream>
#include <thread>

#include "base/events.hpp"
#include "config/config_commands.hpp"
#include "config/config_setup.hpp"
#include "core/private_file.hpp"
#include "support/temp_env.hpp"

namespace tarn::config {
namespace {
namespace fs = std::filesystem;
namespace json = tarn_core::json;
using test_support::read_file;
using test_support::write_file;

// Keeps emitted events in arrival order. The watcher emits from its own thread while the test
// thread reads, so the mutex guards the list and the condition variable wakes a waiting test.
class RecordingSink final : public EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), std::move(payload));
    arrived_.notify_all();
    return {};
  }
  /// Waits up to `limit` for at least `count` events; returns all seen.
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t count, std::chrono::milliseconds limit) {
    // The predicate is checked before sleeping, so events that arrived earlier count and the call
    // may return at once. On a timeout the list comes back as it stands. Since it is never
    // cleared, `count` is a running total for the whole test; a test proves silence by asking for
    // one event more than it expects and letting the limit run out.
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class NoChannels final : public ChannelSink {
 public:
  bool send(std::uint32_t, std::span<const std::uint8_t>) override { return false; }
};

// The registry (which owns the watcher) goes before the sink it emits into.
struct Harness {
  RecordingSink events;
  NoChannels channels;
  Runtime runtime{Runtime::Options{.workers = 1, .blocking_threads = 1}};
  StateRegistry state;
  // Comes last because its initialiser takes the four members declared above it.
  AppHandle app{state, runtime, events, channels};
  Harness() { events::install_event_set(state, events::build_event_set(events::kEventNames)); }
};

// Only names the `.tarn` folder inside a new temporary one and does not create it, so a store
// built on this path starts with neither folder nor file.
fs::path fresh_home() { return test_support::make_temp_dir("cfg") / ".tarn"; }

// Wraps the store in the argument type of the command functions, so tests can call them directly.
ipc::State<ConfigStore> state_of(std::shared_ptr<ConfigStore> store) { return ipc::State<ConfigStore>(store); }

TEST(ConfigStore, NoFileGivesDefaultsAndAnAllDefaultUpdateCreatesNone) {
  test_support::ScopedEnv home("TARN_HOME", fresh_home().c_str());
  auto store = std::make_shared<ConfigStore>(config_file_path(std::getenv("TARN_HOME")), "/home/u");
  ConfigSnapshot snapshot = get_config(state_of(store));
  EXPECT_FALSE(snapshot.file_exists);
  EXPECT_FALSE(snapshot.file_broken);
  EXPECT_TRUE(snapshot.issues.empty());
  EXPECT_TRUE(snapshot.path.ends_with("config.json"));
  auto updated = update_config(AppConfig{}, state_of(store));
  ASSERT_TRUE(updated.has_value());
  EXPECT_FALSE(updated->file_exists);
  // With no file to change and no value that differs from the defaults there is nothing to write,
  // so saving must not leave an empty document behind.
  EXPECT_FALSE(fs::exists(store->path()));
}

TEST(ConfigStore, FontSizeUpdateWritesOnlyThatKeyInThePrettyForm) {
  Harness harness;
  const fs::path home = fresh_home();
  auto store = setup_config_store(harness.app, home, "/home/u");
  AppConfig config;
  config.terminal.font_size = 14;
  auto updated = update_config(config, state_of(store));
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  EXPECT_EQ(read_file(home / "config.json"), "{\n  \"terminal\": {\n    \"fontSize\": 14\n  }\n}\n");
  EXPECT_EQ(updated->config.terminal.font_size, 14);
  EXPECT_TRUE(updated->file_exists);
  struct stat status {};
  ASSERT_EQ(::stat((home / "config.json").c_str(), &status), 0);
  // The mask drops the file type bits of `st_mode` and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Two settings with no file: table order decides, not record order.
  config.terminal.shell = "/bin/zsh";
  config.usage.visible = false;
  ASSERT_TRUE(update_config(config, state_of(store)).has_value());
  // Parsing and writing again removes the layout but keeps the order of the keys, so this compares
  // order and values only.
  EXPECT_EQ(json::write(json::parse(read_file(home / "config.json")).value()),
            R"({"terminal":{"fontSize":14,"shell":"/bin/zsh"},"usage":{"visible":false}})");
}

TEST(ConfigStore, ALinkedConfigFileStaysALinkAndItsTargetIsUpdated) {
  const fs::path root = test_support::make_temp_dir("dotfiles");
  write_file(root / "dotfiles" / "tarn.json", "{\"usage\": {\"visible\": false}}\n");
  const fs::path home = root / ".tarn";
  fs::create_directories(home);
  // The relative target resolves from the folder holding the link: `.tarn/../dotfiles/tarn.json`.
  // A plain rename onto `config.json` would put a regular file where the link was, so the save has
  // to reach the target instead.
  fs::create_symlink("../dotfiles/tarn.json", home / "config.json");
  auto store = std::make_shared<ConfigStore>(config_file_path(home), "/home/u");
  // Starts from the loaded record because an update carries every setting. A default AppConfig
  // would bring `usage.visible` back to its default, and the key would vanish from the file.
  AppConfig config = store->snapshot_config();
  config.terminal.font_size = 14;
  ASSERT_TRUE(update_config(config, state_of(store)).has_value());
  EXPECT_TRUE(fs::is_symlink(home / "config.json"));
  EXPECT_EQ(json::write(json::parse(read_file(root / "dotfiles" / "tarn.json")).value()),
            R"({"usage":{"visible":false},"terminal":{"fontSize":14}})");
}

TEST(ConfigStore, SavesKilledMidWriteLeaveNoTemporaryFilesAfterTheNextStart) {
  const fs::path home = fresh_home();
  const fs::path path = config_file_path(home);
  // 8 << 20 is 8388608 characters, which makes each write long enough for a kill to land inside
  // it.
  const std::string big = "{\"pad\": \"" + std::string(8 << 20, 'x') + "\"}\n";
  fs::create_directories(home);
  auto leftovers = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(home)) {
      if (entry.path().filename().string().starts_with("config.json.tmp-")) found.push_back(entry.path());
    }
    return found;
  };
  // Saves in a child killed with SIGKILL until one dies between its temporary file and the rename.
  for (int attempt = 0; attempt < 40 && leftovers().empty(); ++attempt) {
    // The child never leaves its loop, so it cannot return into the test framework; SIGKILL is
    // what ends it, with no chance to clean up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) (void)tarn_core::private_file::write_private_file(path, big);
    }
    // The delay grows from 30 ms to at most 303 ms (30 + 39 * 7), so successive kills hit
    // different moments of the write.
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + attempt * 7));
    ::kill(child, SIGKILL);
    // Reaping the child guarantees that it is gone before the loop condition lists the folder
    // again, so nothing is still creating or renaming files there.
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  // Without a leftover the checks below would prove nothing about the cleanup.
  ASSERT_FALSE(leftovers().empty()) << "no save was cut short";
  // Shares the `config.json.tmp-` prefix, so a cleanup that matched the prefix alone would delete
  // it as well.
  write_file(home / "config.json.tmp-keeps", "not one of ours");

  auto store = std::make_shared<ConfigStore>(path, "/home/u");
  EXPECT_TRUE(leftovers().size() == 1 && leftovers()[0].filename() == "config.json.tmp-keeps");
}

TEST(ConfigStore, RefusedUpdateNamesTheKeyAndLeavesTheFile) {
  const fs::path home = fresh_home();
  write_file(home / "config.json", "{\"terminal\": {\"fontSize\": 15}}");
  auto store = std::make_shared<ConfigStore>(config_file_path(home), "/home/u");
  AppConfig config;
  // Both values are out of range, 200 against a limit of 32 and 200000 against 100000. The refusal
  // has to list both, joined by "; ", and not stop at the first.
  config.terminal.font_size = 200;
  config.terminal.scrollback = 200000;
  auto refused = update_config(config, state_of(store));
  ASSERT_FALSE(refused.has_value());
  error::IpcError answer = to_ipc_error(refused.error());
  EXPECT_EQ(answer.kind, error::IpcErrorKind::InvalidConfig);
  EXPECT_EQ(answer.message,
            "terminal.fontSize: must be a whole number between 8 and 32; "
            "terminal.scrollback: must be a whole number between 0 and 100000");
  // The text is compared exactly, so even a rewrite of the same value in the pretty form would
  // fail.
  EXPECT_EQ(read_file(home / "config.json"), "{\"terminal\": {\"fontSize\": 15}}");
}

TEST(ConfigStore, BrokenFileIsReportedNeverOverwritten) {
  struct Case {
    std::string text;
    std::string issue_prefix;
    std::string refusal_detail;
  };
  // The first text fails to parse because of its trailing comma; the second is valid JSON with an
  // array at the top. An empty `refusal_detail` means that only the fixed start of the message is
  // checked.
  const Case cases[] = {
      {"{\"terminal\": {\"fontSize\": 14,}}", "not valid JSON: ", ""},
      {"[1, 2]", "the top level must be a JSON object", "the top level must be an object"},
  };
  for (const Case& c : cases) {
    const fs::path home = fresh_home();
    write_file(home / "config.json", c.text);
    auto store = std::make_shared<ConfigStore>(config_file_path(home), "/home/u");
    ConfigSnapshot snapshot = store->current_snapshot();
    EXPECT_TRUE(snapshot.file_broken) << c.text;
    EXPECT_TRUE(snapshot.file_exists);
    ASSERT_EQ(snapshot.issues.size(), 1u);
    // An empty key marks an issue that concerns the whole file and not one setting.
    EXPECT_EQ(snapshot.issues[0].key, "");
    EXPECT_TRUE(snapshot.issues[0].message.starts_with(c.issue_prefix)) << snapshot.issues[0].message;
    // 13 is the default: nothing is taken from a broken file, not even the 14 that stands before
    // the trailing comma.
    EXPECT_EQ(snapshot.config.terminal.font_size, 13);

    AppConfig config;
    config.terminal.font_size = 16;
    auto refused = update_config(config, state_of(store));
    ASSERT_FALSE(refused.has_value());
    error::IpcError answer = to_ipc_error(refused.error());
    EXPECT_EQ(answer.kind, error::IpcErrorKind::BrokenConfigFile);
    const std::string prefix = "the config file is not valid JSON; fix it by hand before changing settings here: ";
    EXPECT_TRUE(answer.message.starts_with(prefix)) << answer.message;
    if (!c.refusal_detail.empty()) {
      EXPECT_EQ(answer.message, prefix + c.refusal_detail);
    }
    EXPECT_EQ(read_file(home / "config.json"), c.text);
    // Accepts a refusal as well as a success; what must not happen is a success that changed the
    // text.
    EXPECT_FALSE(store->ensure_config_file().has_value() && read_file(home / "config.json") != c.text);
  }
}

TEST(ConfigStore, UnknownKeysAndTheirOrderSurviveUpdates) {
  const fs::path home = fresh_home();
  write_file(home / "config.json",
             R"({"editor": {"tabs": 2}, "terminal": {"fontSize": 14, "mine": true},
                 "agents": {"launchArguments": {"claude": "--a", "Custom": "keep"}}, "usage": 5})");
  auto store = std::make_shared<ConfigStore>(config_file_path(home), "/home/u");
  AppConfig config = store->snapshot_config();
  EXPECT_EQ(config.terminal.font_size, 14);
  // 13 is the default, so the save removes `fontSize`, while its unknown neighbour `mine` keeps
  // the `terminal` section alive.
  config.terminal.font_size = 13;
  // Clearing the arguments drops the known key `claude`. `Custom` belongs to no setting and stays,
  // and `codex` is added after it. `usage` holds a number where a section belongs, yet it survives
  // because no usage setting changed.
  config.agents.launch_arguments = LaunchArguments{};
  config.agents.launch_arguments.codex = "--b";
  ASSERT_TRUE(store->update_settings(config).has_value());
  EXPECT_EQ(json::write(json::parse(read_file(home / "config.json")).value()),
            R"({"editor":{"tabs":2},"terminal":{"mine":true},"agents":{"launchArguments":{"Custom":"keep","codex":"--b"}},"usage":5})");
}

TEST(ConfigStore, UnreadableFileFailsUpdatesAsStorage) {
  const fs::path home = fresh_home();
  // A folder in the file's place can be found but not read as a file, which gives a read error
  // that does not depend on the permissions of the user running the test.
  fs::create_directories(home / "config.json");
  auto store = std::make_shared<ConfigStore>(config_file_path(home), "/home/u");
  ConfigSnapshot snapshot = store->current_snapshot();
  EXPECT_TRUE(snapshot.file_broken);
  ASSERT_EQ(snapshot.issues.size(), 1u);
  EXPECT_EQ(snapshot.issues[0].message, "could not read the file: Is a directory");
  // Even an all-default record is refused, since the current document must be read before it can
  // be merged. The error kind is Storage and not BrokenConfigFile, although the snapshot has
  // `file_broken` set.
  auto refused = store->update_settings(AppConfig{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(to_ipc_error(refused.error()).kind, error::IpcErrorKind::Storage);
  EXPECT_TRUE(refused.error().message().starts_with("could not access the config file ")) << refused.error().message();
}

TEST(ConfigStore, EnsureConfigFileWritesTheEmptyDocumentOnce) {
  const fs::path home = fresh_home();
  auto store = std::make_shared<ConfigStore>(config_file_path(home), "/home/u");
  ASSERT_TRUE(store->ensure_config_file().has_value());
  EXPECT_EQ(read_file(home / "config.json"), "{}\n");
  // No reload is requested here, so `ensure_config_file` itself must have refreshed the kept
  // state.
  EXPECT_TRUE(store->current_snapshot().file_exists);
  write_file(home / "config.json", "{\"mine\": 1}");
  ASSERT_TRUE(store->ensure_config_file().has_value());
  EXPECT_EQ(read_file(home / "config.json"), "{\"mine\": 1}");
}

TEST(ConfigStore, ConcurrentChangesOfDifferentSettingsAllLand) {
  const fs::path home = fresh_home();
  write_file(home / "config.json", "{\"editor\": {\"kept\": true}}\n");
  auto store = std::make_shared<ConfigStore>(config_file_path(home), "/home/u");
  // Each function changes one setting of its own. If `modify_settings` read the record before
  // taking the update lock, a later save would write old values over another thread's change.
  const std::function<void(AppConfig&)> changes[8] = {
      [](AppConfig& c) { c.terminal.font_size = 20; },
      [](AppConfig& c) { c.terminal.scrollback = 123; },
      [](AppConfig& c) { c.terminal.copy_on_select = true; },
      [](AppConfig& c) { c.git.commit_message_style = CommitMessageStyle::Plain; },
      [](AppConfig& c) { c.usage.warn_at = 50; },
      [](AppConfig& c) { c.notifications.on_done = false; },
      [](AppConfig& c) { c.bots.memory.capture = false; },
      [](AppConfig& c) { c.browser.allowed_sites = {"example.com"}; },
  };
  std::vector<std::thread> threads;
  for (const auto& change : changes) {
    threads.emplace_back([&store, &change] { EXPECT_TRUE(store->modify_settings(change).has_value()); });
  }
  for (auto& thread : threads) thread.join();

  // A fresh store reads exactly what reached the file.
  AppConfig saved = ConfigStore(config_file_path(home), "/home/u").snapshot_config();
  EXPECT_EQ(saved.terminal.font_size, 20);
  EXPECT_EQ(saved.terminal.scrollback, 123u);
  EXPECT_TRUE(saved.terminal.copy_on_select);
  EXPECT_EQ(saved.git.commit_message_style, CommitMessageStyle::Plain);
  EXPECT_EQ(saved.usage.warn_at, 50);
  EXPECT_FALSE(saved.notifications.on_done);
  EXPECT_FALSE(saved.bots.memory.capture);
  EXPECT_EQ(saved.browser.allowed_sites, std::vector<std::string>{"example.com"});
  EXPECT_NE(read_file(home / "config.json").find("\"kept\": true"), std::string::npos);
  // One entry means that config.json is alone in the folder and no save left a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1);
}

TEST(ConfigStore, ConcurrentWholeRecordUpdatesNeverMixFiles) {
  const fs::path home = fresh_home();
  auto store = std::make_shared<ConfigStore>(config_file_path(home), "/home/u");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&store, i] {
      AppConfig config;
      // Writer i stores 10 + i and 1000 + i, both within their ranges. Writer 3 stores 13 and
      // 1003; as 13 is the default, its `fontSize` is left out of the file and still reads back as
      // 13.
      config.terminal.font_size = static_cast<std::uint8_t>(10 + i);
      config.terminal.scrollback = static_cast<std::uint32_t>(1000 + i);
      EXPECT_TRUE(store->update_settings(config).has_value());
    });
  }
  for (auto& thread : threads) thread.join();
  AppConfig saved = ConfigStore(config_file_path(home), "/home/u").snapshot_config();
  // Any writer may come last, so only the pairing is checked: 1005 with 15 gives 5 on both sides,
  // while 1005 with 12 would give 5 and 2.
  EXPECT_EQ(saved.terminal.scrollback - 1000u, saved.terminal.font_size - 10u);  // one writer's record, whole
  EXPECT_TRUE(ConfigStore(config_file_path(home), "/home/u").current_snapshot().issues.empty());
}

TEST(ConfigWatcher, HandEditIsReportedOnceAndOwnUpdatesNotAtAll) {
  Harness harness;
  const fs::path home = fresh_home();
  auto store = setup_config_store(harness.app, home, "/home/u");
  AppConfig config;
  config.terminal.font_size = 14;
  ASSERT_TRUE(update_config(config, state_of(store)).has_value());
  // Waits longer than the watcher's one-second look at the stamp, so an event wrongly sent for the
  // store's own save would have time to show up.
  EXPECT_TRUE(harness.events.wait_for(1, std::chrono::milliseconds(1500)).empty());

  write_file(home / "config.json", "{\"terminal\": {\"fontSize\": 18}}\n");
  auto events = harness.events.wait_for(1, std::chrono::milliseconds(2500));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "config-changed");
  auto payload = json::parse(events[0].second).value();
  const json::Value* size = payload.as_object()->find("snapshot")->as_object()->find("config")->as_object()
                                ->find("terminal")->as_object()->find("fontSize");
  EXPECT_EQ(*size, json::Value(18));
  // Read straight after the event, so the store must hold the new settings before the event goes
  // out.
  EXPECT_EQ(store->snapshot_config().terminal.font_size, 18);
  EXPECT_EQ(harness.events.wait_for(2, std::chrono::milliseconds(1500)).size(), 1u);

  // Removing the file counts as an outside change too and brings the second event.
  fs::remove(home / "config.json");
  events = harness.events.wait_for(2, std::chrono::milliseconds(2500));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(store->current_snapshot().file_exists);
}

TEST(ConfigCommands, ListShellsKeepsOneNamePerExistingProgram) {
  const fs::path folder = test_support::make_temp_dir("shells");
  fs::create_symlink("/bin/sh", folder / "sh-link");
  // `sh-link` leads to the same program as `/bin/sh`, so only the name listed first remains. The
  // comment, the blank line, the missing program and the relative path yield nothing.
  write_file(folder / "shells", "# login shells\n\n/bin/sh\n  " + (folder / "sh-link").string() +
                                    "\n/no/such/shell\nrelative/sh\n");
  EXPECT_EQ(list_shells_from(folder / "shells"), std::vector<std::string>{"/bin/sh"});
  EXPECT_TRUE(list_shells_from(folder / "missing").empty());
}

// The opener that works is the last one run, and what it leaves running (the
// editor) outlives the call: only the opener's own end is awaited, with its
// streams on /dev/null so nothing it leaves holds the call open.
TEST(ConfigCommands, OpenConfigFileLeavesTheEditorRunning) {
  const fs::path bin = test_support::make_temp_dir("openers");
  const fs::path log = bin / "log";
  // `$$` stays the script's own process id inside `$(...)`, so `readlink` reports the script's
  // standard output and not the pipe of the substitution. The log then holds that target on its
  // first line and the id of the background `sleep`, which plays the editor, on its second.
  write_file(bin / "xdg-open", "#!/bin/sh\nout=$(readlink /proc/$$/fd/1)\necho \"$out\" > " + log.string() + "\nsleep 30 &\necho $! >> " +
                                   log.string() + "\nexit 0\n");
  write_file(bin / "gio", "#!/bin/sh\necho gio >> " + log.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  fs::permissions(bin / "gio", fs::perms::owner_all);
  // The folder of the fake openers comes first so that they win over installed ones; the system
  // folders stay for `readlink` and `sleep`.
  test_support::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  auto store = std::make_shared<ConfigStore>(config_file_path(fresh_home()), "/home/u");
  ASSERT_TRUE(open_config_file(state_of(store)));

  std::istringstream lines(test_support::read_file(log));
  std::string out, editor;
  std::getline(lines, out);
  std::getline(lines, editor);
  EXPECT_EQ(out, "/dev/null");
  ASSERT_FALSE(editor.empty());
  const pid_t pid = std::stoi(editor);
  // Signal 0 delivers nothing and only tests whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the editor still runs";
  ::kill(pid, SIGKILL);
  EXPECT_EQ(test_support::read_file(log).find("gio"), std::string::npos) << "no second opener after one that worked";
}

TEST(ConfigStore, KeysOfASectionThatNoSettingHasAreLeftAside) {
  const fs::path home = fresh_home();
  fs::create_directories(home);
  write_file(home / "config.json", R"({"usage": {"warnAt": 60, "colour": "red"}, "browser": {"theme": 1}})");
  const LoadedSettings loaded = load_settings(home / "config.json", "/home/u");
  // The message is evaluated only when the check fails, so `front()` is not called on an empty
  // list.
  EXPECT_TRUE(loaded.issues.empty()) << loaded.issues.front().message;
  EXPECT_FALSE(loaded.file_broken);
  AppConfig expected;
  expected.usage.warn_at = 60;
  // Comparing the full JSON of both records shows that `warnAt` is the only setting the file
  // changed.
  EXPECT_EQ(to_full_json(loaded.config), to_full_json(expected));
}

TEST(ConfigSnapshotRecord, WritesEveryMemberInOrderWithItsIssuesAndBothFileFlags) {
  ConfigSnapshot snapshot;
  snapshot.path = "/home/me/.tarn/config.json";
  const std::string config = to_full_json(AppConfig{});
  // The text is compared exactly because the order of the members is part of what is checked. A
  // default snapshot holds two equal records, so the same `config` text serves for both.
  EXPECT_EQ(json::to_json(snapshot), "{\"config\":" + config + ",\"defaults\":" + config +
                                         R"(,"issues":[],"path":"/home/me/.tarn/config.json",)"
                                         R"("fileExists":false,"fileBroken":false})");
  snapshot.issues.push_back({"usage.warnAt", "must be below the critical share"});
  snapshot.file_exists = true;
  EXPECT_TRUE(json::to_json(snapshot).ends_with(
      R"(,"issues":[{"key":"usage.warnAt","message":"must be below the critical share"}],)"
      R"("path":"/home/me/.tarn/config.json","fileExists":true,"fileBroken":false})"))
      << json::to_json(snapshot);
}

}  // namespace
}  // namespace tarn::config
