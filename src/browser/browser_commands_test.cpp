/*
 * Sends the browser commands by name, with JSON text, through an ipc::Dispatcher and compares the
 * JSON that comes back, so that argument parsing, error text and the effect on the BrowserService
 * are checked together. CommandsFixture builds the service on a fake engine and registers it, with
 * a recording window shell, as app state; tests also hold both directly and compare replies with
 * the service's own state and the window calls. What the fake host is sent is read back from a log
 * file whose path is passed in an environment variable. Window calls pile up until take() empties
 * the list, so a check sees what came after the previous take().
 */
#include "browser/browser_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "app/command_list.hpp"
#include "base/events.hpp"
#include "browser/browser_test_host.hpp"
#include "browser/preview_pages.hpp"
#include "core/json.hpp"
#include "ipc/dispatcher.hpp"
#include "persistence/app_database.hpp"
#include "remote/remote_state.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"

namespace tarn::browser {
namespace {

namespace bp = browser_protocol;
namespace json = tarn_core::json;

/// The window shell's side as the commands use it, written down in call order.
class RecordingWindows final : public PageWindows {
 public:
  // Noted before the failure is returned, so an open that fails still appears in the list and a
  // later take() has to account for it.
  std::expected<void, BrowserError> open_page_window(PageNumber page) override {
    note("open " + std::to_string(page));
    if (open_failure) return std::unexpected(BrowserError{BrowserError::Kind::WindowFailed, *open_failure});
    return {};
  }
  void focus_page_window(PageNumber page) override { note("focus " + std::to_string(page)); }
  void close_page_window(PageNumber page) override { note("close " + std::to_string(page)); }
  void close_page_windows() override { note("close all"); }
  void focus_main_window() override { note("focus main"); }
  // The numbers go through a stream, which drops needless decimals: x 10.5 and y 20 for page 3
  // give "show browser-page-3 3 10.5,20 640x480".
  std::expected<void, std::string> show_view(std::string label, PageNumber page, ViewRect rect) override {
    std::ostringstream text;
    text << "show " << label << " " << page << " " << rect.x << "," << rect.y << " " << rect.width << "x"
         << rect.height;
    note(text.str());
    if (post_failure) return std::unexpected(*post_failure);
    return {};
  }
  std::expected<void, std::string> hide_view(std::string label) override {
    note("hide " + label);
    if (post_failure) return std::unexpected(*post_failure);
    return {};
  }

  /// What was asked since the last call.
  std::vector<std::string> take() {
    // Swapping under the lock means that a call noted at the same moment lands in this result or
    // in the next one, never in both and never nowhere.
    std::lock_guard hold(lock_);
    return std::exchange(calls_, {});
  }

  // While set, open_page_window fails with this text; reset it to let windows open again. It is
  // read outside the lock, so change it only between commands.
  std::optional<std::string> open_failure;
  // While set, show_view and hide_view both fail with this text. It is a plain string and not a
  // BrowserError, and the commands answer it with the kind "internal".
  std::optional<std::string> post_failure;

 private:
  void note(std::string call) {
    std::lock_guard hold(lock_);
    calls_.push_back(std::move(call));
  }
  // Guards calls_ alone. Window calls can arrive while a test is polling take(), as when the
  // engine goes down.
  std::mutex lock_;
  std::vector<std::string> calls_;
};

using WindowCalls = std::vector<std::string>;

struct CommandsFixture {
  /// `protocol` is what the engine's description says; none lays out no engine.
  explicit CommandsFixture(std::optional<std::string_view> protocol = "3")
      : log_env("TARN_FAKE_HOST_LOG", commands_file.c_str()) {
    events::install_event_set(app.state, events::build_event_set(events::kEventNames));
    if (protocol) test::lay_fake_engine(home, *protocol);
    service = BrowserService::create(home, std::make_shared<BrowserEvents>(nullptr), nullptr);
    // The service and, through the app state below, the commands share this one recorder, so
    // requests from either side form a single list in call order. That is why closing a detached
    // page shows two closes.
    service->set_page_windows(windows);
    app.state.manage(service);
    app.state.manage<PageWindows>(windows);
  }
  // Runs before the members are destroyed, so the browser is closed while the home folder, the log
  // path and the windows still exist.
  ~CommandsFixture() { service->close_browser(); }

