// The host program against real Chromium, through a real socket and frame memory.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "host_test_client.hpp"

namespace tarn_browser_host {
namespace {

namespace json = tarn_core::json;
using namespace test;
using Pages = std::map<std::string, std::string>;

// Small, so a page that grows is stopped long before it would matter here.
constexpr std::uint32_t kTestCeilingMib = 700;

// One flat colour fills the whole view, so the single middle pixel that frame_with_colour samples
// settles which state was painted. The click changes colour and title together, and the two
// colours differ by at least 64 in each channel, far beyond the tolerance of 12 in Pixel::near.
constexpr const char* kClickPage =
    "<html><head><title>Blue</title></head>"
    "<body style=\"margin:0;height:100vh;background:rgb(0,128,255)\" "
    "onclick=\"document.body.style.background='rgb(255,64,0)';document.title='Red'\"></body></html>";
// The endless animation keeps making new frames without any input, so a pause in the frames must
// come from the host's side and not from a page with nothing to paint.
constexpr const char* kAnimatedPage =
    "<html><head><style>@keyframes spin{to{transform:rotate(360deg)}}"
    "div{width:200px;height:200px;background:green;animation:spin 1s linear infinite}</style></head>"
    "<body style=\"margin:0\"><div></div></body></html>";

// Takes Chromium's pid as the group number, which relies on Chromium leading a process group of
// its own. Its helpers stay in that group when the main process is gone, so an empty list means
// that they have ended too.
std::vector<int> chromium_left(int group) {
  auto members = group_members(group);
  return members;
}

TEST(BrowserHostProgram, PaintsAServedPageAnswersCallsFollowsClicksAndShutsDownCleanly) {
  LoopbackServer server(Pages{{"/", kClickPage}});
  HostUnderTest host;
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.ready());
  const int chromium = host.chromium_pid();
  ASSERT_GT(chromium, 0);
  EXPECT_NE(command_line(chromium).find("--headless=new"), std::string::npos);

  ASSERT_TRUE(host.make_page(1));
  // Page.enable is answered before the navigation starts; sent later, it could miss the load event
  // of this very page.
  host.page(1, bp::page_command::Cdp{6, "Page.enable", json::Value()});
  ASSERT_TRUE(host.cdp_result(6));
  host.page(1, bp::page_command::Navigate{server.url("/")});
  ASSERT_TRUE(host.frame_with_colour(0, 128, 255)) << "no blue frame";
  // Events come for the domains the desktop turned on, and only for those.
  auto has_load_event = [&] {
    // until() notes the method of each forwarded event it reads, whatever it is waiting for, so
    // the load event may already be in the list from the wait for the blue frame.
    return std::find(host.cdp_events.begin(), host.cdp_events.end(), "Page.loadEventFired") != host.cdp_events.end();
  };
  // Waits only if the event has not come yet. On a page that stands still no further message might
  // arrive, and the wait would then run to its full limit.
  if (!has_load_event()) host.until([&](const bp::FromHost&) { return has_load_event(); });
  EXPECT_TRUE(has_load_event());
  for (const auto& method : host.cdp_events) EXPECT_TRUE(method.starts_with("Page.")) << method;
  // Screencast frames belong to the Page domain, so the prefix check above would let them through.
  // They must reach the desktop as frames in shared memory, not as events as well.
  EXPECT_EQ(std::count(host.cdp_events.begin(), host.cdp_events.end(), "Page.screencastFrame"), 0);
  // 320 by 240 is the default size that make_page asks for, at a scale of 1.
  EXPECT_EQ(host.last_frame_.width, 320u);
  EXPECT_EQ(host.last_frame_.height, 240u);
  EXPECT_TRUE(host.title_came("Blue"));

  // Calls pass through with their answers, refusals included.
  host.page(1, bp::page_command::Cdp{7, "Runtime.evaluate", json::Object{{"expression", "6*7"}}});
  auto answered = host.cdp_result(7);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->ok);
  // The whole answer is compared as text, so a field added, dropped or reordered on the way
  // through the host fails here.
  EXPECT_EQ(json::write(answered->result), R"({"result":{"type":"number","value":42,"description":"42"}})");
  host.page(1, bp::page_command::Cdp{8, "No.suchMethod", json::Value()});
  auto refused = host.cdp_result(8);
  ASSERT_TRUE(refused);
  // A refusal comes back under the same id as a result with ok false, its reason held in the
  // result value. It is not a missing answer, so the caller need not wait for a timeout.
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(bp::cdp_failure_text(refused->result), "'No.suchMethod' wasn't found");

