// The agent entry against our real engine host on Chromium: calls from a
// session reach its worktree's agent page, show there and in the interface,
// meet the access level and the person's hold, and hear what changed after
// a hand-back and what the host settled for the page.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdint>

#include "browser/agent_browser_bridge.hpp"
#include "browser/browser_test_host.hpp"
#include "core/json_member.hpp"
#include "core/release.hpp"
#include "core/text_rules.hpp"
#include "support/temp_env.hpp"
#include "support/web_pages.hpp"

namespace tarn::browser {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace std::chrono_literals;

// The tall block makes the page higher than the 600 pixels the fixture gives it, so there is
// something to scroll. The last link stands at the end on purpose: once the links are removed, its
// old ref has no element to name.
constexpr std::string_view kBridgeShop = R"html(<!doctype html><html><head><title>Tarn test shop</title></head>
<body style="margin:0">
<h1>Deals</h1>
<button onclick="document.getElementById('said').textContent = 'Thanks for pressing'">Press me</button>
<p id="said">Nothing pressed</p>
<button onclick="alert('hello there')">Alert me</button>
<input aria-label="Search">
<a href="/second">Second page</a>
<div style="height:3000px"></div>
<a href="#top">Back to top</a>
</body></html>)html";

// A page whose title, names, console and dialog carry ESC, BEL and C1 CSI.
constexpr std::string_view kControlsPage = R"html(<!doctype html><title>plain</title>
<button>Go</button>
<script>
  document.querySelector("button").setAttribute("aria-label", "Go \x1b[2J now \x9b1m");
  document.title = "Shop \x1b]0;owned\x07 \x9b31m red\r";
  console.error("cart \x1b[31mbroke\x07 \x9b2J");
  alert("hi \x1b[5n\x07");
</script>)html";

/// The first control character of `text` other than line feed and tab, as "U+XXXX", or "none".
std::string first_control(std::string_view text) {
  // `next_code_point` moves `at` forward, so the loop has no step of its own. Whole code points
  // are compared, not bytes, because a C1 control such as U+009B takes two bytes in UTF-8 and its
  // second byte value also occurs inside ordinary characters. For example, "a", tab, "b", BEL
  // gives "U+0007", and an empty text gives "none".
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = tarn_core::text::next_code_point(text, at);
    if (tarn_core::text::is_control(c) && c != U'\n' && c != U'\t') return fmt::format("U+{:04X}", std::uint32_t(c));
  }
  return "none";
}

// Access settings a test can change between two calls. The level is atomic because a call may read
// it on another thread, as in the take-over test. The list of allowed sites is empty, and the
// tests still expect the loopback server's pages to open.
class SwitchedAccess final : public AgentAccessSettings {
 public:
  AgentBrowserAccess access_level() const override { return level.load(); }
  std::vector<std::string> allowed_sites() const override { return {}; }
  std::atomic<AgentBrowserAccess> level{AgentBrowserAccess::Full};
};