  // Sends one command as the window named and blocks until it is answered. The promise is shared
  // because a resolver held as a std::function must be copyable, and because an answer that comes
  // after the wait was given up still needs a live promise to write to.
  ipc::InvokeReply call(const std::string& command, const std::string& args, const std::string& window = "main") {
    auto promise = std::make_shared<std::promise<ipc::InvokeReply>>();
    auto future = promise->get_future();
    ipc::Resolver resolver = [promise](ipc::InvokeReply reply) { promise->set_value(std::move(reply)); };
    EXPECT_TRUE(dispatcher.invoke(ipc::Invoke{command, args, window}, resolver)) << command;
    // The limit turns a command that never answers into a failed test instead of a run that hangs.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer from " << command;
      return {};
    }
    return future.get();
  }

  // Makes a page through the command and returns its number, or 0 when that failed, with the
  // failure already recorded. EXPECT is used because ASSERT cannot return from a function that has
  // a result. Every page made here belongs to the worktree /home/me/repo.
  PageNumber new_page() {
    auto reply = call("browser_page_new", R"({"worktreePath":"/home/me/repo"})");
    EXPECT_TRUE(reply.ok) << reply.json;
    auto info = json::from_json<BrowserPageInfo>(reply.json);
    EXPECT_TRUE(info) << reply.json;
    return info ? info->id : 0;
  }

