// The agent's page tools against our real engine host on Chromium, on pages
// served from the loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "browser/agent_browser.hpp"
#include "browser/browser_test_host.hpp"
#include "browser/element_actions.hpp"
#include "browser/page_snapshot.hpp"
#include "core/release.hpp"
#include "support/temp_env.hpp"
#include "support/web_pages.hpp"
#include "workspace/sidebar_icons.hpp"

namespace tarn::browser {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace std::chrono_literals;

// The raw string needs its own delimiter because the page contains a bracket followed by a quote,
// as in this.remove(), which would end a plain one. The form cancels its submit and writes the
// query into the page, so sending it loads nothing. The missing picture gives a 404, the tall
// block makes the page scroll, and the last paragraph arrives after 700 ms to give waiting
// something to find.
constexpr std::string_view kShop = R"html(<!doctype html><html><head><title>Tarn test shop</title></head>
<body style="margin:0">
<h1>Deals</h1>
<a href="/second">Second page</a>
<button onclick="document.getElementById('said').textContent = 'Thanks for pressing'">Press me</button>
<p id="said">Nothing pressed</p>
<button onclick="this.remove()">Remove me</button>
<button ondblclick="this.textContent = 'Clicked twice'">Twice</button>
<form id="search"><input name="q" aria-label="Search" value="old words"></form>
<p id="searched"></p>
<select aria-label="Size"><option value="s">Small</option><option value="l"> Large </option></select>
<img src="/missing.png" alt="">
<div style="height:3000px"></div>
<a href="#top">Back to top</a>
<script>
  document.getElementById('search').addEventListener('submit', (event) => {
    event.preventDefault();
    document.getElementById('searched').textContent = 'Searched for: ' + event.target.q.value;
  });
  console.log('shop', 42);
  console.warn('stock is low');
  console.error('cart broke');
  setTimeout(() => { document.body.insertAdjacentHTML('beforeend', '<p>Say "hi" \\ later</p>'); }, 700);
</script>
</body></html>)html";

std::string long_link_list() {
  std::string page = "<!doctype html><title>Long list</title><ul>";
  // Enough to pass the outline's cut, and no more: the accessibility tree of
  // a long page is slow to read under a sanitizer on a small machine.
  for (int i = 0; i < 1200; ++i) page += fmt::format("<li><a href=\"/item{}\">Item number {}</a></li>", i, i);
  return page + "</ul>";
}

// Grants full access, so that only the site list can refuse a call. An empty list means no limit,
// which is how the fixture can open the loopback address.
class SitesAccess : public AgentAccessSettings {
 public:
  explicit SitesAccess(std::vector<std::string> sites) : sites_(std::move(sites)) {}
  AgentBrowserAccess access_level() const override { return AgentBrowserAccess::Full; }
  std::vector<std::string> allowed_sites() const override { return sites_; }

 private:
  std::vector<std::string> sites_;
};

struct AgentEngineFixture {
  // The engine must lie in the home directory before a page is asked for. The constructor can only
  // use EXPECT, since a fatal assertion cannot return from it; if no page is made, page stays 0
  // and the tests fail later.
  AgentEngineFixture() {
    const fs::path home = test_support::make_temp_dir("home");
    test::lay_built_engine(home);
    service = BrowserService::create(home, nullptr, nullptr);
    auto made = service->agent_page(PageOwner::workspace("/home/me/repo"));
    EXPECT_TRUE(made) << (made ? "" : browser_error_message(made.error()));
    if (made) page = *made;
    // The tests rely on this size and scale: the screenshot must measure 800 by 600 pixels, and
    // the point 790,590 must fall inside the view.
    service->place_page(page, 800, 600, 1.0f);
    // The one RefTable serves every call a test makes, which lets a ref from an earlier snapshot
    // be used in later calls.
    context = {service, std::make_shared<SitesAccess>(std::vector<std::string>{}), std::make_shared<RefTable>(), page};
  }
  // The body of a destructor runs before the members are destroyed, so the browser is closed while
  // the server can still answer it.
  ~AgentEngineFixture() { service->close_browser(); }

