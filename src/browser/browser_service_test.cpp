/*
 * Runs `BrowserService` against a fake engine laid in a temporary home and checks what comes out
 * on both sides. `ServiceFixture` ties the pieces together: the UI events land in an `EventLog`,
 * and the commands the fake host reads land in a file that the tests parse back. Frames go to an
 * optional `RecordingFrameSink`. Events, frames and commands can arrive from other threads or
 * another process, so the tests poll with `test::eventually` or send a marker command before they
 * compare. Many checks count events or match exact JSON, so one extra emission or a changed field
 * order fails them.
 */
#include "browser/browser_service.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <sstream>

#include "browser/browser_test_host.hpp"
#include "support/no_new_threads.hpp"
#include "support/temp_env.hpp"

namespace tarn::browser {
namespace {

namespace bp = browser_protocol;
namespace json = tarn_core::json;
using namespace std::chrono_literals;

std::string text_of(const BrowserError& error) { return browser_error_message(error); }

/// The events the service emits, as (name, payload) pairs.
class EventLog {
 public:
  // The callback keeps a bare `this`, so the log has to outlive whatever can still emit through
  // the returned object.
  std::shared_ptr<BrowserEvents> events() {
    return std::make_shared<BrowserEvents>([this](std::string_view name, std::string payload) {
      std::lock_guard hold(lock_);
      sent_.emplace_back(std::string(name), std::move(payload));
    });
  }
  // Gives a copy, so a test can walk the events without the lock while the service goes on adding
  // to the log.
  std::vector<std::pair<std::string, std::string>> sent() {
    std::lock_guard hold(lock_);
    return sent_;
  }
  std::vector<std::string> payloads(const std::string& name) {
    std::vector<std::string> out;
    for (auto& [event, payload] : sent()) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }

 private:
  // Needed because the service emits from its own threads, such as the link's reader and the
  // activity watcher, while the test thread reads.
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> sent_;
};

// No page has this number; the host reading a command for it shows it has read the ones before.
constexpr PageNumber kMarkPage = 4000000000u;

/// The window shell's frame sink, written down.
class RecordingFrameSink final : public FrameSink {
 public:
  // Keeps the page number alone, in order of arrival; the picture itself is not needed to tell
  // which pages were drawn.
  void push_frame(PageFrame frame) override {
    std::lock_guard hold(lock_);
    frames_.push_back(frame.page);
  }
  void request_redraw() override { ++redraws; }
  void drop_page(PageNumber page) override {
    std::lock_guard hold(lock_);
    dropped_.push_back(page);
  }
  std::vector<PageNumber> frames() {
    std::lock_guard hold(lock_);
    return frames_;
  }
  std::vector<PageNumber> dropped() {
    std::lock_guard hold(lock_);
    return dropped_;
  }

 private:
  std::mutex lock_;
  std::vector<PageNumber> frames_;
  std::vector<PageNumber> dropped_;

 public:
  // Atomic and public, so tests compare it directly and `request_redraw` needs no lock.
  std::atomic<int> redraws = 0;
};

// The order of the members matters. `commands_file` comes first because the constructor of
// `log_env` reads its path, and `log` stands before `service` because the event callback points
// into it and members are destroyed in reverse order.
struct ServiceFixture {
  // The variable is set for the fixture's whole life, since the host starts later, at the first
  // call that needs one, and a test may start a second host after a crash.
  explicit ServiceFixture(std::shared_ptr<FrameSink> sink = nullptr) : log_env("TARN_FAKE_HOST_LOG", commands_file.c_str()) {
    service = BrowserService::create(test::lay_fake_engine(test_support::make_temp_dir("home")), log.events(),
                                     std::move(sink));
  }
  // Stops the host while the log, the environment variable and the command file are all still
  // there; the members go after this body has run.
  ~ServiceFixture() { service->close_browser(); }