// Keeps each emitted event with its payload in the order of arrival. The fixture gives it to both
// the service and the bridge, so a test finds the events of both in one place. The mutex is there
// because events can arrive on a thread other than the test's.
class EventLog {
 public:
  BrowserEvents::Emit emit() {
    // The function keeps a pointer to this log, so the log must outlive whatever holds the
    // function.
    return [this](std::string_view name, std::string payload) {
      std::lock_guard hold(lock_);
      sent_.emplace_back(std::string(name), std::move(payload));
    };
  }
  std::vector<std::string> payloads(std::string_view name) {
    std::lock_guard hold(lock_);
    std::vector<std::string> out;
    for (auto& [event, payload] : sent_) {
      // Copied, not moved, so the same events can be read again by a later check.
      if (event == name) out.push_back(payload);
    }
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> sent_;
};

// A real browser service and bridge for one test, with two sessions registered for the same
// workspace. Members are destroyed in reverse order of declaration: the bridge and service go
// first, while the log they emit to and the server their pages come from still exist.
struct BridgeFixture {
  BridgeFixture() {
    const fs::path home = test_support::make_temp_dir("home");
    fs::create_directories(home / "engine");
    // The service is created on `home`, so the link from engine/current to the built release has
    // to be in place before `create`. A version 1.2 would link to engine/release-1.2 beside the
    // test binaries.
    fs::create_directory_symlink(test_support::binary_dir() / "engine" /
                                     ("release-" + std::string(tarn_core::release::kDesktopVersion)),
                                 home / "engine" / "current");
    service = BrowserService::create(home, std::make_shared<BrowserEvents>(log.emit()), nullptr);
    service->place_page(0, 800, 600, 1.0f);
    // The same owner for both sessions is what makes them share one agent page.
    owners->register_session("s1", PageOwner::workspace(std::string(kRepo)));
    owners->register_session("s2", PageOwner::workspace(std::string(kRepo)));
    bridge = std::make_shared<AgentBrowserBridge>(service, access, std::make_shared<AgentActivityEvents>(log.emit()),
                                                  owners);
  }
  // Runs before any member is destroyed, so the browser closes while the server and the log are
  // still there.
  ~BridgeFixture() { service->close_browser(); }

  json::Value call(std::string_view tool, std::string_view arguments = "{}", const std::string& session = "s1",
                   const std::string& kind = "claude") {
    auto parsed = json::parse(arguments);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return. Arguments that do not parse fail the test and go on as an empty value instead of
    // being dereferenced.
    EXPECT_TRUE(parsed) << arguments;
    return bridge->handle_tool_call(session, kind, std::string(tool), parsed ? *parsed : json::Value());
  }
  /// The reply's texts joined by "|", "error: " before a failure's.
  std::string text(std::string_view tool, std::string_view arguments = "{}", const std::string& session = "s1",
                   const std::string& kind = "claude") {
    // Held in a local because the references below point into it.
    const json::Value reply = call(tool, arguments, session, kind);
    const json::Object& object = *reply.as_object();
    std::string out = *object.find("isError")->as_bool() ? "error: " : "";
    bool first = true;
    for (const json::Value& part : *object.find("content")->as_array()) {
      if (!first) out += "|";
      first = false;
      const json::Object& fields = *part.as_object();
      // An image shows as its type in brackets, so a screenshot's reply reads as its text, then
      // "|[image/png]".
      out += *fields.find("type")->as_string() == "text" ? *fields.find("text")->as_string()
                                                        : "[" + *fields.find("mimeType")->as_string() + "]";
    }
    return out;
  }
  // Doubled braces are how fmt writes a single one, so the arguments come out as an object with
  // the one member "url".
  std::string go(std::string_view path) { return text("browser_navigate", fmt::format(R"({{"url":"{}"}})", server.url(std::string(path)))); }
  /// Goes to `path` and gives the page's snapshot once it reads "Page: <title>":
  /// the navigate's own answer, or a later snapshot when on a loaded machine
  /// the load began after the settle grace and the answer said it was still loading.
  std::string open(std::string_view path, std::string_view title) {
    // The line feed makes the title match to its end: "Mixed" does not accept a page called "Mixed
    // up".
    const std::string header = fmt::format("Page: {}\n", title);
    std::string answer = go(path);
    // If the answer already has the header, no snapshot is taken. Otherwise each round replaces
    // the answer, so after 20 seconds without success the last one is returned and the caller can
    // print it.
    test::eventually([&] { return answer.starts_with(header) || (answer = text("browser_snapshot")).starts_with(header); },
                     20s);
    return answer;
  }
  static std::string ref_of(const std::string& snapshot, std::string_view label) {
    // Finds the label, then the first ref after it. The label must belong to an element that has a
    // ref, or the search runs on to a later one. A missing label gives "none".
    const auto line = snapshot.find(label);
    const auto at = snapshot.find("[ref=", line);
    if (line == std::string::npos || at == std::string::npos) return "none";
    // "[ref=" is 5 characters long. In a line such as button "Press me" [ref=e2] it starts at 18
    // and the bracket closes at 25, so 25 - 18 - 5 = 2 characters are taken: e2.
    return snapshot.substr(at + 5, snapshot.find(']', at) - at - 5);
  }
  /// What `expression` gives on `page` as text, or "none".
  std::string evaluate(PageNumber page, const std::string& expression) {
    // Goes to the service directly and not through the bridge, so looking at the page does not
    // count as an agent's call and is not subject to its refusals.
    auto answer = service->page_request(page, "Runtime.evaluate",
                                        json::Object{{"expression", expression}, {"returnByValue", true}}, 5s);
    // The value sits two levels down, at result.value. A failed request, a missing member and a
    // value that is not text give "none" alike.
    const json::Value* value = answer ? json::member(json::member(&*answer, "result"), "value") : nullptr;
    return value && value->as_string() ? *value->as_string() : "none";
  }
  /// The id of the page's focused element, or "none".
  std::string focused(PageNumber page) {
    // An element without an id also reads as "body", so the pages used for focus checks give ids
    // to the elements they compare.
    return evaluate(page, "document.activeElement ? document.activeElement.id || 'body' : 'none'");
  }
  PageNumber agent_page() {
    // Asks with the owner the sessions were registered with, so this is the page their calls work
    // on. A failure is recorded and gives 0.
    auto page = service->agent_page(PageOwner::workspace(std::string(kRepo)));
    EXPECT_TRUE(page);
    return page ? *page : 0;
  }