  // Calls the page tools directly, without the bridge, so no session has to be registered. The
  // site list in the context still applies.
  ToolResult<ToolReply> run(ToolKind kind, std::string_view arguments = "{}") {
    auto parsed = json::parse(arguments);
    EXPECT_TRUE(parsed) << arguments;
    return run_browser_action(context, kind, parsed ? *parsed : json::Value());
  }
  /// The reply's one text, or the error's message.
  std::string text(ToolKind kind, std::string_view arguments = "{}") {
    // Only the first part is returned, and it must be text: std::get throws if it is an image. The
    // "error: " prefix lets one string comparison tell a refusal from a reply.
    auto reply = run(kind, arguments);
    if (!reply) return "error: " + reply.error().message;
    return reply->empty() ? "" : std::get<std::string>(reply->front());
  }
  /// The ref the last snapshot gave the line that holds `label`.
  static std::string ref_of(const std::string& snapshot, std::string_view label) {
    // Takes the first ref after the label, so a label whose own line has no ref would yield that
    // of a later line. With "[ref=e3]" starting at 10, the name starts at 15 and the closing
    // bracket is at 17, which leaves 17 - 10 - 5 = 2 characters, "e3". A label that is not found
    // gives "none".
    const auto line = snapshot.find(label);
    const auto at = snapshot.find("[ref=", line);
    if (line == std::string::npos || at == std::string::npos) return "none";
    return snapshot.substr(at + 5, snapshot.find(']', at) - at - 5);
  }

  test_support::LoopbackServer server{std::map<std::string, std::string>{
      {"/", std::string(kShop)},
      {"/favicon.ico", ""},
      {"/alert", "<!doctype html><title>Alerting</title><script>alert('hello there')</script>"},
      {"/second", "<!doctype html><title>Second page</title><p>The second page</p>"},
      {"/long", long_link_list()},
      {"/keys", test::key_log_page()},
      {"/leave", "<!doctype html><title>Leaving</title><a id=\"away\">Elsewhere</a>"
                 "<form id=\"off\"><input name=\"q\" aria-label=\"Find\"></form>"
                 "<select id=\"size\" aria-label=\"Size\" onchange=\"location.href = away.href\">"
                 "<option value=\"s\">Small</option><option value=\"l\">Large</option></select><script>"
                 "away.href = location.href.replace('localhost', '127.0.0.1').replace('/leave', '/second');"
                 "off.action = away.href;</script>"}}};
  // Declared after the server and therefore destroyed before it.
  std::shared_ptr<BrowserService> service;
  PageNumber page = 0;
  BrowserToolContext context;
};