  /// The "navigate" commands the host has been sent, once it has read everything sent before.
  std::vector<std::string> navigations() {
    // A stop for this number serves as a marker: the host logs commands in the order it reads
    // them, so once the marker is in the file, everything sent earlier is too. The value is still
    // below 4294967296, the first number refused as a page.
    constexpr PageNumber kMark = 4000000000u;  // no page has it
    auto count_marks = [&] { return read_commands(R"("page":4000000000)").size(); };
    // Counted before sending, so that markers from earlier calls do not end the wait: after one
    // earlier call this is 1, and the wait lasts until the count is 2.
    const std::size_t marks = count_marks();
    EXPECT_TRUE(service->send_page_command(kMark, bp::page_command::Stop{}));
    EXPECT_TRUE(test::eventually([&] { return count_marks() > marks; }));
    return read_commands(R"("type":"navigate")");
  }
  // Rereads the whole log and keeps the lines that contain the text. The match is literal, so a
  // search text must have the log's exact spacing and key order.
  std::vector<std::string> read_commands(const std::string& holding) {
    std::vector<std::string> found;
    std::istringstream lines(test_support::read_file(commands_file));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(holding) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // The order of these members matters, as they are built from top to bottom: commands_file needs
  // home, log_env needs the path in commands_file, and dispatcher needs app. The constructor body
  // then uses home, app and windows to set up the service.
  std::filesystem::path home = test_support::make_temp_dir("home");
  std::filesystem::path commands_file = home / "commands.jsonl";
  test_support::ScopedEnv log_env;
  test_support::TestApp app;
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  std::shared_ptr<BrowserService> service;
  ipc::Dispatcher dispatcher{app.handle, command_list()};
};

// Replies are compared as whole strings, so these fix the key order and the wording, which must
// match browser_error_message.
constexpr std::string_view kNotRunningAnswer = R"({"kind":"browser","message":"the browser is not running"})";
constexpr std::string_view kInvalidAddressAnswer = R"({"kind":"browser","message":"enter an http or https address"})";

TEST(BrowserCommands, BadArgumentsAreRefusedBeforeTheBrowserIsTouched) {
  CommandsFixture f;
  struct Case {
    std::string command;
    std::string args;
    std::string refusal;
  };
  // The page numbers probe the edges of the type: 4294967296 is 2^32, one more than 32 bits hold,
  // and 3.0 is refused although its value is whole. The missing keys are reported by their JSON
  // names, such as ignoreCache for the parameter ignore_cache.
  const Case cases[] = {
      {"browser_reload", "{}", "command browser_reload missing required key ignoreCache"},
      {"browser_page_show", R"({"page":1.5})", "invalid args `page` for command `browser_page_show`"},
      {"browser_page_show", R"({"page":-1})", "invalid args `page` for command `browser_page_show`"},
      {"browser_page_show", R"({"page":3.0})", "invalid args `page` for command `browser_page_show`"},
      {"browser_page_close", R"({"page":4294967296})", "invalid args `page` for command `browser_page_close`"},
      {"browser_place", R"({"page":1,"x":0,"y":0,"width":"wide","height":1})",
       "invalid args `width` for command `browser_place`"},
      {"browser_page_new", R"({"url":"example.com"})", "command browser_page_new missing required key worktreePath"},
  };
  for (const auto& c : cases) {
    auto reply = f.call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
    // A search and not a comparison, because the refusal is only part of the reply.
    EXPECT_NE(reply.json.find(c.refusal), std::string::npos) << c.args << ": " << reply.json;
  }
  EXPECT_EQ(f.service->status(), BrowserStatus::Stopped);
  EXPECT_TRUE(f.windows->take().empty());
}

// Commands that need a live page report that the browser is not running, while reads and closing
// succeed, so the UI can ask at any time without starting a host.
TEST(BrowserCommands, WithoutAHostPageCommandsFailAndReadsGiveEmptyValues) {
  CommandsFixture f;
  for (const char* command : {"browser_back", "browser_forward", "browser_stop"}) {
    EXPECT_EQ(f.call(command, "{}").json, kNotRunningAnswer) << command;
  }
  EXPECT_EQ(f.call("browser_reload", R"({"ignoreCache":true})").json, kNotRunningAnswer);
  EXPECT_EQ(f.call("browser_page_show", R"({"page":3})").json, kNotRunningAnswer);
  EXPECT_EQ(f.call("browser_page_detach", R"({"page":3})").json, kNotRunningAnswer);
  EXPECT_EQ(f.call("browser_page_attach", R"({"page":3})").json, kNotRunningAnswer);
  EXPECT_EQ(f.call("browser_page_take_control", R"({"page":3})").json, kNotRunningAnswer);
  // A page that was never there counts as closed.
  auto closed = f.call("browser_page_close", R"({"page":3})");
  EXPECT_TRUE(closed.ok);
  EXPECT_EQ(closed.json, "null");
  // Show, detach and attach fail before they reach the shell, but close asks for the window first,
  // whether or not the page exists. So "close 3" is the one entry.
  EXPECT_EQ(f.windows->take(), (WindowCalls{"close 3"})) << "no window is touched for a page that cannot be moved";

  // The number asked for is echoed back although no such page exists; the other fields hold their
  // empty values.
  EXPECT_EQ(f.call("browser_page_state", R"({"page":42})").json,
            R"({"status":"stopped","url":"","title":"","loading":false,"canGoBack":false,)"
            R"("canGoForward":false,"error":null,"detached":false,"page":42})");
  EXPECT_EQ(f.call("browser_pages", "{}").json, "[]");
  EXPECT_EQ(f.call("browser_thumbnails", "{}").json, "[]");

  // Refused addresses start nothing.
  EXPECT_EQ(f.call("browser_open", R"({"url":""})").json, kInvalidAddressAnswer);
  EXPECT_EQ(f.call("browser_page_new", R"({"worktreePath":"/r","url":"two words"})").json, kInvalidAddressAnswer);
  EXPECT_EQ(f.service->status(), BrowserStatus::Stopped);
}

TEST(BrowserCommands, TheShownPageIsOpenedNavigatedAndClosed) {
  CommandsFixture f;
  // An address with no page shown starts the host and goes nowhere.
  auto opened = f.call("browser_open", R"({"url":"example.com"})");
  ASSERT_TRUE(opened.ok) << opened.json;
  auto state = json::from_json<BrowserState>(opened.json);
  ASSERT_TRUE(state) << opened.json;
  EXPECT_EQ(state->status, BrowserStatus::Running);
  EXPECT_EQ(state->page, std::nullopt);
  // The host is running here, but no page is shown, and that gets the same answer as a stopped
  // browser.
  EXPECT_EQ(f.call("browser_navigate", R"({"url":"example.com"})").json, kNotRunningAnswer);
  EXPECT_TRUE(f.navigations().empty());

  const PageNumber page = f.new_page();
  EXPECT_EQ(f.call("browser_navigate", R"({"url":"  docs.example.org  "})").json, "null");
  EXPECT_EQ(f.call("browser_navigate", R"({"url":"two words"})").json, kInvalidAddressAnswer);
  EXPECT_EQ(f.navigations(), std::vector<std::string>{fmt::format(
                                 R"({{"type":"page","page":{},"command":{{"type":"navigate","url":"https://docs.example.org/"}}}})",
                                 page)});
  EXPECT_TRUE(f.service->typed_mark(page)) << "the address bar is the person's";
  EXPECT_EQ(f.call("browser_reload", R"({"ignoreCache":false})").json, "null");

  auto shown = json::from_json<BrowserState>(f.call("browser_state", "{}").json);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->page, page);