  // A real click on the page turns it red.
  for (bool pressed : {true, false}) {
    // The page sees a click after both the press and the release at the same point, hence the two
    // messages.
    host.page(1, bp::page_command::MouseClick{100, 100, bp::MouseButton::Left, pressed, 1, 0});
  }
  ASSERT_TRUE(host.frame_with_colour(255, 64, 0)) << "the click made no red frame";
  EXPECT_TRUE(host.title_came("Red"));

  // A page that stands still makes no more frames.
  const int seen = host.frames_seen_;
  // Here the timeout is the success: 1.5 seconds without a frame. The wait also keeps reading the
  // socket, so a frame that did come would raise frames_seen_ for the next check.
  EXPECT_FALSE(host.until([](const bp::FromHost& m) { return HostUnderTest::frame_of(m) != nullptr; }, 1500ms));
  EXPECT_EQ(host.frames_seen_, seen);

  host.send(bp::host_command::ClosePage{1});
  // PageClosed is a message of its own and not an event inside a Page message, so event_of cannot
  // find it and the variant is asked directly.
  ASSERT_TRUE(host.until([](const bp::FromHost& m) {
    const auto* closed = std::get_if<bp::from_host::PageClosed>(&m);
    return closed && closed->page == 1;
  }));

  host.send(bp::host_command::Shutdown{});
  const auto status = host.exit_status();
  ASSERT_TRUE(status);
  // The value is a raw wait status. WIFEXITED comes first because a host ended by a signal has no
  // exit code to read.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  // Polled, since the last of Chromium's processes may take a moment longer to go than the host.
  EXPECT_TRUE(eventually([&] { return chromium_left(chromium).empty(); }, 5s));
}

TEST(BrowserHostProgram, FramesComeOnlyWhileShownAndWaitWhileEverySlotIsLent) {
  LoopbackServer server(Pages{{"/", kAnimatedPage}});
  HostUnderTest host;
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.make_page(1));
  host.page(1, bp::page_command::Navigate{server.url("/")});

  // Four frames fill the four slots; without a slot back nothing more comes.
  host.keep_frames = true;
  std::vector<std::uint8_t> slots;
  // Notes the slot of each frame and ends the wait at the fourth. This needs keep_frames set
  // before the first frame is read: otherwise until() hands each slot back at once and the host
  // never runs out.
  auto frame_slot = [&](const bp::FromHost& m) {
    if (const auto* frame = HostUnderTest::frame_of(m)) slots.push_back(frame->slot);
    return slots.size() == 4;
  };
  ASSERT_TRUE(host.until(frame_slot));
  // The order in which slots are lent does not matter, but each must be lent once: 2, 0, 3, 1
  // passes after sorting, while 0, 1, 1, 3 does not.
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, (std::vector<std::uint8_t>{0, 1, 2, 3}));
  EXPECT_FALSE(host.until([](const bp::FromHost& m) { return HostUnderTest::frame_of(m) != nullptr; }, 1s));

  // One slot back, and the animation goes on in that slot.
  host.send(bp::host_command::FrameDone{2});
  auto next = host.until([](const bp::FromHost& m) { return HostUnderTest::frame_of(m) != nullptr; });
  ASSERT_TRUE(next);
  // Slot 2 is the only one the host has back, so a frame in any other would overwrite memory still
  // lent to the desktop.
  EXPECT_EQ(HostUnderTest::frame_of(*next)->slot, 2);
  // The frame just read took slot 2 again, so all four are lent at this point and all four go
  // back.
  for (std::uint8_t slot : {0, 1, 2, 3}) host.send(bp::host_command::FrameDone{slot});
  // From here until() returns the slots itself. Left on, the host would run out of slots again,
  // and the silence expected of the hidden page would prove nothing.
  host.keep_frames = false;

  // Hidden, even an animated page makes no frames; shown again, it does.
  host.page(1, bp::page_command::Visible{false});
  // Serves as a fence: the call is sent after the hide command, so once its answer is read, frames
  // that were already on their way ahead of it have been read and counted too.
  host.page(1, bp::page_command::Cdp{50, "Runtime.evaluate", json::Object{{"expression", "1"}}});
  ASSERT_TRUE(host.cdp_result(50));
  const int seen = host.frames_seen_;
  EXPECT_FALSE(host.until([](const bp::FromHost& m) { return HostUnderTest::frame_of(m) != nullptr; }, 1s));
  EXPECT_LE(host.frames_seen_ - seen, 1);
  host.page(1, bp::page_command::Visible{true});
  EXPECT_TRUE(host.until([](const bp::FromHost& m) { return HostUnderTest::frame_of(m) != nullptr; }));
}