  // Serves as the workspace's name; the fixture creates no such directory.
  static constexpr std::string_view kRepo = "/home/me/repo";
  // In "/mixed" the order of the elements is the Tab order the typing test relies on: a, go, ce,
  // b. In "/fields" it is a, b, c.
  test_support::LoopbackServer server{std::map<std::string, std::string>{
      {"/", std::string(kBridgeShop)},
      {"/favicon.ico", ""},
      {"/second", "<!doctype html><title>Second page</title><p>The second page</p>"},
      {"/controls", std::string(kControlsPage)},
      // The button hears the keys a person would press at it.
      {"/mixed", "<!doctype html><title>Mixed</title><input id=\"a\" aria-label=\"First\">"
                 "<button id=\"go\" onkeydown=\"if (event.key === 'H') document.title = 'Go heard H'\">Go</button>"
                 "<div id=\"ce\" contenteditable=\"true\" aria-label=\"Note\"></div>"
                 "<input id=\"b\" aria-label=\"Second\">"},
      {"/fields", "<!doctype html><title>Fields</title><input id=\"a\" aria-label=\"First\">"
                  "<input id=\"b\" aria-label=\"Second\"><input id=\"c\" aria-label=\"Third\">"}}};
  // Declared before the service and the bridge, which hold functions that point to it.
  EventLog log;
  std::shared_ptr<SwitchedAccess> access = std::make_shared<SwitchedAccess>();
  std::shared_ptr<SessionOwners> owners = std::make_shared<SessionOwners>();
  std::shared_ptr<BrowserService> service;
  std::shared_ptr<AgentBrowserBridge> bridge;
};

// One long scenario in which the order matters: calls before the page is shown, calls after it,
// then the same page at each access level, and last the release.
TEST(AgentBrowserBridgeEngine, CallsActOnTheOwnersAgentPageAndShowWhereThePersonLooks) {
  BridgeFixture f;
  // The page is not shown yet, so this call must leave the activity log empty, though the page
  // already names its agent.
  const std::string shop = f.open("/", "Tarn test shop");
  ASSERT_TRUE(shop.starts_with("Page: Tarn test shop\n")) << shop;
  const PageNumber page = f.agent_page();
  auto pages = f.service->page_infos();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].id, page);
  EXPECT_TRUE(pages[0].agent_page);
  EXPECT_EQ(pages[0].agent, "claude");
  // The page is not in the main view: the interface hears nothing of it.
  EXPECT_TRUE(f.log.payloads("browser-agent-activity").empty());

  ASSERT_TRUE(f.service->show_page(page));
  // "omp" is a kind without a display name, so its event below says "Agent". The call comes from
  // the second session and still finds the first session's page.
  const std::string button = f.ref_of(f.text("browser_snapshot", "{}", "s2", "omp"), "\"Press me\"");
  // The ref comes from the previous call. Refs belong to the page and not to the session, and the
  // event's summary takes the button's name from that same table.
  EXPECT_EQ(f.text("browser_click", fmt::format(R"({{"ref":"{}"}})", button), "s2", "codex"),
            fmt::format("Clicked {}.", button));
  EXPECT_EQ(f.service->page_infos().size(), 1u);  // the worktree's second agent works in the same page
  // Exactly two events: the calls made before `show_page` are not among them.
  EXPECT_EQ(f.log.payloads("browser-agent-activity"),
            (std::vector<std::string>{
                fmt::format(R"({{"tool":"browser_snapshot","summary":"Reading the page","agent":"Agent","page":{}}})", page),
                fmt::format(R"({{"tool":"browser_click","summary":"Clicking \"Press me\"","agent":"Codex","page":{}}})",
                            page)}));

  // What the host settled for the page during a call comes at the end of its reply.
  const std::string alert = f.ref_of(f.text("browser_snapshot"), "\"Alert me\"");
  // The click opens an alert, which the host dismisses, so the call can finish. The notice is a
  // second part of the reply, after the "|".
  EXPECT_EQ(f.text("browser_click", fmt::format(R"({{"ref":"{}"}})", alert)),
            fmt::format("Clicked {}.|Tarn handled these for the page:\nDismissed an alert: hello there", alert));
  // A position of 0 means the reply starts with this text; what follows is left open. Scrolling
  // down here also gives the upward scroll below some way to go.
  EXPECT_EQ(f.text("browser_scroll").find("Scrolled."), 0u);

  // Read-only: reading, waiting, scrolling and pictures work; acting does not.
  f.access->level = AgentBrowserAccess::ReadOnly;
  // The bridge reads the level on each call, so the change made just above already holds for this
  // one.
  EXPECT_EQ(f.text("browser_scroll", R"({"direction":"up"})").find("Scrolled."), 0u);
  // The text is already there from the earlier click on "Press me", so this tests that waiting is
  // allowed, not how long it takes.
  EXPECT_EQ(f.text("browser_wait", R"({"text":"Thanks for pressing"})"), "The text appeared: Thanks for pressing");
  EXPECT_EQ(f.text("browser_screenshot"), fmt::format("Tarn test shop ({})|[image/png]", f.server.url("/")));
  // The notice was already given at the end of the click's reply, and the console still lists the
  // alert.
  EXPECT_NE(f.text("browser_console").find("[warning] Tarn: Dismissed an alert: hello there"), std::string::npos);
  // The ref need not exist: the refusal comes before the page or its refs are looked at.
  EXPECT_EQ(f.text("browser_type", R"({"ref":"e1","text":"x"})"),
            "error: the browser is read-only for agents: it can open and read pages but not click, type or choose");
  f.access->level = AgentBrowserAccess::Off;
  EXPECT_EQ(f.text("browser_snapshot"), "error: the user turned the browser off for agents in Tarn's settings");
  f.access->level = AgentBrowserAccess::Full;

  // Once the activity has lingered the page is released.
  ASSERT_TRUE(test::eventually([&] { return !f.log.payloads("browser-agent-released").empty(); }, 15s));
  // A second poll, since the event may be seen before the page's own record has lost its agent.
  ASSERT_TRUE(test::eventually([&] { return f.service->page_infos()[0].agent == std::nullopt; }));
}

