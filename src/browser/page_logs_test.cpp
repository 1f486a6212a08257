/*
 * Feeds hand-written CDP events to `PageLogs` and compares the texts it gives back, so wording,
 * order and counts are pinned together. Events are JSON literals that go through `log_event`,
 * which parses them and calls `record_cdp_event`; results are read through `console_text`,
 * `network_text` and `take_notices`. Each test builds its own logs, so no state passes between
 * tests. Within a test the order of events matters, because later expectations count what earlier
 * events left behind.
 */
#include "browser/page_logs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tarn::browser {
namespace {

namespace json = tarn_core::json;

// A literal that does not parse fails the test and shows its text, but the run goes on with a
// default value, so an empty result is not dereferenced.
json::Value log_params(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

void log_event(PageLogs& logs, std::string_view method, std::string_view params) {
  logs.record_cdp_event(method, log_params(params));
}

// Eleven events go in and six entries come out. The `table` call, the `args` that is no list, the
// entry without text, the empty exception details and the unknown method leave nothing behind, so
// the total of 6 checks the skipping too.
TEST(PageLogs, ConsoleEventsBecomeEntriesWithTheirLevelsTextsAndPlaces) {
  PageLogs logs;
  // Line numbers count from 0 in the events and from 1 in the text: `lineNumber` 0 shows as
  // `app.js:1`, and the 4 in the exception as `app.js:5`.
  log_event(logs, "Runtime.consoleAPICalled",
        R"({"type":"log","args":[{"type":"string","value":"a"},{"type":"number","value":1},{"type":"object","value":null},
            {"type":"undefined"},{"type":"object","description":"Object"}],
            "stackTrace":{"callFrames":[{"url":"http://x/app.js","lineNumber":0}]}})");
  log_event(logs, "Runtime.consoleAPICalled", R"({"type":"assert","args":[{"type":"string","value":"bad"}]})");
  log_event(logs, "Runtime.consoleAPICalled", R"({"type":"table","args":[{"type":"string","value":"left out"}]})");
  log_event(logs, "Runtime.consoleAPICalled", R"({"type":"warning","args":"not a list"})");
  log_event(logs, "Log.entryAdded", R"({"entry":{"level":"warning","text":"deprecated","url":"http://x/"}})");
  log_event(logs, "Log.entryAdded", R"({"entry":{"level":"verbose","text":"chatter"}})");
  log_event(logs, "Log.entryAdded", R"({"entry":{"level":"error"}})");
  // The `\r\n` inside the description becomes " | " and the final line break disappears, which
  // keeps a stack trace on one line.
  log_event(logs, "Runtime.exceptionThrown",
        R"({"exceptionDetails":{"text":"Uncaught","url":"http://x/app.js","lineNumber":4,
            "exception":{"description":"TypeError: x is null\r\n    at f (app.js:5)\n"}}})");
  log_event(logs, "Runtime.exceptionThrown", R"({"exceptionDetails":{"text":"Script error."}})");
  log_event(logs, "Runtime.exceptionThrown", R"({"exceptionDetails":{}})");
  log_event(logs, "Some.otherEvent", R"({"entry":{"level":"error","text":"no"}})");

  EXPECT_EQ(logs.console_text(ConsoleLevel::Debug, 100),
            "Console since the page loaded (6 of 6 entries):\n"
            "[info] a 1 null undefined Object (http://x/app.js:1)\n"
            "[error] bad\n"
            "[warning] deprecated (http://x/)\n"
            "[debug] chatter\n"
            "[error] Uncaught TypeError: x is null |     at f (app.js:5) (http://x/app.js:5)\n"
            "[error] Uncaught Script error.\n");
  // The level applies before the limit: three entries are errors, and the limit of 2 keeps the
  // newest two, dropping "bad". The second number stays 6 because it counts entries of every
  // level.
  EXPECT_EQ(logs.console_text(ConsoleLevel::Error, 2),
            "Console since the page loaded (2 of 6 entries):\n"
            "[error] Uncaught TypeError: x is null |     at f (app.js:5) (http://x/app.js:5)\n"
            "[error] Uncaught Script error.\n");

  PageLogs warnings;
  log_event(warnings, "Log.entryAdded", R"({"entry":{"level":"warning","text":"w"}})");
  EXPECT_EQ(warnings.console_text(ConsoleLevel::Error, 100),
            "The console has nothing at error or above since the page loaded (1 entries in all).\n");
}