  /// The page commands of one type the host was sent for `page`, in order, as
  /// JSON, once the host has read every command sent before.
  std::vector<std::string> page_commands(PageNumber page, std::string_view type) {
    // Earlier calls have left marks of their own, so the count is taken before a new one is sent.
    // With one old mark in the file, the wait ends when the second appears. As the host logs
    // commands in the order they were sent, all earlier ones are in the file by then.
    const std::size_t marks = commands_for(kMarkPage, "stop").size();
    EXPECT_TRUE(service->send_page_command(kMarkPage, bp::page_command::Stop{}));
    EXPECT_TRUE(test::eventually([&] { return commands_for(kMarkPage, "stop").size() > marks; }));
    return commands_for(page, type);
  }
  // Reads the file as it stands, without waiting; use `page_commands` when the order against
  // earlier calls matters.
  std::vector<std::string> commands_for(PageNumber page, std::string_view type) {
    std::vector<std::string> found;
    std::istringstream lines(test_support::read_file(commands_file));
    for (std::string line; std::getline(lines, line);) {
      // A line that does not parse is skipped, which also covers a last line the host has written
      // only in part.
      auto command = json::from_json<bp::HostCommand>(line);
      if (!command) continue;
      auto* for_page = std::get_if<bp::host_command::Page>(&*command);
      if (!for_page || for_page->page != page) continue;
      std::string text = json::to_json(for_page->command);
      // The closing quote is part of the search, so asking for one type does not also find a
      // longer type that begins with the same letters. Quotes inside typed text are escaped in
      // JSON and cannot match.
      if (text.find("\"type\":\"" + std::string(type) + "\"") != std::string::npos) found.push_back(text);
    }
    return found;
  }

  // Makes a page without an address and leaves it shown in the main view. A failure is recorded in
  // the test and gives 0, a number no page gets here, as numbering begins at 1.
  PageNumber new_page(const PageOwner& owner) {
    auto info = service->new_page(owner, std::nullopt);
    // The message is built when the check fails and not otherwise, so `error()` is not read on a
    // result that holds a value.
    EXPECT_TRUE(info) << text_of(info.error());
    return info ? info->id : 0;
  }