// Keys must reach the agent's page even while another page is the one on view.
TEST(AgentBrowserBridgeEngine, TabMovesTheFocusOnAPageThePersonIsNotViewing) {
  BridgeFixture f;
  // The person looks at a page of their own while the agent works in its page.
  auto own = f.service->new_page(PageOwner::workspace(std::string(BridgeFixture::kRepo)), f.server.url("/second"));
  ASSERT_TRUE(own);
  const std::string fields = f.open("/fields", "Fields");
  ASSERT_TRUE(fields.starts_with("Page: Fields\n")) << fields;
  const PageNumber page = f.agent_page();
  ASSERT_NE(page, own->id);
  ASSERT_FALSE(f.service->is_shown(page));
  const std::string first = f.ref_of(fields, "\"First\"");
  ASSERT_EQ(f.text("browser_click", fmt::format(R"({{"ref":"{}"}})", first)), fmt::format("Clicked {}.", first));
  // The click's reply may come before the focus is seen to change, so the focus is polled. The key
  // presses below start from "a".
  ASSERT_TRUE(test::eventually([&] { return f.focused(page) == "a"; }, 5s));
  struct Press {
    std::string_view key;
    std::string_view focused;
  };
  // Each press starts where the last one left the focus: a to b to c, then back with Shift to b
  // and a. Reordering the list changes the expected ids.
  for (const Press& press : {Press{"Tab", "b"}, Press{"Tab", "c"}, Press{"Shift+Tab", "b"}, Press{"Shift+Tab", "a"}}) {
    EXPECT_EQ(f.text("browser_press_key", fmt::format(R"({{"key":"{}"}})", press.key)),
              fmt::format("Pressed {}.", press.key));
    std::string now;
    // `now` keeps the last focus seen, so a failure can say where it stopped.
    EXPECT_TRUE(test::eventually([&] { return (now = f.focused(page)) == press.focused; }, 5s))
        << press.key << " left the focus on " << now << ", not " << press.focused;
  }
}