TEST(AgentBrowserEngine, SnapshotsKeepTheirRefsAndClicksActOnThePage) {
  AgentEngineFixture f;
  // The doubled braces are fmt's way of writing a literal one, so this gives {"url":"..."}.
  const std::string first = f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", f.server.url("/")));
  ASSERT_TRUE(first.starts_with(fmt::format("Page: Tarn test shop\nURL: {}\n\n", f.server.url("/")))) << first;
  EXPECT_NE(first.find("- heading \"Deals\""), std::string::npos) << first;
  EXPECT_NE(first.find("- textbox \"Search\" [ref="), std::string::npos) << first;
  const std::string second = f.text(ToolKind::Snapshot);
  for (std::string_view label : {"\"Second page\"", "\"Press me\"", "\"Search\"", "\"Size\""}) {
    // The page has not changed between the two snapshots, so each element must keep its ref. The
    // check against "none" is needed as well, because two labels that were both missing would
    // compare equal.
    EXPECT_EQ(f.ref_of(first, label), f.ref_of(second, label)) << label;
    EXPECT_NE(f.ref_of(first, label), "none") << label << "\n" << first;
  }

  // What a person's click at the link's point would record.
  auto link_node = f.context.refs->resolve_ref(f.ref_of(second, "\"Second page\""));
  ASSERT_TRUE(link_node);
  auto link_point = click_point(f.context, *link_node);
  ASSERT_TRUE(link_point);
  EXPECT_EQ(element_under_point(f.context, link_point->x, link_point->y), (ClickTarget{"link", "Second page"}));
  // Near the lower right corner there is nothing to click, so nothing would be recorded.
  EXPECT_EQ(element_under_point(f.context, 790, 590), std::nullopt);

  // A button that changes only the content; a link that loads another page.
  // The agent's pointer has glided to the button by the time the click lands.
  f.service->start_agent_activity(f.page, "session-1", "claude", "Clicking");
  const std::string button = f.ref_of(second, "\"Press me\"");
  // The point is taken before the click, so that it can be compared with where the pointer ends
  // up.
  auto button_point = click_point(f.context, *f.context.refs->resolve_ref(button));
  ASSERT_TRUE(button_point);
  // Pressing this button loads no page, so the reply is the one sentence and carries no new
  // outline.
  EXPECT_EQ(f.text(ToolKind::Click, fmt::format(R"({{"ref":"{}"}})", button)), fmt::format("Clicked {}.", button));
  auto overlay = f.service->page_pointer(f.page)->overlay_at(PointerClock::now());
  ASSERT_TRUE(overlay && overlay->position);
  EXPECT_EQ(overlay->position, (PointerPoint{double(button_point->x), double(button_point->y)}));
  EXPECT_FALSE(overlay->caret);
  EXPECT_NE(f.text(ToolKind::Snapshot).find("Thanks for pressing"), std::string::npos);
  // This ref comes from the snapshot before the button was pressed; a change of content must not
  // make it stale.
  const std::string link = f.ref_of(second, "\"Second page\"");
  // The @ form is accepted and repeated in the reply as it was given. Since another page loads,
  // its outline follows.
  const std::string clicked = f.text(ToolKind::Click, fmt::format(R"({{"ref":"@{}"}})", link));
  EXPECT_TRUE(clicked.starts_with(fmt::format("Clicked @{}. The page changed:\n\nPage: Second page\n", link))) << clicked;

  EXPECT_EQ(f.text(ToolKind::Click, R"({"ref":"e9999"})"), "error: no element has the ref e9999; take a new snapshot");
  EXPECT_TRUE(f.text(ToolKind::History, R"({"direction":"back"})").starts_with("Page: Tarn test shop\n"));

  // An element the page removed has nothing left to click.
  const std::string removed = f.ref_of(f.text(ToolKind::Snapshot), "\"Remove me\"");
  EXPECT_EQ(f.text(ToolKind::Click, fmt::format(R"({{"ref":"{}"}})", removed)), fmt::format("Clicked {}.", removed));
  // The ref is still in the table but its element has left the page, which gives a different
  // message from a ref that was never handed out.
  EXPECT_EQ(f.text(ToolKind::Click, fmt::format(R"({{"ref":"{}"}})", removed)),
            "error: that element is gone or has nothing to click; take a new snapshot");
  const std::string twice = f.ref_of(f.text(ToolKind::Snapshot), "\"Twice\"");
  EXPECT_EQ(f.text(ToolKind::Click, fmt::format(R"({{"ref":"{}","double":true}})", twice)), fmt::format("Clicked {}.", twice));
  // The button's text has changed and its ref has not: a ref belongs to the element, not to its
  // label.
  EXPECT_NE(f.text(ToolKind::Snapshot).find("- button \"Clicked twice\" [ref=" + twice + "]"), std::string::npos);
  EXPECT_EQ(f.text(ToolKind::History, R"({"direction":"sideways"})"),
            "error: direction must be back, forward or reload, not sideways");
  EXPECT_EQ(f.text(ToolKind::Navigate, R"({"url":5})"), "error: url is required and must be text");

  const std::string list = f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", f.server.url("/long")));
  const std::string notice = "\n(snapshot cut short: the page has more; scroll to see the rest)\n";
  // On failure only the last 200 characters are printed. The min keeps the subtraction from
  // wrapping round when the reply is shorter than that.
  ASSERT_TRUE(list.ends_with(notice)) << list.substr(list.size() - std::min<std::size_t>(list.size(), 200));
  // The outline starts after the first blank line, which ends the title and address; the 2 steps
  // over both newlines.
  const std::string outline = list.substr(list.find("\n\n") + 2);
  // The notice begins with the newline that ends the outline's last line. Taking off the whole
  // notice removes that newline too, so 1 is added back before comparing with the limit.
  EXPECT_LE(outline.size() - notice.size() + 1, kOutlineLimit);
  // The lower bound catches a cut made much too early, which the upper bound alone would let pass.
  EXPECT_GT(outline.size(), kOutlineLimit - 200);
}