// The promise never settles and the call awaits it, so an answer to call 9 can come only from the
// host noticing the crash.
TEST(BrowserHostProgram, ARendererCrashRefusesTheWaitingCallAtOnceUntilTheReload) {
  LoopbackServer server(Pages{{"/", kClickPage}});
  HostUnderTest host;
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.make_page(1));
  host.page(1, bp::page_command::Navigate{server.url("/")});
  ASSERT_TRUE(host.frame_with_colour(0, 128, 255));

  // A call that would wait for ever, then the page's renderer dies.
  host.page(1, bp::page_command::Cdp{9, "Runtime.evaluate",
                                     json::Object{{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}});
  int killed = 0;
  for (int pid : group_members(host.chromium_pid())) {
    // Renderers are told apart by their command line, as they share the group with Chromium's
    // other helpers. There may be more than one, so each is killed, and a process that has gone
    // meanwhile is not counted.
    if (command_line(pid).find("--type=renderer") != std::string::npos && ::kill(pid, SIGKILL) == 0) ++killed;
  }
  ASSERT_GT(killed, 0);
  const auto failed = host.cdp_result(9, 10s);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(bp::cdp_failure_text(failed->result), "the page crashed");
  host.page(1, bp::page_command::Cdp{10, "Runtime.evaluate", json::Object{{"expression", "1"}}});
  const auto refused = host.cdp_result(10, 2s);
  ASSERT_TRUE(refused);
  // The text differs from that of call 9: a call caught by the crash hears that the page crashed,
  // one sent afterwards that it must be reloaded first.
  EXPECT_EQ(bp::cdp_failure_text(refused->result), "the page has crashed; reload it");

  // Reload is a page command of its own and not a Cdp call, so it still works while Cdp calls are
  // refused. The fresh document starts out blue again.
  host.page(1, bp::page_command::Reload{false});
  ASSERT_TRUE(host.frame_with_colour(0, 128, 255)) << "the reloaded page made no frame";
}

TEST(BrowserHostProgram, ChromiumsEndRefusesWaitingCallsAtOnceAndEndsTheHost) {
  LoopbackServer server(Pages{{"/", kClickPage}});
  HostUnderTest host;
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.make_page(1));
  host.page(1, bp::page_command::Navigate{server.url("/")});
  ASSERT_TRUE(host.frame_with_colour(0, 128, 255));

  host.page(1, bp::page_command::Cdp{9, "Runtime.evaluate",
                                     json::Object{{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}});
  // Read before the kill, because the pid is found in the list of the host's children and the
  // group check at the end still needs it.
  const int chromium = host.chromium_pid();
  ASSERT_EQ(::kill(chromium, SIGKILL), 0);
  const auto failed = host.cdp_result(9, 5s);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(bp::cdp_failure_text(failed->result), "the browser engine stopped");
  // next() gives nothing both when the stream ends and when its limit passes, so the exit status
  // below is what shows that the host has really ended.
  EXPECT_FALSE(host.next(5s)) << "the stream goes on after Chromium's end";
  const auto status = host.exit_status();
  ASSERT_TRUE(status);
  // Losing Chromium ends the host with status 1, where a requested shutdown gives 0, so the
  // desktop can tell the two apart.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_TRUE(eventually([&] { return chromium_left(chromium).empty(); }, 5s));
}