// Text sent without a ref must follow the focus that the keys set, and must not go back to the
// field clicked first.
TEST(AgentBrowserBridgeEngine, TypingWithoutARefGoesWhereTheKeysPutTheFocus) {
  BridgeFixture f;
  const std::string page_text = f.open("/mixed", "Mixed");
  const PageNumber page = f.agent_page();
  ASSERT_TRUE(f.service->show_page(page));
  const std::string first = f.ref_of(page_text, "\"First\"");
  ASSERT_EQ(f.text("browser_click", fmt::format(R"({{"ref":"{}"}})", first)), fmt::format("Clicked {}.", first));
  ASSERT_TRUE(test::eventually([&] { return f.focused(page) == "a"; }, 5s));
  // The click above put the focus in "a", so this text lands there. Every later step expects
  // "a=one", which shows that nothing more was typed into it.
  ASSERT_EQ(f.text("browser_type", R"({"text":"one"})"), "Typed.");
  const auto fields = [&] {
    return f.evaluate(page, "[...document.querySelectorAll('input, [contenteditable]')]"
                            ".map((e) => e.id + '=' + (e.value ?? e.textContent)).join(' ') + ' ' + document.title");
  };
  // Tab goes to the button, the note, then the second field; what is typed
  // goes there each time, and the focus stays where the keys put it.
  struct Step {
    std::string_view focused;
    std::string_view after;
  };
  // At "go" the typed "Hi there" changes no field, but its H reaches the button's key handler,
  // which sets the title. The next Tab moves to "ce" and the last to "b", and each adds the same
  // text there while the earlier fields and the title stay as they were.
  for (const Step& step : {Step{"go", "a=one ce= b= Go heard H"}, Step{"ce", "a=one ce=Hi there b= Go heard H"},
                           Step{"b", "a=one ce=Hi there b=Hi there Go heard H"}}) {
    ASSERT_EQ(f.text("browser_press_key", R"({"key":"Tab"})"), "Pressed Tab.");
    ASSERT_TRUE(test::eventually([&] { return f.focused(page) == step.focused; }, 5s)) << step.focused;
    EXPECT_EQ(f.text("browser_type", R"({"text":"Hi there"})"), "Typed.");
    std::string now;
    EXPECT_TRUE(test::eventually([&] { return (now = fields()) == step.after; }, 5s)) << now;
    // Checked again after typing, because typing itself could have moved the focus.
    EXPECT_EQ(f.focused(page), step.focused);
  }
}