  std::filesystem::path commands_file = test_support::make_temp_dir("browser") / "commands.jsonl";
  test_support::ScopedEnv log_env;
  EventLog log;
  std::shared_ptr<BrowserService> service;
};

const PageOwner kRepo = PageOwner::workspace("/home/me/repo");
const PageOwner kOther = PageOwner::workspace("tarn-ssh:box/repo");

std::vector<PageNumber> ids(const std::vector<BrowserPageInfo>& infos) {
  std::vector<PageNumber> out;
  for (const auto& info : infos) out.push_back(info.id);
  return out;
}

TEST(BrowserService, PagesAreNumberedOnceListedInOrderAndPublishedForEveryOwner) {
  ServiceFixture f;
  // Creating the service starts no host: the state reads as stopped until the first page is asked
  // for below.
  EXPECT_EQ(json::to_json(f.service->main_state()),
            R"({"status":"stopped","url":"","title":"","loading":false,"canGoBack":false,)"
            R"("canGoForward":false,"error":null,"detached":false,"page":null})");

  auto first = f.service->new_page(kRepo, "127.0.0.1:8000/a");
  ASSERT_TRUE(first) << text_of(first.error());
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(first->owner, kRepo);
  EXPECT_EQ(f.service->main_state().page, 1u);
  EXPECT_TRUE(f.service->is_shown(1));
  EXPECT_EQ(f.page_commands(1, "navigate"), std::vector<std::string>{R"({"type":"navigate","url":"http://127.0.0.1:8000/a"})"});

  // Unlike `new_page`, this enters a page without showing it, so the main view is not moved to the
  // bot's page.
  auto bot_page = f.service->create_page(PageOwner::bot("b1"), false);
  ASSERT_TRUE(bot_page) << text_of(bot_page.error());
  EXPECT_EQ(*bot_page, 2u);
  ASSERT_TRUE(f.service->close_page(1));
  EXPECT_EQ(f.new_page(kOther), 3u);  // a closed page's number is not given again
  EXPECT_EQ(ids(f.service->page_infos()), (std::vector<PageNumber>{2, 3}));

  // Closing a missing page succeeds; a missing page reads as empty.
  EXPECT_TRUE(f.service->close_page(1));
  EXPECT_EQ(text_of(f.service->page_info(1).error()), "the browser is not running");
  EXPECT_FALSE(f.service->is_detached(1));

  // The last list sent holds every owner's pages, the bot's included.
  auto lists = f.log.payloads("browser-pages-changed");
  ASSERT_FALSE(lists.empty());
  auto last = json::from_json<BrowserPagesChanged>(lists.back());
  ASSERT_TRUE(last) << last.error().message;
  // The list read back from the JSON payload must equal the live one, which checks the published
  // fields and that no later change went unannounced.
  EXPECT_EQ(last->pages, f.service->page_infos());
  EXPECT_EQ(last->pages.front().owner, PageOwner::bot("b1"));
  EXPECT_EQ(last->pages.front().agent, std::nullopt);

  // Closing the shown page leaves the main view with no page.
  ASSERT_TRUE(f.service->close_page(3));
  auto states = f.log.payloads("browser-state-changed");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(),
            R"({"state":{"status":"running","url":"","title":"","loading":false,"canGoBack":false,)"
            R"("canGoForward":false,"error":null,"detached":false,"page":null}})");
}

TEST(BrowserService, ChangesThatShowNothingNewEmitNothing) {
  ServiceFixture f;
  const PageNumber page = f.new_page(kRepo);
  ASSERT_TRUE(f.service->assign_agent(page));
  // Counts events of every name, so an extra page list, state or control event would show up here
  // alike.
  const std::size_t before = f.log.sent().size();
  ASSERT_TRUE(f.service->assign_agent(page));
  // No agent has acted on the page, so there is no label to clear and the page list stays as it
  // was.
  f.service->clear_agent_label(page);
  // `new_page` has already shown this page, so showing it again changes no view.
  ASSERT_TRUE(f.service->show_page(page));
  EXPECT_EQ(f.log.sent().size(), before);
}

TEST(BrowserService, AnOwnerHasOneAgentPageThatThePersonCanTakeAndGiveBack) {
  ServiceFixture f;
  // With the host already up, the two calls below meet over the making of the page and not over
  // the start of the host.
  ASSERT_TRUE(f.service->ensure_running());
  // `std::launch::async` puts each call on a thread of its own; a deferred call would run inside
  // `get()`, one after the other, and nothing would overlap.
  auto one = std::async(std::launch::async, [&] { return f.service->agent_page(kRepo); });
  auto two = std::async(std::launch::async, [&] { return f.service->agent_page(kRepo); });
  auto a = one.get();
  auto b = two.get();
  ASSERT_TRUE(a) << text_of(a.error());
  ASSERT_TRUE(b) << text_of(b.error());
  // Whichever call comes second must wait for the page the first one entered instead of making
  // another.
  EXPECT_EQ(*a, *b);
  const PageNumber agent = *a;
  EXPECT_FALSE(f.service->is_shown(agent));  // agents work in the background

  const PageNumber ordinary = f.new_page(kRepo);
  auto refused = f.service->take_control(ordinary);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_of(refused.error()), "only the tab an agent uses can be taken over");

  ASSERT_TRUE(f.service->take_control(agent));
  ASSERT_TRUE(f.service->take_control(agent));
  // Two take-overs, one event: taking a page the person already holds succeeds but changes
  // nothing, so nothing is announced.
  EXPECT_EQ(f.log.payloads("browser-control-changed"),
            std::vector<std::string>{"{\"page\":" + std::to_string(agent) + ",\"holder\":\"person\"}"});
  EXPECT_TRUE(f.service->is_held(agent));
  // Taking over also brings the page into the main view, although `new_page` had put the ordinary
  // one there.
  EXPECT_TRUE(f.service->is_shown(agent));

  // Moving the agent role to another page is refused while the person holds the owner's present
  // agent page, even though the page asked for is not held itself.
  auto held = f.service->assign_agent(ordinary);
  ASSERT_FALSE(held);
  EXPECT_EQ(text_of(held.error()), "the person is using the agent's tab; they must give it back first");

  ASSERT_TRUE(f.service->hand_back(agent));
  EXPECT_FALSE(f.service->is_held(agent));
  EXPECT_EQ(f.log.payloads("browser-control-changed").back(),
            "{\"page\":" + std::to_string(agent) + ",\"holder\":\"agent\"}");
  ASSERT_TRUE(f.service->assign_agent(ordinary));
  auto infos = f.service->page_infos();
  ASSERT_EQ(ids(infos), (std::vector<PageNumber>{agent, ordinary}));
  EXPECT_FALSE(infos[0].agent_page);  // the old agent page stays, as an ordinary page
  EXPECT_TRUE(infos[1].agent_page);
  auto again = f.service->agent_page(kRepo);
  ASSERT_TRUE(again);
  // The owner's agent page is looked up, not made: after the reassignment the ordinary page is
  // what agents get.
  EXPECT_EQ(*again, ordinary);

  // Closing the agent page leaves the owner without one; the next ask makes a new page.
  ASSERT_TRUE(f.service->close_page(ordinary));
  auto fresh = f.service->agent_page(kRepo);
  ASSERT_TRUE(fresh);
  EXPECT_GT(*fresh, ordinary);
}

TEST(BrowserService, OnlyPagesOnScreenAreToldTheyAreVisible) {
  ServiceFixture f;
  // Page 0 stands for the main view. Its size is kept although no page exists yet, and the first
  // page shown is then told to take it.
  f.service->place_page(0, 800, 600, 2.0f);
  const PageNumber first = f.new_page(kRepo);
  EXPECT_EQ(f.page_commands(first, "resize"),
            std::vector<std::string>{R"({"type":"resize","width":800,"height":600,"scale":2.0})"});
  const PageNumber second = f.new_page(kRepo);
  const std::string on = R"({"type":"visible","visible":true})";
  const std::string off = R"({"type":"visible","visible":false})";
  // The last command is what counts, as a page may be told about its visibility several times.
  // Showing the second page has taken the first off screen.
  EXPECT_EQ(f.page_commands(first, "visible").back(), off);
  EXPECT_EQ(f.page_commands(second, "visible").back(), on);

  // A detached page stays visible while another is shown; hiding the main view hides only the shown one.
  ASSERT_TRUE(f.service->detach_page(first));
  // The page was off screen and now has a window, so it turns visible without being in the main
  // view.
  EXPECT_EQ(f.page_commands(first, "visible").back(), on);
  ASSERT_TRUE(f.service->show_page(second));
  EXPECT_EQ(f.page_commands(first, "visible").back(), on);
  f.service->set_main_view_visible(false);
  EXPECT_EQ(f.page_commands(second, "visible").back(), off);
  EXPECT_EQ(f.page_commands(first, "visible").back(), on);
  f.service->set_main_view_visible(true);

  // The detached page has a view of its own; attaching shows it in the main view.
  auto detached_state = f.service->page_state(first);
  EXPECT_TRUE(detached_state.detached);
  auto attached = f.service->attach_page(first);
  ASSERT_TRUE(attached);
  EXPECT_EQ(attached->page, first);
  EXPECT_FALSE(attached->detached);
  // Attaching puts the first page in the main view, which pushes out the second; having no window,
  // that one goes off screen.
  EXPECT_EQ(f.page_commands(second, "visible").back(), off);
}

TEST(BrowserService, PageEventsFillTheRecordAndTheAddressBarMarksThePersonsUse) {
  ServiceFixture f;
  const PageNumber page = f.new_page(kRepo);
  EXPECT_FALSE(f.service->typed_mark(page));
  // Acts on the shown page, and as it is the person's address bar, the typed mark is set before
  // the call returns.
  ASSERT_TRUE(f.service->navigate("127.0.0.1:9/x"));
  EXPECT_TRUE(f.service->typed_mark(page));
  // The fake host answers the picture's frameDone with a title event.
  ASSERT_TRUE(test::eventually([&] { return f.service->main_state().title == "frameDone 0"; }));
  auto info = f.service->page_info(page);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "frameDone 0");

