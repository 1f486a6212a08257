/*
 * Pushes events into a LogQueue with times the tests choose or read from the clock, then checks
 * what comes out, in which order and after which note. Popped messages are turned into short
 * strings by said(), so page, kind and text can be compared in one go. The later tests need no
 * queue: they compare shorten_log_params, peek_session_event and peek_timestamp with literal
 * messages, including shapes that must be turned down.
 */
#include "log_queue.hpp"

#include <gtest/gtest.h>

#include "cdp_pipe.hpp"
#include "core/json_member.hpp"

namespace tarn_browser_host {
namespace {

namespace json = tarn_core::json;
using namespace std::chrono_literals;

// The text goes into the value of the first argument, the place said() reads it back from, so a
// numbered text shows which of many calls came out.
json::Value console_call(const std::string& text) {
  return json::Object{{"type", "log"}, {"args", json::Array{json::Object{{"type", "string"}, {"value", text}}}}};
}

/// What a popped message says: "1 console n" for the console call with text
/// n on page 1, "1 note …" for a note, "1 Network.x" for another event.
std::string said(const bp::FromHost& message) {
  // std::get throws when the message holds another alternative, so anything but a page's DevTools
  // event fails the test here.
  const auto& page = std::get<bp::from_host::Page>(message);
  const auto& event = std::get<bp::page_event::CdpEvent>(page.event);
  const std::string prefix = std::to_string(page.page) + " ";
  if (event.method == "Log.entryAdded") {
    return prefix + "note " + *json::member(json::member(event.params, "entry"), "text")->as_string();
  }
  if (event.method == "Runtime.consoleAPICalled") {
    return prefix + "console " +
           *json::member(json::member(event.params, "args")->as_array()->front(), "value")->as_string();
  }
  return prefix + event.method;
}

// Of 400 console calls the log holds 299, so 0 to 100 are dropped and 101 to 399 go out as 100,
// 100 and 99 over three windows.
TEST(LogQueue, KeepsTheNewestOfEachLogAfterANoteAndPassesAHundredOnEachTenthOfASecond) {
  LogQueue queue;
  for (int i = 0; i < 400; ++i) queue.push(1, LogKind::Console, "Runtime.consoleAPICalled", console_call(std::to_string(i)));
  for (int i = 0; i < 3; ++i) queue.push(2, LogKind::Network, "Network.requestWillBeSent", json::Object{});

  // The queue takes the time as an argument, so the test moves through windows without sleeping.
  // An hour past the clock's zero lies well beyond the window start a new log begins with.
  auto now = Clock::time_point{} + 1h;
  std::vector<std::vector<std::string>> windows;
  // Each pass drains what one window allows, then jumps to the time the queue itself names. The
  // last pass empties the queue, so next_release() has no time to give and the loop ends.
  while (!queue.empty()) {
    windows.emplace_back();
    while (auto message = queue.pop(now)) windows.back().push_back(said(*message));
    const auto next = queue.next_release(now);
    if (!next) break;
    EXPECT_EQ(*next, now + kLogWindow);
    now = *next;
  }
  ASSERT_EQ(windows.size(), 3u);
  // The note does not count against the window's 100 events, and the network log has an allowance
  // of its own: page 2's three events go out although page 1's console has used up its share.
  EXPECT_EQ(windows[0].size(), 1u + 100u + 3u);
  EXPECT_EQ(windows[0][0],
            "1 note Tarn: 101 earlier console messages were left out: the page logged faster than they could be "
            "passed on");
  EXPECT_EQ(windows[0][1], "1 console 101");
  EXPECT_EQ(windows[0][100], "1 console 200");
  EXPECT_EQ(windows[0][101], "2 Network.requestWillBeSent");
  EXPECT_EQ(windows[1].front(), "1 console 201");
  EXPECT_EQ(windows[2].back(), "1 console 399");
  EXPECT_FALSE(queue.pop(now + 1h));

  // A page that navigated or went holds nothing more, and counts nothing.
  for (int i = 0; i < 300; ++i) queue.push(3, LogKind::Console, "Runtime.consoleAPICalled", console_call("x"));
  // The 300 calls above are one more than a console holds, so page 3 has a counted drop as well.
  // forget() has to clear that count too, or a note for page 3 would come out before this event.
  queue.push(4, LogKind::Network, "Network.loadingFailed", json::Object{});
  queue.forget(3);
  auto left = queue.pop(now + 1h);
  ASSERT_TRUE(left);
  EXPECT_EQ(said(*left), "4 Network.loadingFailed");
  EXPECT_TRUE(queue.empty());

  // Messages that went uncounted may be missing before the next one.
  queue.console_gap(5);
  queue.push(5, LogKind::Console, "Runtime.consoleAPICalled", console_call("after"));
  EXPECT_EQ(said(*queue.pop(now + 2h)),
            "5 note Tarn: earlier console messages may be missing: the page logged faster than they could be passed on");
  EXPECT_EQ(said(*queue.pop(now + 2h)), "5 console after");
}

// An unread message is a whole DevTools message, kept as text until pop() takes it. The first one
// cannot be parsed: pop() passes over it and returns the next, with no note in between.
TEST(LogQueue, UnreadMessagesAreReadOnlyWhenTheyGoAndUnreadableOnesAreDropped) {
  LogQueue queue;
  const std::string long_text(1500, 'y');
  const std::string unread = R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":")" +
                             long_text + R"("}]},"sessionId":"AB12"})";
  queue.push(1, LogKind::Console, "Runtime.consoleAPICalled", {}, "{not json");
  queue.push(1, LogKind::Console, "Runtime.consoleAPICalled", {}, unread);
  auto message = queue.pop(Clock::now());
  ASSERT_TRUE(message);
  // Shortening applies to messages read late as well: 1500 characters become 1000 and the
  // ellipsis.
  EXPECT_EQ(said(*message), "1 console " + std::string(1000, 'y') + "\u2026");
  EXPECT_FALSE(queue.pop(Clock::now()));
}