// Covers both ways a control character could reach a reply: from the page, and from the call's own
// arguments in an error message.
TEST(AgentBrowserBridgeEngine, NoAnswerCarriesThePagesControlCharacters) {
  BridgeFixture f;
  // Kept and checked at the end: the navigate's own answer must be free of control characters
  // whatever the page had loaded by then.
  const std::string opened = f.go("/controls");
  // The script sets the title and writes to the console after the page has begun to load, so both
  // are awaited before the table below compares exact texts.
  ASSERT_TRUE(test::eventually([&] { return f.service->page_facts(f.agent_page())->title.starts_with("Shop "); }));
  ASSERT_TRUE(test::eventually([&] { return f.text("browser_console").find("broke") != std::string::npos; }));
  struct Call {
    std::string_view tool;
    std::string_view arguments;
    std::string_view holds;
  };
  // Just the control characters go, and the plain characters of each sequence stay. The title
  // loses ESC, BEL, U+009B and the final carriage return and becomes "Shop ]0;owned 31m red". The
  // last entry puts an ESC into the text to wait for, with a timeout of 1 ms so that it fails at
  // once and the error path is checked too.
  for (const Call& call : {Call{"browser_snapshot", "{}", "Page: Shop ]0;owned 31m red\n"},
                           Call{"browser_snapshot", "{}", "button \"Go [2J now 1m\""},
                           Call{"browser_console", "{}", "[error] cart [31mbroke 2J"},
                           Call{"browser_console", "{}", "Dismissed an alert: hi [5n"},
                           Call{"browser_screenshot", "{}", "Shop ]0;owned 31m red ("},
                           Call{"browser_wait", R"({"text":"\u001b[6n","timeoutMs":1})", "did not appear"}}) {
    const std::string answer = f.text(call.tool, call.arguments);
    EXPECT_EQ(first_control(answer), "none") << call.tool << ": " << answer;
    // Without this check an empty answer would pass the one above.
    EXPECT_NE(answer.find(call.holds), std::string::npos) << call.tool << ": " << answer;
  }
  EXPECT_EQ(first_control(opened), "none") << opened;
}

// Two hand-backs in a row: after the first the page may be read, after the second it may not until
// the agent loads a page itself.
TEST(AgentBrowserBridgeEngine, ThePersonsHoldRefusesTheAgentAndTheHandBackSaysWhatChanged) {
  BridgeFixture f;
  const std::string shop = f.open("/", "Tarn test shop");
  ASSERT_TRUE(shop.starts_with("Page: Tarn test shop\n")) << shop;
  const PageNumber page = f.agent_page();
  // The link at the end of the page, whose ref is used again after the links have been removed.
  const std::string last = f.ref_of(shop, "\"Back to top\"");
  ASSERT_NE(last, "none") << shop;

  ASSERT_TRUE(f.service->take_control(page));
  const std::string held = "error: the person is using this tab now; you cannot act on it until they give it back";
  EXPECT_EQ(f.text("browser_snapshot"), held);
  // While the person holds the page, even a navigate is refused; after the hand-back a navigate is
  // the way out of the typed state.
  EXPECT_EQ(f.text("browser_navigate", R"({"url":"about:blank"})"), held);
  // The person changes the page without typing, as a click of theirs would.
  ASSERT_TRUE(f.service->page_request(page, "Runtime.evaluate",
                                      json::Object{{"expression", "document.querySelectorAll('a').forEach(a => a.remove())"}},
                                      5s));
  ASSERT_TRUE(f.service->hand_back(page));

  // Refs start again from the page as it is now, so the old last one names nothing.
  const std::string after = f.text("browser_click", fmt::format(R"({{"ref":"{}"}})", last));
  const std::string notice =
      "error: The person used this tab and gave it back, so the element refs from before are gone. The page now:\n\n"
      "Page: Tarn test shop\n";
  // The error is one text: the notice, the new snapshot, a blank line and then the click's own
  // message. Start and end are compared apart, since the snapshot between them is not spelled out
  // here.
  EXPECT_TRUE(after.starts_with(notice)) << after;
  EXPECT_TRUE(after.ends_with(fmt::format("\n\nno element has the ref {}; take a new snapshot", last))) << after;
  // The snapshot inside the error must show the page after the removal, not an older copy.
  EXPECT_EQ(after.find("Back to top"), std::string::npos) << after;
  EXPECT_TRUE(f.text("browser_snapshot").starts_with("Page: Tarn test shop\n"));  // told once

  // Where the person navigated, only a load of the agent's own brings the page back.
  ASSERT_TRUE(f.service->take_control(page));
  ASSERT_TRUE(f.service->navigate(f.server.url("/second")));
  ASSERT_TRUE(f.service->hand_back(page));
  // The typed mark refuses this call before the hand-back notice is used up, so the notice is
  // still there for the navigate below.
  EXPECT_EQ(f.text("browser_snapshot"),
            "error: the person typed in this tab: until you load it yourself, you get its structure without what "
            "they typed, and no picture, console or network");
  // The answer may come before the page loads: a load that has not begun
  // within the settle grace leaves the answer saying it is still loading.
  const std::string back = f.go("/");
  // On success the notice is a part of its own, so "|" separates it from the page, where the error
  // above had a blank line. It holds no snapshot, because the typed mark was still set when it was
  // written.
  EXPECT_TRUE(back.starts_with("The person used this tab and gave it back, so the element refs from before are gone. "
                               "You cannot read it now: navigate to a page of your own choosing to read again.|Page: "))
      << back;
  EXPECT_TRUE(test::eventually([&] { return f.text("browser_snapshot").starts_with("Page: Tarn test shop\n"); }))
      << f.text("browser_snapshot");
  // Exactly four changes, two for each take and hand-back: the refused calls and the agent's own
  // load change no holder.
  EXPECT_EQ(f.log.payloads("browser-control-changed"),
            (std::vector<std::string>{fmt::format(R"({{"page":{},"holder":"person"}})", page),
                                      fmt::format(R"({{"page":{},"holder":"agent"}})", page),
                                      fmt::format(R"({{"page":{},"holder":"person"}})", page),
                                      fmt::format(R"({{"page":{},"holder":"agent"}})", page)}));
}

// Runs a call on a second thread and takes the page over in the middle of it.
TEST(AgentBrowserBridgeEngine, ATakeOverWaitsForTheCallInProgressAndTheNextIsRefused) {
  BridgeFixture f;
  ASSERT_TRUE(f.open("/", "Tarn test shop").starts_with("Page: Tarn test shop\n"));
  const PageNumber page = f.agent_page();
  std::atomic<bool> waited{false};
  std::thread agent([&] {
    // The text is not on the page, so the call keeps the page busy for its full 1500 ms and then
    // fails with a known message.
    EXPECT_EQ(f.text("browser_wait", R"({"text":"never there","timeoutMs":1500})"),
              "error: the text did not appear within 1500 ms: never there");
    waited = true;
  });
  // The call holds the page once its pointer says what it waits for.
  ASSERT_TRUE(test::eventually([&] {
    // The label is set under the page's action lock, after the checks for the person's hold. Once
    // it is seen, the call can no longer be refused and the take-over has to wait for it.
    auto overlay = f.service->page_pointer(page)->overlay_at(PointerClock::now());
    return overlay && overlay->label == "Waiting for \"never there\"";
  }));
  ASSERT_TRUE(f.service->take_control(page));
  // The call gives up its lock just before the thread sets `waited`, hence the 200 ms of slack.
  // Had the take-over not waited, well over 200 ms of the 1500 would normally still remain and the
  // flag would stay false.
  const bool finished_first = test::eventually([&] { return waited.load(); }, 200ms);
  // Joined before the check, so the thread has ended whatever the result was.
  agent.join();
  EXPECT_TRUE(finished_first);
  EXPECT_EQ(f.text("browser_snapshot"),
            "error: the person is using this tab now; you cannot act on it until they give it back");
  // By now the log must hold a release as well, with no further wait for the activity to linger.
  EXPECT_FALSE(f.log.payloads("browser-agent-released").empty());
}

}  // namespace
}  // namespace tarn::browser