TEST(BrowserHostProgram, HistoryLoadingFailuresAndNoticesReachTheDesktop) {
  LoopbackServer server(Pages{{"/a", "<title>A</title>A"}, {"/b", "<title>B</title><script>alert('hello')</script>B"}});
  HostUnderTest host;
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.make_page(1));
  // Builds a predicate for until_all. The inner lambda holds its own copy of the address, so it
  // does not depend on how long the argument lives.
  auto address = [&](const std::string& url) {
    return [url](const bp::FromHost& m) {
      const auto* event = HostUnderTest::event_of<bp::page_event::Address>(m);
      return event && event->url == url;
    };
  };
  // Matches the end of a load, not its start, and only with the given history state. After going
  // back from /b to /a the history is about:blank, /a, /b with /a current, so both directions are
  // open.
  auto loaded = [&](bool back, bool forward) {
    return [back, forward](const bp::FromHost& m) {
      const auto* event = HostUnderTest::event_of<bp::page_event::Loading>(m);
      return event && !event->loading && event->can_go_back == back && event->can_go_forward == forward;
    };
  };
  std::optional<bp::page_event::Notice> notice;
  // Keeps the notice in an outer variable, since until_all tells only that each predicate was met
  // and does not return the messages.
  auto noticed = [&](const bp::FromHost& m) {
    if (const auto* event = HostUnderTest::event_of<bp::page_event::Notice>(m)) notice = *event;
    return notice.has_value();
  };

  host.page(1, bp::page_command::Navigate{server.url("/a")});
  // Both predicates are tried on each message in one pass, because their order is not fixed. Two
  // waits in a row could lose the second message, read and dropped during the first.
  ASSERT_TRUE(host.until_all({address(server.url("/a")), loaded(true, false)}));  // back to about:blank
  host.page(1, bp::page_command::Navigate{server.url("/b")});
  // The page's alert is dismissed by the host, which says so.
  ASSERT_TRUE(host.until_all({address(server.url("/b")), noticed, loaded(true, false)}));
  EXPECT_EQ(notice->kind, bp::NoticeKind::Dialog);
  EXPECT_EQ(notice->text, "Dismissed an alert: hello");
  EXPECT_TRUE(host.title_came("B"));

  host.page(1, bp::page_command::Back{});
  ASSERT_TRUE(host.until_all({address(server.url("/a")), loaded(true, true)}));

  // Nothing listens on the server's port once it is gone.
  const std::string gone = [] {
    // The server lives just long enough to be given a port and name its address; it is destroyed
    // on return, which leaves an address that refuses connections.
    LoopbackServer closed(Pages{});
    return closed.url("/");
  }();
  host.page(1, bp::page_command::Navigate{gone});
  auto failed =
      host.until([](const bp::FromHost& m) { return HostUnderTest::event_of<bp::page_event::LoadFailed>(m); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(HostUnderTest::event_of<bp::page_event::LoadFailed>(*failed)->url, gone);
  // The message is Chromium's own name for the error, passed on unchanged.
  EXPECT_EQ(HostUnderTest::event_of<bp::page_event::LoadFailed>(*failed)->message, "net::ERR_CONNECTION_REFUSED");
}

TEST(BrowserHostProgram, APageClosedWhileBeingMadeOrByItselfIsGone) {
  HostUnderTest host;
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.ready());
  // Waits for the end of one given page; messages read meanwhile, such as those of other pages,
  // are passed over.
  auto closed = [&](bp::PageNumber page) {
    return host
        .until([&](const bp::FromHost& m) {
          const auto* event = std::get_if<bp::from_host::PageClosed>(&m);
          return event && event->page == page;
        })
        .has_value();
  };
  host.send(bp::host_command::CreatePage{1});
  // Sent without waiting for PageCreated, so the close can reach the host while Chromium is still
  // making the page. The page must still be reported closed and must not stay behind.
  host.send(bp::host_command::ClosePage{1});
  ASSERT_TRUE(closed(1));
  ASSERT_TRUE(host.make_page(2));
  // Page 1 goes from Chromium too, leaving page 2 alone.
  auto page_targets = [&](std::uint32_t id) {
    // The question goes through page 2, but Target.getTargets answers for the browser, so a
    // leftover page 1 would be counted as well.
    host.page(2, bp::page_command::Cdp{id, "Target.getTargets", json::Value()});
    auto targets = host.cdp_result(id);
    int pages = 0;
    // -1 can never equal the expected count, so a failed or missing answer just leads to another
    // poll.
    if (!targets || !targets->ok) return -1;
    for (const auto& info : *targets->result.as_object()->find("targetInfos")->as_array()) {
      if (*info.as_object()->find("type") == json::Value("page")) ++pages;
    }
    return pages;
  };
  std::uint32_t id = 100;
  // Each poll uses a new id, so a late answer to an earlier poll is not taken for the current one.
  // Exactly one page target, that of page 2, must be left.
  EXPECT_TRUE(eventually([&] { return page_targets(id++) == 1; }));

  host.page(2, bp::page_command::Cdp{4, "Runtime.evaluate", json::Object{{"expression", "window.close()"}}});
  // No ClosePage was sent for page 2: the page's own window.close() has to bring the same message.
  EXPECT_TRUE(closed(2));
}