  // The scheme is refused with a kind of its own, so callers can tell a bad address from a host
  // that is not running.
  auto refused = f.service->navigate("ftp://example.com/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, BrowserError::Kind::InvalidAddress);
}

TEST(BrowserService, WhileAPageIsMarkedInUseTheLoadThatBeginsIsTheAgentsNotThePersons) {
  ServiceFixture f;
  const PageNumber page = *f.service->agent_page(kRepo);
  ASSERT_TRUE(f.service->take_control(page));
  // The fake host reports a load beginning before it answers the call.
  const auto load_begins = [&] { ASSERT_TRUE(f.service->page_request(page, "Load.begin", json::Object{}, 10s)); };

  load_begins();
  EXPECT_TRUE(f.service->typed_mark(page)) << "a load on the person's page is theirs";
  {
    // The mark must have a name: it is released when it is destroyed, and an unnamed one would be
    // gone before the load began.
    const PageInUseMark mark = f.service->mark_page_in_use(page);
    load_begins();
    EXPECT_FALSE(f.service->typed_mark(page)) << "the agent's load takes the person's mark off";
  }
  { const PageInUseMark unused = f.service->mark_page_in_use(page); }
  // The mark above was set and released without a load in between, so this load must count as the
  // person's again.
  load_begins();
  EXPECT_TRUE(f.service->typed_mark(page)) << "a released mark claims no later load";

  {
    // The page is closed while the mark is held, so the release at the end of the block finds no
    // page and must do nothing.
    const PageInUseMark outliving = f.service->mark_page_in_use(page);
    ASSERT_TRUE(f.service->close_page(page));
  }
  EXPECT_TRUE(f.service->page_infos().empty());
}

TEST(BrowserService, ThePersonsKeysTextAndEditsMarkThePageAndEveryInputReachesIt) {
  ServiceFixture f;
  namespace pc = bp::page_command;
  // None of these sets the typed mark, not even a key going up. The order matters: the check in
  // the loop below takes the wheel command by its index, 2.
  const bp::PageCommand unmarked[] = {
      pc::MouseMove{1, 2, 0, false},   pc::MouseClick{1, 2, bp::MouseButton::Left, true, 1, 0},
      pc::MouseWheel{1, 2, 0, -100, 0}, pc::Focus{true},
      pc::Key{bp::KeyKind::Up, 65, 38, 0, 0},
  };
  const bp::PageCommand marked[] = {pc::Key{bp::KeyKind::Down, 65, 38, 0, 0}, pc::Text{"a"},
                                    pc::Edit{bp::EditCommand::Paste}};
  for (const bp::PageCommand& command : marked) {
    SCOPED_TRACE(json::to_json(command));
    // A new page for each command, because a mark once set stays and would hide a later command
    // that fails to set it.
    const PageNumber page = f.new_page(kRepo);
    for (const bp::PageCommand& other : unmarked) ASSERT_TRUE(f.service->send_person_input(page, other));
    EXPECT_FALSE(f.service->typed_mark(page));
    ASSERT_TRUE(f.service->send_person_input(page, command));
    EXPECT_TRUE(f.service->typed_mark(page));
    // The agent's page gets the person's input as well.
    EXPECT_EQ(f.page_commands(page, "mouseWheel"), std::vector<std::string>{json::to_json(unmarked[2])});
  }
  // Nobody has taken this page over, yet the person's text reaches it and marks it: input is not
  // tied to holding the page.
  const PageNumber agent = *f.service->agent_page(kOther);
  ASSERT_FALSE(f.service->is_held(agent));
  ASSERT_TRUE(f.service->send_person_input(agent, pc::Text{"typed"}));
  EXPECT_TRUE(f.service->typed_mark(agent));
  EXPECT_EQ(f.page_commands(agent, "text"), std::vector<std::string>{R"({"type":"text","text":"typed"})"});
  // An unknown page gets no mark; the command still goes to the host, whose error it is.
  ASSERT_TRUE(f.service->send_person_input(999, pc::Text{"x"}));
  EXPECT_FALSE(f.service->typed_mark(999));
  EXPECT_EQ(f.page_commands(999, "text").size(), 1u);
}

TEST(BrowserService, WithNoPageShownAnAddressIsDroppedAndTheAddressBarHasNothingToMove) {
  ServiceFixture f;
  auto state = f.service->open_address("127.0.0.1:8000");
  ASSERT_TRUE(state) << text_of(state.error());
  // Opening an address starts the host even when there is no page to send it to.
  EXPECT_EQ(state->status, BrowserStatus::Running);
  EXPECT_EQ(state->page, std::nullopt);
  // The call also works as a wait: once it returns, the host has read all that was sent before, so
  // the search of the raw file below covers commands for any page.
  EXPECT_TRUE(f.page_commands(kMarkPage, "navigate").empty());
  EXPECT_EQ(test_support::read_file(f.commands_file).find("navigate"), std::string::npos);
  auto moved = f.service->navigate_shown_page(bp::page_command::Back{});
  ASSERT_FALSE(moved);
  // The host is running here; the same error also stands for having no page shown.
  EXPECT_EQ(text_of(moved.error()), "the browser is not running");
}

TEST(BrowserService, AHostThatGoesAwayTakesEveryPageWithItAndTheStateSaysWhy) {
  ServiceFixture f;
  const PageNumber page = f.new_page(kRepo);
  // A second page, so the table has two to lose: they are numbered `page` and `page + 1`, which
  // the last check counts on.
  ASSERT_TRUE(f.service->agent_page(kRepo));
  // The fake host stops when it reads this method. The call itself succeeds, because sending a
  // command does not wait for its outcome.
  auto crash = f.service->send_page_command(page, bp::page_command::Cdp{999, "Crash.now", json::Value()});
  ASSERT_TRUE(crash);
  ASSERT_TRUE(test::eventually([&] { return f.service->page_infos().empty(); }));
  auto state = f.service->main_state();
  EXPECT_EQ(state.status, BrowserStatus::Failed);
  EXPECT_EQ(state.error, "the browser engine stopped");
  EXPECT_EQ(state.page, std::nullopt);
  auto shown = f.service->show_page(page);
  ASSERT_FALSE(shown);
  EXPECT_EQ(text_of(shown.error()), "the browser is not running");
  // The event comes from the service's own thread, so it is awaited apart from the state read
  // above.
  ASSERT_TRUE(test::eventually([&] {
    auto states = f.log.payloads("browser-state-changed");
    return !states.empty() && states.back().find(R"("status":"failed")") != std::string::npos &&
           states.back().find(R"("error":"the browser engine stopped")") != std::string::npos;
  }));

  // The next page starts a new host and gets a fresh number.
  EXPECT_GT(f.new_page(kRepo), page + 1);
}

TEST(BrowserService, FramesGiveAThumbnailAtMostOncePerSecondTheLastOneTooAndGonePagesLeaveTheSink) {
  auto sink = std::make_shared<RecordingFrameSink>();
  ServiceFixture f(sink);
  const PageNumber shown = f.new_page(kRepo);
  auto thumbnails_of = [&](PageNumber page) {
    std::vector<BrowserThumbnailChanged> found;
    for (const auto& payload : f.log.payloads("browser-thumbnail-changed")) {
      auto event = json::from_json<BrowserThumbnailChanged>(payload);
      if (event && event->page == page) found.push_back(*event);
    }
    return found;
  };

  // Taken before the first frame is asked for, so while less than a second has passed since, the
  // first thumbnail's second cannot be over.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(f.service->send_page_command(shown, bp::page_command::Navigate{"http://127.0.0.1:1/a"}));
  ASSERT_TRUE(test::eventually([&] { return thumbnails_of(shown).size() == 1; }));
  // A second frame in the same second reaches the screen but makes no thumbnail.
  ASSERT_TRUE(f.service->send_page_command(shown, bp::page_command::Navigate{"http://127.0.0.1:1/b"}));
  ASSERT_TRUE(test::eventually([&] { return sink->frames().size() == 2; }));
  // On a slow machine the second may already have passed and the delayed thumbnail been made, so
  // the count is checked only while it must still be one.
  if (std::chrono::steady_clock::now() - start < 1s) {
    EXPECT_EQ(thumbnails_of(shown).size(), 1u);
  }
  // The page goes still, and its last frame still gets its thumbnail once the second is over.
  ASSERT_TRUE(test::eventually([&] { return thumbnails_of(shown).size() == 2; }));
  // Different pictures show that the delayed thumbnail comes from the second frame and is not the
  // first one sent again.
  EXPECT_NE(thumbnails_of(shown)[1].png, thumbnails_of(shown)[0].png);

  // A page off screen is copied for its thumbnail only.
  auto hidden = f.service->create_page(PageOwner::bot("b1"), false);
  ASSERT_TRUE(hidden) << text_of(hidden.error());
  ASSERT_TRUE(f.service->send_page_command(*hidden, bp::page_command::Navigate{"http://127.0.0.1:1/c"}));
  ASSERT_TRUE(test::eventually([&] { return thumbnails_of(*hidden).size() == 1; }));
  // Still the two frames of the shown page: the hidden page got its thumbnail without its frame
  // going to the screen.
  EXPECT_EQ(sink->frames(), (std::vector<PageNumber>{shown, shown}));

  const auto listed = f.service->thumbnails();
  ASSERT_EQ(listed.size(), 2u);
  // The service keeps one thumbnail for a page, the newest, so it equals the last one announced.
  EXPECT_EQ(listed[0], (BrowserThumbnail{shown, thumbnails_of(shown).back().png}));
  EXPECT_EQ(listed[1], (BrowserThumbnail{*hidden, thumbnails_of(*hidden).front().png}));

  EXPECT_TRUE(sink->dropped().empty());
  ASSERT_TRUE(f.service->close_page(*hidden));
  // Checked without waiting: by the time `close_page` returns, the sink has been told.
  EXPECT_EQ(sink->dropped(), std::vector<PageNumber>{*hidden});
  f.service->close_browser();
  EXPECT_EQ(sink->dropped(), (std::vector<PageNumber>{*hidden, shown}));
  EXPECT_TRUE(f.service->thumbnails().empty());
}


TEST(BrowserService, AHostThatAnnouncesAnImpossibleFrameOrShrinksTheFrameMemoryLeavesTheDesktopRunning) {
  struct Case {
    const char* mode;
    const char* said;  // what the host said of its attempt, if it made one
    bool copied;
  };
  for (const Case& c : {Case{"huge-frame", nullptr, false},
                        Case{"shrink-frames", "shrink refused: Operation not permitted", true}}) {
    SCOPED_TRACE(c.mode);
    // Declared before the fixture, so it is set before the host starts and is taken back after the
    // host has been closed.
    test_support::ScopedEnv mode("TARN_FAKE_HOST_MODE", c.mode);
    auto sink = std::make_shared<RecordingFrameSink>();
    ServiceFixture f(sink);
    const PageNumber page = f.new_page(kRepo);
    // Searches all the page lists sent, not the last one, because a later title replaces an
    // earlier one and the test looks for two.
    auto titled = [&](std::string_view title) {
      for (const auto& payload : f.log.payloads("browser-pages-changed")) {
        if (payload.find(fmt::format(R"("title":"{}")", title)) != std::string::npos) return true;
      }
      return false;
    };
    ASSERT_TRUE(f.service->send_page_command(page, bp::page_command::Navigate{"http://127.0.0.1:1/a"}));
    // The slot goes back to the host either way, and the link stays up.
    ASSERT_TRUE(test::eventually([&] { return titled("frameDone 0"); }));
    // Not awaited: the host must give this title before the one for `frameDone`, which has already
    // been seen.
    if (c.said) {
      EXPECT_TRUE(titled(c.said));
    }
    // The oversized frame is turned away and never reaches the sink; in the other case the refused
    // shrink leaves the frame memory whole and the frame is copied as usual.
    EXPECT_EQ(sink->frames().size(), c.copied ? 1u : 0u);
    if (c.copied) {
      EXPECT_TRUE(test::eventually([&] { return f.service->thumbnails().size() == 1; }));
    } else {
      EXPECT_TRUE(f.service->thumbnails().empty());
    }
    EXPECT_EQ(f.service->main_state().status, BrowserStatus::Running);
  }
}


TEST(BrowserService, AnAgentsPointerStartsInTheMiddleOfTheMainViewAndRedrawsOnlyTheShownPage) {
  auto sink = std::make_shared<RecordingFrameSink>();
  ServiceFixture f(sink);
  f.service->place_page(0, 800, 600, 1.0f);
  const PageNumber hidden = f.new_page(kRepo);
  const PageNumber shown = f.new_page(kRepo);
  EXPECT_EQ(f.service->page_pointer(4242), nullptr);
  EXPECT_NE(f.service->page_pointer(shown), f.service->page_pointer(hidden));

  f.service->start_agent_activity(shown, "s1", "claude", "Clicking");
  auto pointer = f.service->page_pointer(shown);
  // `overlay_at` takes the moment to look at, so the test can ask about later times without
  // sleeping.
  auto overlay = pointer->overlay_at(PointerClock::now() + 1s);
  ASSERT_TRUE(overlay && overlay->position);
  // Half of the 800 by 600 placed above: 800 / 2 = 400 and 600 / 2 = 300.
  EXPECT_EQ(*overlay->position, (PointerPoint{400, 300}));
  EXPECT_EQ(sink->redraws, 1);

  const auto glide = f.service->pointer_move(shown, 420, 300);
  // The pointer has 20 pixels to travel, from x 400 to 420, so the caller is given a time to wait
  // before acting.
  EXPECT_GT(glide, 0ns);
  f.service->pointer_click(shown);
  f.service->set_page_pointer_caret(shown, true);
  f.service->pointer_waiting(shown, true);
  f.service->pointer_gesture(shown, PointerGesture{0, 0, 70, 700ms});
  overlay = pointer->overlay_at(PointerClock::now());
  EXPECT_TRUE(overlay->ripple && overlay->caret && overlay->waiting);
  // One redraw for the start of the activity and one for each of the five calls after it: move,
  // click, caret, waiting and gesture.
  EXPECT_EQ(sink->redraws, 6);

  // The page off screen changes without drawing the main view; one there never had a view size yet.
  f.service->start_agent_activity(hidden, "s1", "codex", "Typing");
  f.service->pointer_click(hidden);
  f.service->pointer_click(4242);
  EXPECT_EQ(sink->redraws, 6);

  // The session's status reaches the pointer of every page; an action's end starts the linger.
  f.service->agent_session_status("s1", true);
  // Both pages carry an activity of session `s1`, but only the shown one causes a redraw, so the
  // count goes from 6 to 7.
  EXPECT_EQ(sink->redraws, 7);
  f.service->note_agent_activity(shown);
  f.service->note_agent_activity(hidden);
  // Both actions have ended, yet the overlay lasts even 20 seconds ahead, because the session is
  // still reported as working.
  EXPECT_TRUE(pointer->overlay_at(PointerClock::now() + 20s));
  f.service->agent_session_status("s1", false);
  // With the session no longer working, the linger runs out within two seconds, on the hidden page
  // too.
  EXPECT_FALSE(pointer->overlay_at(PointerClock::now() + 2s));
  EXPECT_FALSE(f.service->page_pointer(hidden)->overlay_at(PointerClock::now() + 2s));
}

TEST(BrowserService, TheAgentIsReleasedWhenItsActivityEndsAndThePersonTakingThePageEndsIt) {
  ServiceFixture f;
  ASSERT_TRUE(f.service->ensure_running());
  auto agent = f.service->agent_page(kRepo);
  ASSERT_TRUE(agent);
  auto pointer = f.service->page_pointer(*agent);

  f.service->start_agent_activity(*agent, "s1", "claude", "Clicking");
  f.service->start_agent_activity(*agent, "s1", "claude", "Typing");  // one watcher for both
  EXPECT_TRUE(pointer->overlay_at(PointerClock::now()));
  EXPECT_EQ(f.service->page_infos().front().agent, "claude");  // the list names the kind of agent at work
  ASSERT_TRUE(f.service->take_control(*agent));
  // Checked at once: the take-over itself ends the activity, without waiting for the watcher or
  // the linger.
  EXPECT_FALSE(pointer->overlay_at(PointerClock::now()));
  EXPECT_EQ(f.service->page_infos().front().agent, std::nullopt);
  // The person's take-over releases the agent once, the watcher once more when it sees the end.
  ASSERT_TRUE(test::eventually([&] { return f.log.payloads("browser-agent-released").size() == 2; }));

  ASSERT_TRUE(f.service->hand_back(*agent));
  // After the hand-back a new activity starts a watcher of its own, the first one having finished
  // with the earlier activity.
  f.service->start_agent_activity(*agent, "s1", "claude", "Waiting");
  f.service->close_browser();
  EXPECT_FALSE(pointer->overlay_at(PointerClock::now()));
  // Closing the browser ends the activity, and the new watcher adds one release to the two before:
  // 2 + 1 = 3.
  ASSERT_TRUE(test::eventually([&] { return f.log.payloads("browser-agent-released").size() == 3; }));
}

TEST(BrowserService, AWatcherThatCannotStartLeavesTheNextActivityFreeToStartOne) {
  ServiceFixture f;
  // The host and the page are made before threads are forbidden, because the link to the host
  // needs a reader thread.
  ASSERT_TRUE(f.service->ensure_running());
  auto agent = f.service->agent_page(kRepo);
  ASSERT_TRUE(agent);
  {
    test_support::NoNewThreads limit;
    // The activity must survive a failed thread start without an exception, and must not be left
    // noted as watched.
    EXPECT_NO_THROW(f.service->start_agent_activity(*agent, "s1", "claude", "Clicking"));
  }
  f.service->start_agent_activity(*agent, "s1", "claude", "Typing");
  // Ends the second activity so that its watcher can report. Had the failed start still counted as
  // a running watcher, none would have been started, and the releases would stay at one.
  ASSERT_TRUE(f.service->take_control(*agent));
  // Released by the take-over, and once more by the watcher the second activity started.
  ASSERT_TRUE(test::eventually([&] { return f.log.payloads("browser-agent-released").size() == 2; }));
}

}  // namespace
}  // namespace tarn::browser