TEST(PageLogs, EachConsoleArgumentBecomesOneText) {
  // The rows fix an order of precedence: a `value` wins over a `description`, even when it is
  // null; next comes a `description` that is a string, then the type's name, and "?" when the type
  // is absent or not a string.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {R"({"type":"string","value":"1"})", "1"},
      {R"({"type":"number","value":1})", "1"},
      {R"({"type":"boolean","value":true,"description":"ignored"})", "true"},
      {R"({"type":"object","value":null,"description":"ignored"})", "null"},
      {R"({"type":"object","value":{"a":[1,"b"]}})", R"({"a":[1,"b"]})"},
      {R"({"type":"object","description":"Window"})", "Window"},
      {R"({"type":"undefined"})", "undefined"},
      {R"({"type":"symbol","description":3})", "symbol"},
      {R"({"type":2})", "?"},
      {R"({})", "?"},
  };
  for (const auto& [argument, text] : rows) {
    PageLogs logs;
    log_event(logs, "Runtime.consoleAPICalled", fmt::format(R"({{"type":"log","args":[{}]}})", argument));
    EXPECT_EQ(logs.console_text(ConsoleLevel::Debug, 1),
              fmt::format("Console since the page loaded (1 of 1 entries):\n[info] {}\n", text))
        << argument;
  }
}

TEST(PageLogs, TheConsoleKeepsItsLast300EntriesOfAtMost500Characters) {
  PageLogs logs;
  // One more than `kConsoleBound`, so m1 drops out and m2 comes first. The reading limit of 1000
  // lies above the bound, so the 300 comes from what is stored.
  for (int i = 1; i <= 301; ++i) {
    log_event(logs, "Log.entryAdded", fmt::format(R"({{"entry":{{"level":"info","text":"m{}"}}}})", i));
  }
  const std::string text = logs.console_text(ConsoleLevel::Debug, 1000);
  EXPECT_TRUE(text.starts_with("Console since the page loaded (300 of 300 entries):\n[info] m2\n")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("[info] m301\n"));

  const std::string long_text(600, 'x');
  // The mark comes on top of the 500 characters, so a cut text has 501; a text of exactly 500 is
  // left alone.
  EXPECT_EQ(cut_log_text(long_text), std::string(500, 'x') + "\u2026");
  EXPECT_EQ(cut_log_text(std::string(500, 'x')), std::string(500, 'x'));
  // Characters, not bytes: 500 two-byte letters stay whole.
  std::string accents;
  for (int i = 0; i < 500; ++i) accents += "\u00e9";
  EXPECT_EQ(cut_log_text(accents), accents);
}