TEST(BrowserHostProgram, APopUpIsClosedAndReportedAndADownloadIsRefused) {
  LoopbackServer server(Pages{{"/",
                               "<body style=\"margin:0;height:100vh\" onclick=\"window.open('/a')\">"
                               "<a id=\"file\" href=\"/a\" download=\"report.txt\">get</a></body>"},
                              {"/a", "A"}});
  HostUnderTest host;
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.make_page(1));
  host.page(1, bp::page_command::Navigate{server.url("/")});
  // The page must be loaded before it is clicked. Having something to go back to tells this load
  // from that of the initial about:blank, which has no earlier entry.
  ASSERT_TRUE(host.until([](const bp::FromHost& m) {
    const auto* loading = HostUnderTest::event_of<bp::page_event::Loading>(m);
    return loading && !loading->loading && loading->can_go_back;
  }));
  // On a timeout this returns an empty notice, so the text checks below fail instead of reading
  // through an empty optional.
  auto notice = [&] {
    auto message = host.until([](const bp::FromHost& m) { return HostUnderTest::event_of<bp::page_event::Notice>(m); });
    return message ? *HostUnderTest::event_of<bp::page_event::Notice>(*message) : bp::page_event::Notice{};
  };

  for (bool pressed : {true, false}) {
    // The point lies inside the 320 by 240 view but away from the link in the top left corner, so
    // the body's handler runs and opens the window.
    host.page(1, bp::page_command::MouseClick{200, 200, bp::MouseButton::Left, pressed, 1, 0});
  }
  const auto popup = notice();
  EXPECT_EQ(popup.kind, bp::NoticeKind::Popup);
  EXPECT_TRUE(popup.text.starts_with("Blocked a pop-up window")) << popup.text;

  host.page(1, bp::page_command::Cdp{2, "Runtime.evaluate",
                                     json::Object{{"expression", "document.getElementById('file').click()"}}});
  const auto download = notice();
  EXPECT_EQ(download.kind, bp::NoticeKind::Download);
  // The link leads to /a, so the name in the notice comes from the link's download attribute and
  // not from the address.
  EXPECT_EQ(download.text, "Blocked the download of report.txt");
}