TEST(AgentBrowserEngine, TypingChoosingWaitingAndScrolling) {
  AgentEngineFixture f;
  const std::string shop = f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", f.server.url("/")));
  const std::string search = f.ref_of(shop, "\"Search\"");
  // The field starts with "old words". Typing clears it by default, so the text waited for next,
  // with nothing between the colon and "blue", shows both the clearing and the submit.
  EXPECT_EQ(f.text(ToolKind::Type, fmt::format(R"({{"ref":"{}","text":"blue \"shoes\"","submit":true}})", search)),
            "Typed.");
  EXPECT_EQ(f.text(ToolKind::Wait, R"({"text":"Searched for: blue \"shoes\"","timeoutMs":5000})"),
            "The text appeared: Searched for: blue \"shoes\"");
  // Without clearing, the new text goes where the caret is; the agent's pointer becomes one.
  f.service->start_agent_activity(f.page, "session-1", "codex", "Typing");
  EXPECT_EQ(f.text(ToolKind::Type, fmt::format(R"({{"ref":"{}","text":" too","clear":false}})", search)), "Typed.");
  // A missing overlay gives nullopt, which equals neither true nor false, so both checks below
  // fail if the pointer is not shown at all.
  auto caret_shown = [&]() -> std::optional<bool> {
    auto overlay = f.service->page_pointer(f.page)->overlay_at(PointerClock::now());
    return overlay ? std::optional(overlay->caret) : std::nullopt;
  };
  EXPECT_EQ(caret_shown(), true);
  // The outline writes a field's value as it is, without escaping the quotes inside it.
  EXPECT_NE(f.text(ToolKind::Snapshot).find("value=\"blue \"shoes\" too\""), std::string::npos);
  // No ref is given: the key goes to the field that the typing left focused, and Enter there sends
  // the form.
  EXPECT_EQ(f.text(ToolKind::PressKey, R"({"key":"Enter"})"), "Pressed Enter.");
  EXPECT_EQ(f.text(ToolKind::Wait, R"({"text":"Searched for: blue \"shoes\" too","timeoutMs":5000})"),
            "The text appeared: Searched for: blue \"shoes\" too");
  EXPECT_EQ(f.text(ToolKind::PressKey, R"({"key":"Hyper+Q"})"),
            "error: Hyper+Q is not a key Tarn knows; try Enter, Tab, Escape, an arrow, Home, End, PageUp, PageDown, "
            "F1-F12, a letter, or Shift/Control/Alt plus one of those");

  const std::string size = f.ref_of(shop, "\"Size\"");
  // The option's text in the page is " Large " with spaces around it and its value is "l", so this
  // matches on the trimmed text.
  EXPECT_EQ(f.text(ToolKind::SelectOption, fmt::format(R"({{"ref":"{}","value":"Large"}})", size)), "Chose Large.");
  EXPECT_EQ(caret_shown(), false);
  EXPECT_EQ(f.text(ToolKind::SelectOption, fmt::format(R"({{"ref":"{}","value":"huge"}})", size)),
            "error: no option has the value or text huge");

  // Quotes and backslashes are found like any other text.
  EXPECT_EQ(f.text(ToolKind::Wait, R"({"text":"Say \"hi\" \\ later"})"), "The text appeared: Say \"hi\" \\ later");
  // The page never shows this text, so the short limit keeps the test quick. The message names the
  // limit and the text.
  EXPECT_EQ(f.text(ToolKind::Wait, R"({"text":"never there","timeoutMs":100})"),
            "error: the text did not appear within 100 ms: never there");
  EXPECT_EQ(f.text(ToolKind::Wait, R"({"ms":1})"), "Waited.");
  // A negative time is not waited out; the call acts as if no time was given and waits for the
  // page to be idle.
  EXPECT_EQ(f.text(ToolKind::Wait, R"({"ms":-1})"), "The page is idle.");

  // Without arguments the page scrolls down from the top and lands at 600, the height the fixture
  // gave it.
  const std::string scrolled = f.text(ToolKind::Scroll);
  EXPECT_TRUE(scrolled.starts_with("Scrolled. The page is at 600 of ")) << scrolled;
  // An amount beyond the page's start stops at 0.
  EXPECT_TRUE(f.text(ToolKind::Scroll, R"({"direction":"up","amount":50000})").starts_with("Scrolled. The page is at 0 of "));
  // Brought into view, the link at the bottom sits at the viewport's lower edge, not at its top.
  const std::string bottom = f.text(ToolKind::Scroll, fmt::format(R"({{"ref":"{}"}})", f.ref_of(shop, "\"Back to top\"")));
  // Cuts the two numbers out of the reply. From "The page is at 2700 of 2720", say, this leaves
  // "2700 of 2720"; stoi stops at the first space and gives 2700, and the text after " of " gives
  // 2720.
  const std::string scrolled_to = bottom.substr(bottom.find(" at ") + 4);
  const int y = std::stoi(scrolled_to);
  const int max = std::stoi(scrolled_to.substr(scrolled_to.find(" of ") + 4));
  EXPECT_GT(y, 2000) << bottom;
  EXPECT_GE(y, max - 30) << bottom;
  // A sideways scroll must leave the vertical position alone, so the reply repeats y.
  EXPECT_TRUE(f.text(ToolKind::Scroll, R"({"direction":"left","amount":300})").starts_with(fmt::format("Scrolled. The page is at {} of ", y)));
  EXPECT_EQ(f.text(ToolKind::Scroll, R"({"direction":"sideways"})"),
            "error: direction must be down, up, left or right, not sideways");
}