// Each message is 204,870 bytes, below kLargestUnread, so it stays unread. 81 of them fit into 16
// MB and 82 do not, so 19 of the 100 are dropped; the bound of 1600 events is never reached.
TEST(LogQueue, AFloodOfLargeUnreadMessagesHoldsAtMostSixteenMegabytes) {
  LogQueue queue;
  const std::string unread =
      R"({"method":"Network.dataReceived","params":{"data":")" + std::string(200 << 10, 'z') + R"("},"sessionId":"A"})";
  for (int i = 0; i < 100; ++i) queue.push(1, LogKind::Network, "Network.dataReceived", {}, unread);
  const std::size_t held = kHeldUnreadBytes / unread.size();
  auto note = queue.pop(Clock::now());
  ASSERT_TRUE(note);
  // The note on network events is a console entry too, which is why said() reports it as a note.
  EXPECT_EQ(said(*note), "1 note Tarn: " + std::to_string(100 - held) +
                             " earlier network events were left out: the page made requests faster than they could "
                             "be passed on");
}

TEST(LogEvents, ShorteningKeepsWhatTheDesktopShows) {
  struct Case {
    const char* method;
    std::string params;
    std::string shortened;
  };
  const std::string k1000(1000, 'k'), k1200(1200, 'k');
  const std::string e999(999, 'e');
  // In the first case the two strings come to 499 characters, so the number is still kept and only
  // the argument after it goes, along with the stack's parent. In the second, 999 letters and two
  // accented ones make 1001 characters: the first accented one stays whole and the second gives
  // way to the ellipsis. Exactly 1000 characters stay as they are.
  const Case cases[] = {
      // Arguments after those that run past 500 characters never show.
      {"Runtime.consoleAPICalled",
       R"({"type":"log","args":[{"type":"string","value":")" + std::string(300, 'a') +
           R"("},{"type":"object","description":")" + std::string(199, 'b') +
           R"("},{"type":"number","value":1},{"type":"undefined"}],"stackTrace":{"callFrames":[{"url":"a.js"},{"url":"b.js"}],"parent":{"callFrames":[]}}})",
       R"({"type":"log","args":[{"type":"string","value":")" + std::string(300, 'a') +
           R"("},{"type":"object","description":")" + std::string(199, 'b') +
           R"("},{"type":"number","value":1}],"stackTrace":{"callFrames":[{"url":"a.js"}]}})"},
      // Long strings keep 1000 characters, counted as characters.
      {"Runtime.exceptionThrown",
       R"({"exceptionDetails":{"text":")" + e999 + "\u00e9\u00e9" +
           R"(","stackTrace":{"callFrames":[{"url":"a.js"},{"url":"b.js"}]}}})",
       R"({"exceptionDetails":{"text":")" + e999 + "\u00e9\u2026" + R"(","stackTrace":{"callFrames":[{"url":"a.js"}]}}})"},
      {"Network.requestWillBeSent", R"({"requestId":"1","request":{"url":")" + k1200 + R"("}})",
       R"({"requestId":"1","request":{"url":")" + k1000 + "\u2026" + R"("}})"},
      {"Log.entryAdded", R"({"entry":{"level":"info","text":")" + k1000 + R"("}})",
       R"({"entry":{"level":"info","text":")" + k1000 + R"("}})"},
  };
  for (const auto& c : cases) {
    auto params = json::parse(c.params).value();
    shorten_log_params(c.method, params);
    // The comparison is of written text, so it also catches a changed order of members.
    EXPECT_EQ(json::write(params), c.shortened) << c.method;
  }
}