TEST(BrowserHostProgram, TypedTextReturnAndTheWheelReachThePage) {
  LoopbackServer server(
      Pages{{"/",
             "<body style=\"margin:0;height:5000px\">"
             "<form onsubmit=\"document.title='sent ' + document.getElementById('word').value; return false\">"
             "<input id=\"word\" style=\"width:300px;height:40px\"></form></body>"}});
  HostUnderTest host;
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.make_page(1));
  host.page(1, bp::page_command::Navigate{server.url("/")});
  ASSERT_TRUE(host.until([](const bp::FromHost& m) {
    const auto* loading = HostUnderTest::event_of<bp::page_event::Loading>(m);
    return loading && !loading->loading && loading->can_go_back;
  }));

  host.page(1, bp::page_command::Focus{true});
  for (bool pressed : {true, false}) {
    // Lands in the text field, which is 300 by 40 pixels at the top left. Without this click the
    // text would have no field to go to.
    host.page(1, bp::page_command::MouseClick{20, 20, bp::MouseButton::Left, pressed, 1, bp::kLeftButton});
  }
  host.page(1, bp::page_command::Text{"héllo"});
  host.page(1, bp::page_command::Key{bp::KeyKind::Down, 8, 22, 0, 8});
  host.page(1, bp::page_command::Key{bp::KeyKind::Up, 8, 22, 0, 0});
  host.page(1, bp::page_command::Key{bp::KeyKind::Down, 13, 36, 0, 13});
  host.page(1, bp::page_command::Key{bp::KeyKind::Up, 13, 36, 0, 0});
  // The title is set when the form is submitted, so it proves the whole chain: the text arrived
  // with its accent intact, the first key pair took off the last letter, and the second submitted
  // the form.
  EXPECT_TRUE(host.title_came("sent héll"));

  // A notch toward the bottom of the page scrolls it down.
  host.page(1, bp::page_command::MouseWheel{100, 100, 0, -100, 0});
  std::uint32_t id = 10;
  // Scrolling may not have happened yet when the first call is answered, so the position is asked
  // for again until it is above 0. The body is 5000 pixels high in a 240 pixel view, so there is
  // room to scroll.
  EXPECT_TRUE(eventually([&] {
    host.page(1, bp::page_command::Cdp{id, "Runtime.evaluate", json::Object{{"expression", "window.scrollY"}}});
    // The id is raised only here, after the command above has used it, so question and answer
    // share one id and the next poll gets a new one.
    auto answer = host.cdp_result(id++);
    if (!answer || !answer->ok) return false;
    const auto* value = answer->result.as_object()->find("result")->as_object()->find("value");
    return value && value->as_double().value_or(0) > 0;
  }));
}

// A page that logs numbered 20 KB lines hundreds of times a tick, asks for
// "/logged" once it has logged 4000 of them, and logs "the end" once told to
// stop.
constexpr std::size_t kPiledLines = 4000;
// 500 lines a tick reach 4000 exactly on the eighth tick; a batch size that does not divide 4000
// would step over the === test and never ask for "/logged". The 4000 must also match kPiledLines.
// setTimeout ends each tick, which gives a call that sets `stopped` a chance to run.
constexpr const char* kFloodingPage =
    "<html><body><script>"
    "const big = 'x'.repeat(20000); let logged = 0, stopped = false;"
    "function flood() {"
    "  if (stopped) return console.log('the end');"
    "  for (let i = 0; i < 500; i++) console.log(logged++, big);"
    "  if (logged === 4000) fetch('/logged');"
    "  setTimeout(flood, 0);"
    "}"
    "flood();</script></body></html>";