TEST(AgentBrowserEngine, PressedKeysReachThePageAsAPersonsKeyboardWouldGiveThemInChromium) {
  AgentEngineFixture f;
  const std::string page = f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", f.server.url("/keys")));
  const std::string first = f.ref_of(page, "textbox");
  // The click gives the first text field the focus; without it the keys below would not start
  // there.
  ASSERT_EQ(f.text(ToolKind::Click, fmt::format(R"({{"ref":"{}"}})", first)), fmt::format("Clicked {}.", first));
  // The order is part of the test, since the whole log is compared with the expected one: a key
  // that moves the focus decides where the next one goes.
  for (const char* key : {"a", "Shift+B", "Tab", "Shift+Tab", "Control+A", "Backspace", "Tab", "Tab", "Enter"}) {
    EXPECT_EQ(f.text(ToolKind::PressKey, fmt::format(R"({{"key":"{}"}})", key)), fmt::format("Pressed {}.", key));
  }
  const std::string typed = test::chromium_key_log();
  std::string log;
  // The log is assigned inside the condition, so a failure prints the last one read.
  EXPECT_TRUE(test::eventually([&] { return (log = test::page_key_log(*f.service, f.page)) == typed; })) << log;
}

TEST(AgentBrowserEngine, ThePicturesSizeAndTheConsoleAndNetworkLogs) {
  AgentEngineFixture f;
  ASSERT_TRUE(f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", f.server.url("/"))).starts_with("Page: "));
  // Uses run instead of text because the reply has two parts, the caption and then the picture.
  auto picture = f.run(ToolKind::Screenshot);
  ASSERT_TRUE(picture) << picture.error().message;
  ASSERT_EQ(picture->size(), 2u);
  EXPECT_EQ(std::get<std::string>((*picture)[0]), fmt::format("Tarn test shop ({})", f.server.url("/")));
  const ImagePart& image = std::get<ImagePart>((*picture)[1]);
  EXPECT_EQ(image.mime_type, "image/png");
  auto png = workspace::sidebar_icons::decode_base64(image.data);
  // In a PNG the width is at bytes 16 to 19 and the height at 20 to 23, after the signature and
  // the header chunk's length and type, so more than 24 bytes must be there before they are read.
  ASSERT_TRUE(png && png->size() > 24);
  // PNG stores numbers with the highest byte first: 00 00 03 20 is 3 * 256 + 32 = 800.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t((*png)[at]) << 24 | std::uint32_t((*png)[at + 1]) << 16 | std::uint32_t((*png)[at + 2]) << 8 |
           (*png)[at + 3];
  };
  EXPECT_EQ(be32(16), 800u);
  EXPECT_EQ(be32(20), 600u);

  // The picture's failure can reach the log after Navigate has returned, so the test waits for it
  // before comparing lines.
  ASSERT_TRUE(test::eventually([&] {
    return f.text(ToolKind::Console, R"({"level":"all"})").find("missing.png") != std::string::npos;
  }));
  const std::string all = f.text(ToolKind::Console, R"({"level":"all"})");
  // Several console arguments are joined by spaces, so 'shop' and 42 become "shop 42". The
  // expected text of the script's own lines stops before the position in the source, so edits to
  // the page do not break it.
  for (const std::string& line :
       {fmt::format("\n[info] shop 42 ({}:", f.server.url("/")), std::string("\n[warning] stock is low ("),
        std::string("\n[error] cart broke ("),
        fmt::format("\n[error] Failed to load resource: the server responded with a status of 404 (Not Found) ({})\n",
                    f.server.url("/missing.png"))}) {
    EXPECT_NE(all.find(line), std::string::npos) << line << "\nin\n" << all;
  }
  const std::string errors = f.text(ToolKind::Console, R"({"level":"error"})");
  EXPECT_EQ(errors.find("[info]"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("[warning]"), std::string::npos) << errors;
  // Entries are marked [info], yet info is not a level that can be asked for; they appear only
  // under all.
  EXPECT_EQ(f.text(ToolKind::Console, R"({"level":"info"})"), "error: level must be error, warning or all, not info");

  // By default only failed requests are listed. The total is left open here, and the single 404
  // must be the whole list.
  const std::string failed = f.text(ToolKind::Network);
  EXPECT_TRUE(failed.starts_with("1 of ")) << failed;
  EXPECT_TRUE(failed.ends_with(fmt::format(" requests since the page loaded:\n404 GET {} (image)\n",
                                           f.server.url("/missing.png")))) << failed;
  EXPECT_NE(f.text(ToolKind::Network, R"({"all":true})").find(fmt::format("\n200 GET {} (other)\n", f.server.url("/favicon.ico"))),
            std::string::npos)
      << f.text(ToolKind::Network, R"({"all":true})");

  // A new page starts new logs.
  ASSERT_TRUE(f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", f.server.url("/second"))).starts_with("Page: "));
  // With no level given, warnings and errors are shown. The count of 0 entries in all shows that
  // the shop's lines are gone, not just filtered out.
  EXPECT_EQ(f.text(ToolKind::Console), "The console has nothing at warning or above since the page loaded (0 entries in all).\n");

  // What the host settled by itself is in the console, and waits for the agent.
  ASSERT_TRUE(f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", f.server.url("/alert"))).starts_with("Page: "));
  ASSERT_TRUE(test::eventually([&] { return f.text(ToolKind::Console).find("Tarn: ") != std::string::npos; }));
  EXPECT_EQ(f.text(ToolKind::Console),
            "Console since the page loaded (1 of 1 entries):\n[warning] Tarn: Dismissed an alert: hello there\n");
  // Reading the console did not use up the notice: it is kept separately until it is taken.
  EXPECT_EQ(f.service->page_logs(f.page)->take_notices(), std::vector<std::string>{"Dismissed an alert: hello there"});
}

TEST(AgentBrowserEngine, WhereThePersonTypedTheAgentGetsOnlyTheStructureUntilItLoadsThePage) {
  AgentEngineFixture f;
  ASSERT_TRUE(f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", f.server.url("/second"))).starts_with("Page: "));
  // The page is loaded while the person has control and then handed back, so the agent meets a
  // page it did not load itself.
  ASSERT_TRUE(f.service->take_control(f.page));
  ASSERT_TRUE(f.service->navigate(f.server.url("/")));
  ASSERT_TRUE(f.service->hand_back(f.page));
  // The new page has to be in place before the tools are tried, or they could still meet the
  // earlier one.
  ASSERT_TRUE(test::eventually([&] { return f.service->page_facts(f.page)->title == "Tarn test shop"; }, 10s));

  const std::string typed =
      "error: the person typed in this tab: until you load it yourself, you get its structure without what they "
      "typed, and no picture, console or network";
  for (ToolKind kind : {ToolKind::Snapshot, ToolKind::Screenshot, ToolKind::Console, ToolKind::Network}) {
    EXPECT_EQ(f.text(kind), typed) << tool_name(kind);
  }
  // Scrolling is still allowed in this state.
  EXPECT_EQ(f.text(ToolKind::Scroll).find("Scrolled."), 0u);

  // The agent's own navigation lifts the limit, and the picture and the outline are available
  // again.
  ASSERT_TRUE(f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", f.server.url("/second"))).starts_with("Page: "));
  EXPECT_TRUE(f.run(ToolKind::Screenshot));
  EXPECT_TRUE(f.text(ToolKind::Snapshot).starts_with("Page: Second page\n"));
}

TEST(AgentBrowserEngine, AnAgentStaysOnTheSitesTheUserAllows) {
  AgentEngineFixture f;
  // Replaces only the access settings in the context, so the new list applies from the next call
  // while the page and its refs stay.
  auto allow = [&](std::vector<std::string> sites) { f.context.access = std::make_shared<SitesAccess>(std::move(sites)); };
  const std::string refused = "error: 127.0.0.1 is not on the list of sites the user lets agents visit (Settings > Browser)";
  std::string leave = f.server.url("/leave");
  leave.replace(leave.find("127.0.0.1"), 9, "localhost");

  allow({"localhost"});
  EXPECT_EQ(f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", f.server.url("/"))), refused);
  // The page has loaded nothing yet, so an address that is still empty shows that the refusal came
  // before any request.
  EXPECT_EQ(f.service->page_facts(f.page)->address, "");  // nothing was sent

  // A link that leads off the list leaves the page blank, and the agent hears where it led once the blank page
  // has loaded: its next call starts from there.
  auto left_blank = [&] {
    const PageFacts facts = *f.service->page_facts(f.page);
    return facts.address == "about:blank" && !facts.loading;
  };
  const std::string page = f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", leave));
  ASSERT_TRUE(page.starts_with("Page: Leaving\n")) << page;
  EXPECT_EQ(f.text(ToolKind::Click, fmt::format(R"({{"ref":"{}"}})", f.ref_of(page, "\"Elsewhere\""))), refused);
  EXPECT_TRUE(left_blank()) << f.service->page_facts(f.page)->address;
  // The blank page can be read although it is not on the list; having no title, it shows its
  // address in that place.
  EXPECT_TRUE(f.text(ToolKind::Snapshot).starts_with("Page: about:blank\nURL: about:blank\n")) << f.text(ToolKind::Snapshot);

  // So does a form sent with the typing, and a choice the page acts on.
  struct Away {
    // The arguments are a piece of JSON without braces, because the ref is known only once the
    // page is loaded. The loop puts it in front, as in {"ref":"e2","text":"x","submit":true}.
    ToolKind tool;
    std::string_view element;
    std::string_view arguments;
  };
  for (const Away& away : {Away{ToolKind::Type, "\"Find\"", R"("text":"x","submit":true)"},
                           Away{ToolKind::SelectOption, "\"Size\"", R"("value":"l")"}}) {
    // Each round leaves the page blank, so the next has to load it again and take its refs from
    // the new outline.
    const std::string start = f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", leave));
    ASSERT_TRUE(start.starts_with("Page: Leaving\n")) << start;
    const std::string ref = f.ref_of(start, away.element);
    EXPECT_EQ(f.text(away.tool, fmt::format(R"({{"ref":"{}",{}}})", ref, away.arguments)), refused) << tool_name(away.tool);
    EXPECT_TRUE(left_blank()) << tool_name(away.tool) << " " << f.service->page_facts(f.page)->address;
  }

  // On a page off the list only navigating away works.
  allow({});
  // The empty list lets the page load; the list is then narrowed while the page is open, which
  // leaves the agent on a site that is no longer allowed.
  ASSERT_TRUE(f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", f.server.url("/second"))).starts_with("Page: "));
  allow({"example.com"});
  EXPECT_EQ(f.text(ToolKind::Snapshot), refused);
  EXPECT_EQ(f.text(ToolKind::Screenshot), refused);
  allow({"localhost"});
  EXPECT_TRUE(f.text(ToolKind::Navigate, fmt::format(R"({{"url":"{}"}})", leave)).starts_with("Page: Leaving\n"));
}

}  // namespace
}  // namespace tarn::browser