  EXPECT_EQ(f.call("browser_close", "{}").json, "null");
  EXPECT_EQ(f.windows->take(), (WindowCalls{"close all"}));
  EXPECT_EQ(f.call("browser_pages", "{}").json, "[]");
  // A close that was asked for ends as Stopped, unlike the loss of the engine, which ends as
  // Failed.
  EXPECT_EQ(f.service->main_state().status, BrowserStatus::Stopped);
  // The next page starts a new host.
  EXPECT_EQ(f.new_page(), page + 1);
}

TEST(BrowserCommands, APageMovesIntoItsOwnWindowAndBack) {
  CommandsFixture f;
  const PageNumber page = f.new_page();
  const std::string args = fmt::format(R"({{"page":{}}})", page);

  EXPECT_EQ(f.call("browser_page_detach", args).json, "null");
  EXPECT_TRUE(f.service->is_detached(page));
  // Detaching a page that is already detached succeeds and asks the shell to open its window
  // again. The literal 1 in the expected calls holds because a new fixture numbers its first page
  // 1.
  EXPECT_EQ(f.call("browser_page_detach", args).json, "null");
  EXPECT_EQ(f.windows->take(), (WindowCalls{"open 1", "open 1"})) << "the shell brings an open window forward";
  // Shown while detached: its window comes forward, the main view keeps it recorded as shown.
  ASSERT_TRUE(f.call("browser_page_show", args).ok);
  EXPECT_EQ(f.windows->take(), (WindowCalls{"focus 1"}));
  EXPECT_TRUE(f.service->is_shown(page));

  EXPECT_EQ(f.call("browser_page_attach", args).json, "null");
  EXPECT_FALSE(f.service->is_detached(page));
  // The order counts: the page's window is closed first, then the main window is brought to the
  // front.
  EXPECT_EQ(f.windows->take(), (WindowCalls{"close 1", "focus main"}));
  // Attaching a page that is in the main view already only tidies the windows.
  EXPECT_EQ(f.call("browser_page_attach", args).json, "null");
  EXPECT_EQ(f.windows->take(), (WindowCalls{"close 1", "focus main"}));

  // A window that cannot be built leaves the page attached and shown.
  f.windows->open_failure = "no display";
  EXPECT_EQ(f.call("browser_page_detach", args).json,
            R"({"kind":"browser","message":"could not open the browser window: no display"})");
  // The failed open has to undo the detach; otherwise the page would be recorded as being in a
  // window that does not exist.
  EXPECT_FALSE(f.service->is_detached(page));
  EXPECT_TRUE(f.service->is_shown(page));
  f.windows->open_failure.reset();

  // Closing a detached page closes its window first.
  ASSERT_TRUE(f.call("browser_page_detach", args).ok);
  // Discards both the failed open and the one that worked, leaving only the closes for the check
  // below.
  f.windows->take();
  EXPECT_EQ(f.call("browser_page_close", args).json, "null");
  // Once by the command, once as the page goes; the second finds no window.
  EXPECT_EQ(f.windows->take(), (WindowCalls{"close 1", "close 1"}));
  EXPECT_TRUE(f.service->page_infos().empty());
}

TEST(BrowserCommands, APageWindowClosesWhenItsPageGoesWithTheEngine) {
  CommandsFixture f;
  const PageNumber shown = f.new_page();
  const PageNumber detached = f.new_page();
  ASSERT_TRUE(f.call("browser_page_detach", fmt::format(R"({{"page":{}}})", detached)).ok);
  f.windows->take();
  // The fake host goes down on this call, and both pages go with it.
  ASSERT_TRUE(f.service->send_page_command(shown, bp::page_command::Cdp{999, "Crash.now", json::Value()}));
  WindowCalls calls;
  ASSERT_TRUE(test::eventually([&] {
    // take() empties the recorder on every poll, so what it returns is gathered here; otherwise
    // the call that ends the wait would be lost to the check after it.
    for (auto& call : f.windows->take()) calls.push_back(std::move(call));
    return !calls.empty();
  }));
  // Only the detached page has a window to close; the shown one lives in the main view.
  EXPECT_EQ(calls, (WindowCalls{fmt::format("close {}", detached)}));
  EXPECT_EQ(f.service->status(), BrowserStatus::Failed);
}

TEST(BrowserCommands, PlacingAndHidingGoToTheCallingWindow) {
  CommandsFixture f;
  // The last argument is the calling window's label, which the command passes on to show_view.
  // Page 3 was never made, yet this succeeds, because placing does not consult the service. The
  // hide below uses the default label "main".
  EXPECT_EQ(f.call("browser_place", R"({"page":3,"x":10.5,"y":20,"width":640,"height":480})", "browser-page-3").json,
            "null");
  EXPECT_EQ(f.call("browser_hide", "{}").json, "null");
  EXPECT_EQ(f.windows->take(), (WindowCalls{"show browser-page-3 3 10.5,20 640x480", "hide main"}));
  f.windows->post_failure = "the main loop has ended";
  EXPECT_EQ(f.call("browser_hide", "{}").json, R"({"kind":"internal","message":"the main loop has ended"})");
  EXPECT_EQ(f.call("browser_place", R"({"page":3,"x":0,"y":0,"width":1,"height":1})").json,
            R"({"kind":"internal","message":"the main loop has ended"})");
}

TEST(BrowserCommands, ThePersonTakesTheAgentsPageAndGivesItBack) {
  CommandsFixture f;
  // Asks the service directly, which starts the host and makes the owner's agent page. The
  // worktree is the one new_page() uses, so both pages have the same owner and the agent role can
  // move between them.
  auto agent = f.service->agent_page(PageOwner::workspace("/home/me/repo"));
  ASSERT_TRUE(agent) << browser_error_message(agent.error());
  const PageNumber other = f.new_page();
  const std::string args = fmt::format(R"({{"page":{}}})", *agent);

  EXPECT_EQ(f.call("browser_page_take_control", fmt::format(R"({{"page":{}}})", other)).json,
            R"({"kind":"browser","message":"only the tab an agent uses can be taken over"})");
  EXPECT_EQ(f.call("browser_page_take_control", args).json, "null");
  EXPECT_TRUE(f.service->is_held(*agent));
  // While the person holds the agent's page, the role cannot move to another page; it can once the
  // page is handed back, as shown below.
  EXPECT_EQ(f.call("browser_page_assign_agent", fmt::format(R"({{"page":{}}})", other)).json,
            R"({"kind":"browser","message":"the person is using the agent's tab; they must give it back first"})");
  EXPECT_EQ(f.call("browser_page_hand_back", args).json, "null");
  EXPECT_FALSE(f.service->is_held(*agent));
  EXPECT_EQ(f.call("browser_page_assign_agent", fmt::format(R"({{"page":{}}})", other)).json, "null");
  // Checks both directions: the new page has the agent role and the earlier one has lost it.
  for (const auto& info : f.service->page_infos()) EXPECT_EQ(info.agent_page, info.id == other) << info.id;
}

TEST(BrowserCommands, AnEngineThatCannotBeUsedStartsNothingAndSaysWhereItBelongs) {
  struct Case {
    std::optional<std::string_view> protocol;
    std::string kind;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, "browserEngineMissing", "the browser engine is not installed (expected {}); install it in Tarn's settings, under Browser"},
      {"2", "browserEngineOutdated", "the browser engine at {} is out of date for this Tarn; update it in Tarn's settings, under Browser"},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps the failed state of one from reaching the next. The
    // fixture's default protocol is "3"; with "2" the engine counts as outdated, and with none it
    // counts as missing.
    CommandsFixture f(c.protocol);
    const std::string program = (f.home / "engine/current/tarn-browser-host").string();
    // The text comes from the table at run time, so fmt::runtime is needed to skip the
    // compile-time format check.
    const std::string message = fmt::format(fmt::runtime(c.text), program);
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"browser_open", "{}"}, {"browser_page_new", R"({"worktreePath":"/r","url":"example.com"})"}}) {
      EXPECT_EQ(f.call(command, args).json, json::write(json::Object{{"kind", c.kind}, {"message", message}}))
          << command;
    }
    // The failure outlives the reply: the main state keeps the same message, so a later read can
    // still show it.
    const BrowserState state = f.service->main_state();
    EXPECT_EQ(state.status, BrowserStatus::Failed);
    EXPECT_EQ(state.error, message);
    EXPECT_TRUE(test::run_folders().empty()) << "no host was started";
  }
}