// Reads the resident size from /proc: for "VmRSS:   2048 kB" the text after the six characters of
// the label gives 2048, as stol skips the blanks and stops at the unit. Gives -1 if the process is
// gone or has no such line.
long resident_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(BrowserHostProgram, APageFloodingItsConsoleLeavesCallsAndPagesAnsweredAndChromiumsMemoryBounded) {
  LoopbackServer server(Pages{{"/", kFloodingPage}, {"/logged", "ok"}});
  HostUnderTest host;
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.make_page(1));
  // Console calls are forwarded as events only once the Runtime domain is on, so this comes before
  // the page starts to log.
  host.page(1, bp::page_command::Cdp{1, "Runtime.enable", json::Value()});
  ASSERT_TRUE(host.cdp_result(1));
  const int chromium = host.chromium_pid();
  // The baseline for the later bound of 300 * 1024 KB, or 300 MiB, of growth. It covers Chromium's
  // main process alone, not the renderer that runs the page.
  const long memory_before = resident_kb(chromium);
  host.page(1, bp::page_command::Navigate{server.url("/")});

  // The desktop reads nothing while the page logs 4000 lines, 80 MB.
  ASSERT_TRUE(eventually([&] { return server.requested("/logged"); }, 20s));

  // A call then waits behind far fewer of those lines: the newest, shortened.
  // Lines the page logs while the call waits pass at the host's own pace,
  // however long Chromium takes to answer, so they are not what counts.
  std::size_t logged = 0, piled = 0, longest = 0;
  std::vector<std::string> notes;
  // Only counts and never ends a wait. Each message is read once, so every later wait that could
  // meet log lines calls this first, or they would be lost to the totals.
  auto count_logs = [&](const bp::FromHost& m) {
    const auto* event = HostUnderTest::event_of<bp::page_event::CdpEvent>(m);
    if (event && event->method == "Runtime.consoleAPICalled") {
      ++logged;
      const auto& args = *json::member(event->params, "args")->as_array();
      const auto number = json::member(args.front(), "value")->as_double();
      // Lines are numbered from 0, so 3999 still belongs to the backlog and 4000 does not. The
      // closing "the end" is text, has no number and is left out.
      if (number && *number < double(kPiledLines)) ++piled;
      // "the end" is logged with a single argument, so the long second one is looked at only if it
      // is there.
      if (args.size() > 1) longest = std::max(longest, json::member(args[1], "value")->as_string()->size());
    }
    if (event && event->method == "Log.entryAdded") {
      notes.push_back(*json::member(json::member(event->params, "entry"), "text")->as_string());
    }
  };
  host.page(1, bp::page_command::Cdp{2, "Runtime.evaluate", json::Object{{"expression", "6*7"}}});
  ASSERT_TRUE(host.until(
      [&](const bp::FromHost& m) {
        count_logs(m);
        const auto* result = HostUnderTest::event_of<bp::page_event::CdpResult>(m);
        return result && result->id == 2;
      },
      60s));
  EXPECT_LT(piled, kPiledLines) << "the answer waited behind every line the page logged before it";
  // size() counts bytes: 1000 one-byte letters plus the three bytes of the ellipsis in UTF-8 make
  // 1003. As `longest` starts at 0, this also proves that at least one shortened line came.
  EXPECT_EQ(longest, 1000u + std::string_view("\u2026").size());

  // While it goes on logging, another page is made.
  host.send(bp::host_command::CreatePage{2});
  ASSERT_TRUE(host.until([&](const bp::FromHost& m) {
    count_logs(m);
    const auto* made = std::get_if<bp::from_host::PageCreated>(&m);
    return made && made->page == 2;
  }));
  // Nothing piles up in Chromium either: what it takes while it passes on a
  // burst it gives back, though the page logs on.
  EXPECT_TRUE(eventually([&] { return resident_kb(chromium) - memory_before < 300 * 1024; }, 20s))
      << resident_kb(chromium) - memory_before << " KB more than before";

  // Told to stop, the page's last line still comes.
  host.page(1, bp::page_command::Cdp{3, "Runtime.evaluate", json::Object{{"expression", "stopped = true"}}});
  // Lines still on their way come first, so the wait goes on until the first argument is exactly
  // "the end". Shedding lines must not cost the newest one.
  ASSERT_TRUE(host.until([&](const bp::FromHost& m) {
    count_logs(m);
    const auto* event = HostUnderTest::event_of<bp::page_event::CdpEvent>(m);
    if (!event || event->method != "Runtime.consoleAPICalled") return false;
    return *json::member(json::member(event->params, "args")->as_array()->front(), "value") == json::Value("the end");
  }));
  // Somewhere on the way the console said that lines were left out.
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& note) {
    return note.starts_with("Tarn: ") && (note.find(" were left out: ") != std::string::npos ||
                                          note.find(" may be missing: ") != std::string::npos);
  })) << testing::PrintToString(notes);
}

// Grows by 16 MiB every 20 ms, its pages touched, up to 1.5 GiB: bounded on
// its own, so a missing ceiling fails the test without taking the machine.
constexpr const char* kGrowingPage =
    "<html><body><script>const kept = [];"
    "function grow() { if (kept.length >= 96) { document.title = 'full'; return; }"
    "  const block = new Uint8Array(16 << 20); block.fill(1); kept.push(block);"
    "  document.title = 'grew ' + kept.length; setTimeout(grow, 20); }"
    "grow();</script></body></html>";