TEST(LogEvents, TheMethodAndSessionOfAPagesEventAreFoundWithoutReadingIt) {
  struct Case {
    std::string text;
    std::string found;
  };
  // An empty result means that nothing was recognised. A session counts only as a member of the
  // message itself, not inside params or inside a string, and neither an escaped method name nor
  // an empty session is accepted.
  const Case cases[] = {
      {R"({"method":"Runtime.consoleAPICalled","params":{"args":[]},"sessionId":"39A6F7D"})",
       "Runtime.consoleAPICalled 39A6F7D"},
      {R"({"method":"Network.x","sessionId":"AB"})", "Network.x AB"},
      // The browser's own events, answers and other shapes are read in full.
      {R"({"method":"Target.targetCreated","params":{"sessionId":"AB"}})", ""},
      {R"({"id":3,"result":{},"sessionId":"AB"})", ""},
      {R"({"method":"Network.x","params":{"v":"\",\"sessionId\":\"AB"}})", ""},
      {R"({"method":"Net\"work","sessionId":"AB"})", ""},
      {R"({"method":"Network.x","params":{},"sessionId":"A-B"})", ""},
      {R"({"method":"Network.x","sessionId":""})", ""},
  };
  for (const auto& c : cases) {
    const auto head = peek_session_event(c.text);
    // A recognised event yields at least the space between method and session, so it cannot be
    // mistaken for the empty string that stands for none.
    EXPECT_EQ(head ? std::string(head->method) + " " + std::string(head->session) : "", c.found) << c.text;
  }

  // When the page logged it, from the event's own member.
  EXPECT_EQ(peek_timestamp(R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string",)"
                           R"("value":""timestamp":1"}],"executionContextId":1,"timestamp":1.797662530110007e+12,)"
                           R"("stackTrace":{"callFrames":[]}},"sessionId":"AB"})"),
            1.797662530110007e+12);
  // Here the timestamp is the first member of params, while above it follows the arguments; both
  // places have to work.
  EXPECT_EQ(peek_timestamp(R"({"method":"Runtime.exceptionThrown","params":{"timestamp":1700000000000.5,)"
                           R"("exceptionDetails":{"text":"Uncaught"}},"sessionId":"AB"})"),
            1700000000000.5);
  EXPECT_EQ(peek_timestamp(R"({"method":"Network.x","params":{},"sessionId":"AB"})"), std::nullopt);
}

}  // namespace
}  // namespace tarn_browser_host