// A host that never answers: its previews wait, disconnected.
class AwayHost final : public remote::preview::PreviewTransport {
 public:
  std::expected<void, std::string> connect() override { return std::unexpected(std::string("The host is offline")); }
  bool is_alive() override { return false; }
  std::expected<remote::preview::TunnelEnds, std::string> open_tunnel(std::uint16_t) override {
    return std::unexpected(std::string("no link"));
  }
};

// Removing a host closes the pages of its previews, also when its row was
// gone already, and leaves other hosts' pages open.
TEST(BrowserCommands, RemovingAHostClosesThePagesOfItsPreviews) {
  CommandsFixture f;
  auto db = persistence::open_app_database(f.home / "app.db");
  ASSERT_TRUE(db);
  auto remote = remote::new_remote_state(f.home, *db, std::nullopt);
  f.app.state.manage(remote);
  auto pages = std::make_shared<PreviewPages>();
  f.app.state.manage(pages);
  // Links the remote state to the browser: when a preview stops, the page recorded for it in
  // pages->links is closed through the service. Without this call, removing a host would leave the
  // pages open.
  close_pages_of_stopped_previews(remote, f.service, pages);

  const std::string gone = "6f1c2d3e-0000-4000-8000-0000000000c1";
  const std::string kept = "6f1c2d3e-0000-4000-8000-0000000000c2";
  std::map<std::string, PageNumber> shown;
  for (const auto& host_id : {gone, kept}) {
    // Starting succeeds although the host is offline, so there is a preview to stop without any
    // real connection.
    auto preview = remote::preview::start_preview(remote->previews, host_id, std::make_shared<AwayHost>(), 3000);
    ASSERT_TRUE(preview) << preview.error();
    shown[host_id] = f.new_page();
    // Taken after new_page() has returned, so the mutex is not held while a command runs, and
    // released at the end of each turn, before the removal below.
    std::lock_guard lock(pages->mutex);
    pages->links[preview->id] = shown[host_id];
  }
  const auto removed = f.call("remote_host_remove", R"({"id":")" + gone + R"("})");
  ASSERT_TRUE(removed.ok) << removed.json;
  // The answer is false because the test never stored a row for this host; its preview and page
  // must go all the same.
  EXPECT_EQ(removed.json, "false");
  std::vector<PageNumber> open;
  for (const auto& info : f.service->page_infos()) open.push_back(info.id);
  EXPECT_EQ(open, std::vector<PageNumber>{shown[kept]});
  remote::shutdown_remote(*remote);
}

}  // namespace
}  // namespace tarn::browser