TEST(PageLogs, RequestsKeepTheirFirstPlaceAndOnlyFailuresCountAsFailed) {
  PageLogs logs;
  EXPECT_EQ(logs.network_text(true, 100), "No request has failed since the page loaded (0 requests in all).\n");
  auto sent = [&](std::string_view id, std::string_view url) {
    log_event(logs, "Network.requestWillBeSent",
          fmt::format(R"({{"requestId":"{}","type":"Document","request":{{"method":"GET","url":"{}"}}}})", id, url));
  };
  sent("1", "http://x/");
  log_event(logs, "Network.responseReceived", R"({"requestId":"1","response":{"status":200}})");
  sent("2", "http://x/missing.png");
  log_event(logs, "Network.responseReceived", R"({"requestId":"2","response":{"status":404}})");
  sent("3", "http://x/old");
  log_event(logs, "Network.responseReceived", R"({"requestId":"3","response":{"status":304}})");
  sent("4", "http://x/gone");
  log_event(logs, "Network.loadingFailed", R"({"requestId":"4","errorText":"net::ERR_CONNECTION_REFUSED"})");
  sent("5", "http://x/stopped");
  // A cancelled request ends with status 0 and no failure, so it is absent from the failures-only
  // text below.
  log_event(logs, "Network.loadingFailed", R"({"requestId":"5","canceled":true,"errorText":"net::ERR_ABORTED"})");
  sent("6", "http://x/slow");
  // An id alone still makes an entry: the method falls back to GET, the type to "other", and the
  // empty URL leaves two spaces in the expected line. The failure that follows names an id never
  // sent and adds nothing, so the total is 7.
  log_event(logs, "Network.requestWillBeSent", R"({"requestId":"7"})");
  log_event(logs, "Network.loadingFailed", R"({"requestId":"unknown","errorText":"x"})");
  EXPECT_EQ(logs.network_text(true, 100),
            "7 of 7 requests since the page loaded:\n"
            "200 GET http://x/ (document)\n"
            "404 GET http://x/missing.png (document)\n"
            "304 GET http://x/old (document)\n"
            "FAILED net::ERR_CONNECTION_REFUSED GET http://x/gone (document)\n"
            "0 GET http://x/stopped (document)\n"
            "pending GET http://x/slow (document)\n"
            "pending GET  (other)\n");
  EXPECT_EQ(logs.network_text(false, 100),
            "2 of 7 requests since the page loaded:\n"
            "404 GET http://x/missing.png (document)\n"
            "FAILED net::ERR_CONNECTION_REFUSED GET http://x/gone (document)\n");

  // A redirect keeps the request's place and forgets how it ended.
  sent("2", "http://x/moved.png");
  EXPECT_EQ(logs.network_text(false, 100),
            "1 of 7 requests since the page loaded:\n"
            "FAILED net::ERR_CONNECTION_REFUSED GET http://x/gone (document)\n");
  EXPECT_NE(logs.network_text(true, 100).find("200 GET http://x/ (document)\npending GET http://x/moved.png"),
            std::string::npos);

  // Seven requests are held already, so 400 new ones make 407 and the oldest seven go, "gone"
  // among them. The ids must differ, since a repeated id replaces its entry and adds none.
  for (int i = 0; i < 400; ++i) sent(fmt::format("n{}", i), "http://x/n");
  const std::string all = logs.network_text(true, 1000);
  EXPECT_TRUE(all.starts_with("400 of 400 requests since the page loaded:\n")) << all.substr(0, 60);
  EXPECT_EQ(all.find("http://x/gone"), std::string::npos);
}

TEST(PageLogs, AMainFrameNavigationEmptiesTheLogsButNoticesWaitForTheAgent) {
  PageLogs logs;
  // One notice goes two ways: into the console as a warning, and into the queue that
  // `take_notices` empties. Navigation clears the first and not the second.
  logs.log_notice("Dismissed an alert: hi");
  log_event(logs, "Log.entryAdded", R"({"entry":{"level":"error","text":"boom"}})");
  log_event(logs, "Network.requestWillBeSent", R"({"requestId":"1","request":{"url":"http://x/"}})");
  EXPECT_EQ(logs.console_text(ConsoleLevel::Warning, 100),
            "Console since the page loaded (2 of 2 entries):\n[warning] Tarn: Dismissed an alert: hi\n[error] boom\n");

  // A `parentId` marks a child frame, whose navigation leaves the logs alone. The next event has
  // none and clears console and requests alike.
  log_event(logs, "Page.frameNavigated", R"({"frame":{"id":"child","parentId":"main"}})");
  EXPECT_NE(logs.console_text(ConsoleLevel::Debug, 100).find("boom"), std::string::npos);
  log_event(logs, "Page.frameNavigated", R"({"frame":{"id":"main"}})");
  EXPECT_EQ(logs.console_text(ConsoleLevel::Debug, 100),
            "The console has nothing at debug or above since the page loaded (0 entries in all).\n");
  EXPECT_EQ(logs.network_text(true, 100), "No request has failed since the page loaded (0 requests in all).\n");

  EXPECT_EQ(logs.take_notices(), std::vector<std::string>{"Dismissed an alert: hi"});
  EXPECT_TRUE(logs.take_notices().empty());
}

}  // namespace
}  // namespace tarn::browser