TEST(BrowserHostProgram, APageOverTheMemoryCeilingIsStoppedWhileOthersAnswerAndItsReloadStartsAgain) {
  LoopbackServer server(Pages{{"/", kClickPage}, {"/grow", kGrowingPage}});
  HostUnderTest host;
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.ready());
  // Set before any page exists, so the ceiling holds from the first page on. At 700 MiB, 44 of the
  // growing page's 16 MiB blocks, 704 MiB, are already too many, well before its own end at 96.
  host.send(bp::host_command::MemoryLimit{kTestCeilingMib});
  ASSERT_TRUE(host.make_page(1));
  host.page(1, bp::page_command::Navigate{server.url("/")});
  ASSERT_TRUE(host.frame_with_colour(0, 128, 255));
  ASSERT_TRUE(host.make_page(2));

  const std::string stopped = fmt::format(
      "the page was stopped because the browser went over its memory limit of {} MiB; reload it to start it again",
      kTestCeilingMib);
  // Builds a predicate for one page's stop. `page` is copied because it is a parameter that ends
  // with this call, while `stopped` is held by reference and outlives each wait.
  auto stop_of = [&](bp::PageNumber page) {
    return [&stopped, page](const bp::FromHost& m) {
      const auto* event = std::get_if<bp::from_host::Page>(&m);
      const auto* failed = event ? std::get_if<bp::page_event::LoadFailed>(&event->event) : nullptr;
      // Checked on every message read: the title "full" means that the page reached its own end at
      // 1.5 GiB, and this says so at once instead of leaving a bare timeout.
      EXPECT_FALSE(event && event->page == 2 && std::holds_alternative<bp::page_event::Title>(event->event) &&
                   std::get<bp::page_event::Title>(event->event).title == "full")
          << "the growing page was never stopped";
      return failed && event->page == page && failed->message == stopped;
    };
  };
  // The second round starts with a reload in place of a navigation, to show that a stopped page
  // can run again and that the ceiling still holds for it.
  for (int round = 0; round < 2; ++round) {
    if (round == 0) {
      host.page(2, bp::page_command::Navigate{server.url("/grow")});
    } else {
      host.page(2, bp::page_command::Reload{false});
    }
    ASSERT_TRUE(host.title_came("grew 1"));
    ASSERT_TRUE(host.until(stop_of(2), 30s)) << "round " << round;
    // The stopped page says why to a call, and the other page still answers.
    host.page(2, bp::page_command::Cdp{std::uint32_t(20 + round), "Runtime.evaluate",
                                       json::Object{{"expression", "1"}}});
    // The ids are 20 and 21 here and 30 and 31 for page 1, so no answer can be mistaken for one
    // from the other page or round.
    const auto refused = host.cdp_result(20 + round, 5s);
    ASSERT_TRUE(refused);
    // A call hears the same reason as the LoadFailed event gave, not the general text for a
    // crashed page.
    EXPECT_EQ(bp::cdp_failure_text(refused->result), stopped);
    host.page(1, bp::page_command::Cdp{std::uint32_t(30 + round), "Runtime.evaluate",
                                       json::Object{{"expression", "6*7"}}});
    const auto answered = host.cdp_result(30 + round, 5s);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->ok);
  }
}

TEST(BrowserHostProgram, ChromiumEndsWithAHostThatDies) {
  HostUnderTest host;
  ASSERT_TRUE(host.connected());
  ASSERT_TRUE(host.ready());
  const int chromium = host.chromium_pid();
  ASSERT_GT(chromium, 0);
  // SIGKILL cannot be caught, so the host runs no cleanup of its own and Chromium's end cannot
  // depend on a shutdown step in it.
  ASSERT_EQ(::kill(host.host_pid(), SIGKILL), 0);
  // Collects the host's status, which also marks it as ended, so the fixture's destructor does not
  // try to shut it down a second time.
  ASSERT_TRUE(host.exit_status());
  EXPECT_TRUE(eventually([&] { return chromium_left(chromium).empty(); }, 10s));
}

}  // namespace
}  // namespace tarn_browser_host
