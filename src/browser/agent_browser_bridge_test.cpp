// The agent entry's own rules, where no page is needed: summaries, display
// names, the reply's form, the session owners, and the refusals that come
// before the browser is started.

#include "browser/agent_browser_bridge.hpp"

#include <gtest/gtest.h>

#include "browser/page_snapshot.hpp"
#include "core/json_record.hpp"
#include "support/temp_env.hpp"

namespace tarn::browser {
namespace {

namespace json = tarn_core::json;

// A text that does not parse is recorded as a failure and gives back a default Value, so the
// caller still gets something to use and the test runs on.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The level is the one thing a test varies here. The empty site list sets no limit on which sites
// an agent may visit.
class FixedAccess final : public AgentAccessSettings {
 public:
  explicit FixedAccess(AgentBrowserAccess level) : level_(level) {}
  AgentBrowserAccess access_level() const override { return level_; }
  std::vector<std::string> allowed_sites() const override { return {}; }

 private:
  AgentBrowserAccess level_;
};

TEST(AgentBrowserBridge, SummariesSayWhatTheAgentDoesInAWord) {
  RefTable refs;
  // Rendering is what fills the table: the button is given the ref e1, which the rows below use.
  // The returned outline is not needed.
  refs.render(parsed(R"({"nodes":[{"nodeId":"1","role":{"value":"RootWebArea"},"childIds":["2"]},
      {"nodeId":"2","parentId":"1","role":{"value":"button"},"name":{"value":"Submit"},"backendDOMNodeId":20}]})"),
              false);
  const struct {
    ToolKind kind;
    std::string_view arguments;
    std::string_view summary;
  } cases[] = {
      {ToolKind::Snapshot, "{}", "Reading the page"},
      {ToolKind::Navigate, R"({"url":"https://shop.example.com:8443/cart?x=1"})", "Opening shop.example.com:8443"},
      {ToolKind::Navigate, R"({"url":"http://127.0.0.1:8000"})", "Opening 127.0.0.1:8000"},
      {ToolKind::Navigate, R"({"url":"HTTPS://Example.com/a"})", "Opening HTTPS:"},
      {ToolKind::Navigate, R"({"url":7})", "Opening "},
      {ToolKind::Navigate, "{}", "Opening "},
      {ToolKind::History, R"({"direction":"back"})", "Going back"},
      {ToolKind::History, R"({"direction":"forward"})", "Going forward"},
      {ToolKind::History, "{}", "Reloading"},
      {ToolKind::Click, R"({"ref":"e1"})", "Clicking \"Submit\""},
      {ToolKind::Click, R"({"ref":"@e1"})", "Clicking \"Submit\""},
      {ToolKind::Click, R"({"ref":"e99"})", "Clicking e99"},
      {ToolKind::Click, "{}", "Clicking "},
      {ToolKind::Type, R"({"ref":"e1","text":"x"})", "Typing in \"Submit\""},
      {ToolKind::Type, R"({"ref":null,"text":"x"})", "Typing in "},
      {ToolKind::Type, R"({"text":"x"})", "Typing"},
      {ToolKind::PressKey, R"({"key":"Control+A"})", "Pressing Control+A"},
      {ToolKind::Scroll, R"({"ref":"e1"})", "Scrolling to \"Submit\""},
      {ToolKind::Scroll, R"({"direction":"up"})", "Scrolling up"},
      {ToolKind::Scroll, R"({"direction":3})", "Scrolling down"},
      {ToolKind::Scroll, "{}", "Scrolling down"},
      {ToolKind::Wait, R"({"text":"Saved"})", "Waiting for \"Saved\""},
      {ToolKind::Wait, R"({"ms":100})", "Waiting"},
      {ToolKind::Screenshot, "{}", "Taking a screenshot"},
      {ToolKind::SelectOption, R"({"ref":"e1","value":"Large"})", "Choosing \"Large\""},
      {ToolKind::Console, "{}", "Reading the console"},
      {ToolKind::Network, "{}", "Checking the network"},
  };
  for (const auto& c : cases) {
    // The rows have no names of their own, so a failure prints the tool and its arguments to tell
    // which row it was.
    EXPECT_EQ(tool_summary(c.kind, parsed(c.arguments), refs), c.summary) << tool_name(c.kind) << " " << c.arguments;
  }
}

TEST(AgentBrowserBridge, DisplayNamesAndTheReplysForm) {
  EXPECT_EQ(agent_display_name("claude"), "Claude Code");
  EXPECT_EQ(agent_display_name("codex"), "Codex");
  EXPECT_EQ(agent_display_name("opencode"), "OpenCode");
  // The match is exact, including case: "Claude" is not "claude" and gets the general name, as
  // does an empty id.
  for (std::string_view other : {"omp", "", "Claude"}) EXPECT_EQ(agent_display_name(other), "Agent") << other;

  // A reply is a list of parts, each text or image, and the JSON keeps their order.
  const ToolResult<ToolReply> done = ToolReply{std::string("Page: A"), ImagePart{"iVBO", "image/png"}};
  EXPECT_EQ(json::write(tool_reply_json(done)),
            R"({"content":[{"type":"text","text":"Page: A"},{"type":"image","data":"iVBO","mimeType":"image/png"}],)"
            R"("isError":false})");
  // A failure uses the same envelope as a success: its message becomes the single text part, and
  // only isError tells the two apart.
  const ToolResult<ToolReply> failed = std::unexpected(BrowserToolError::failed("it broke"));
  EXPECT_EQ(json::write(tool_reply_json(failed)), R"({"content":[{"type":"text","text":"it broke"}],"isError":true})");

  EXPECT_EQ(json::to_json(BrowserAgentActivity{"browser_click", "Clicking e1", "Codex", 4}),
            R"({"tool":"browser_click","summary":"Clicking e1","agent":"Codex","page":4})");
  EXPECT_EQ(json::to_json(BrowserAgentReleased{}), "{}");
}

TEST(AgentBrowserBridge, NoReplyTextCarriesAControlCharacter) {
  // The literals are split because a hex escape takes in every hex digit that follows: "\x07A"
  // would be read as the one character 0x7A. The bytes C2 9B are the UTF-8 form of the single
  // control character U+009B, so both must go together. Only the control characters are dropped,
  // so "]0;x" stays behind as plain text, and newline and tab are kept.
  const ToolResult<ToolReply> done = ToolReply{std::string("Page: \x1b]0;x\x07" "A\nURL: \xC2\x9B" "2Jb\tc"),
                                               ImagePart{"iVBO", "image/png"}, std::string("\x1b[31mred")};
  EXPECT_EQ(json::write(tool_reply_json(done)),
            R"({"content":[{"type":"text","text":"Page: ]0;xA\nURL: 2Jb\tc"},)"
            R"({"type":"image","data":"iVBO","mimeType":"image/png"},)"
            R"({"type":"text","text":"[31mred"}],"isError":false})");
  // Error messages pass through the same filter as successful replies.
  const ToolResult<ToolReply> failed = std::unexpected(BrowserToolError::failed("no \x1b[2Joption\x07"));
  EXPECT_EQ(json::write(tool_reply_json(failed)),
            R"({"content":[{"type":"text","text":"no [2Joption"}],"isError":true})");
}

TEST(AgentBrowserBridge, SessionOwnersAreEnteredReplacedAndForgotten) {
  SessionOwners owners;
  EXPECT_EQ(owners.owner_of("s1"), std::nullopt);
  owners.register_session("s1", PageOwner::workspace("/home/me/repo"));
  owners.register_session("s2", PageOwner::workspace("tarn-ssh://0b7e4c1e-3f4a-4d5e-9a6b-7c8d9e0f1a2b"));
  // Registering a session again replaces its owner: s1 moves from repo to other, and s2 is not
  // touched.
  owners.register_session("s1", PageOwner::workspace("/home/me/other"));
  EXPECT_EQ(owners.owner_of("s1"), PageOwner::workspace("/home/me/other"));
  owners.forget_session("s1");
  // Forgetting a session that was never entered does nothing.
  owners.forget_session("never");
  EXPECT_EQ(owners.owner_of("s1"), std::nullopt);
  EXPECT_EQ(owners.owner_of("s2"), PageOwner::workspace("tarn-ssh://0b7e4c1e-3f4a-4d5e-9a6b-7c8d9e0f1a2b"));
}

// No engine is installed: a call that got as far as the page would fail with the engine's text.
struct NoEngineFixture {
  // The home directory is new and empty, which is why no engine is found in it. Only s1 gets an
  // owner, so any other session name stands for an unregistered one.
  explicit NoEngineFixture(AgentBrowserAccess level)
      : service(BrowserService::create(test_support::make_temp_dir("home"), nullptr, nullptr)),
        owners(std::make_shared<SessionOwners>()),
        bridge(service, std::make_shared<FixedAccess>(level), nullptr, owners) {
    owners->register_session("s1", PageOwner::workspace("/home/me/repo"));
  }
  // Returns the whole reply as JSON, so a comparison covers the envelope and isError as well as
  // the text.
  std::string call(const std::string& session, const std::string& tool, std::string_view arguments = "{}") {
    return json::write(bridge.handle_tool_call(session, "claude", tool, parsed(arguments)));
  }
  // Builds the expected reply with the same writer the real one goes through, so escaping and
  // member order agree.
  static std::string error(std::string_view text) {
    return json::write(json::Object{{"content", json::Array{json::Object{{"type", "text"}, {"text", text}}}},
                                    {"isError", true}});
  }

  // The bridge is built from service and owners, and members are initialised in the order of
  // declaration, so these two must stay above it.
  std::shared_ptr<BrowserService> service;
  std::shared_ptr<SessionOwners> owners;
  AgentBrowserBridge bridge;
};

TEST(AgentBrowserBridge, RefusalsBeforeThePageStartNothing) {
  const std::string off = "the user turned the browser off for agents in Tarn's settings";
  const std::string read_only =
      "the browser is read-only for agents: it can open and read pages but not click, type or choose";
  const std::string no_owner = "this agent's session has no browser owner; start the agent from a Tarn terminal";
  {
    NoEngineFixture f(AgentBrowserAccess::Off);
    EXPECT_EQ(f.call("stranger", "browser_snapshot"), f.error(no_owner));
    // The owner is checked before the tool's name: an unknown tool from a stranger still gets the
    // message about the owner.
    EXPECT_EQ(f.call("stranger", "browser_fly"), f.error(no_owner));
    // The name is checked before the access level, so an unknown tool is reported as unknown even
    // with the browser turned off.
    EXPECT_EQ(f.call("s1", "browser_fly"), f.error("unknown tool browser_fly"));
    EXPECT_EQ(f.call("s1", "bot_send"), f.error("unknown tool bot_send"));
    // The arguments are empty, so these calls have no url or ref. They still get the access
    // message, which shows that the level is checked before the arguments.
    for (std::string_view tool : {"browser_snapshot", "browser_navigate", "browser_console", "browser_click"}) {
      EXPECT_EQ(f.call("s1", std::string(tool)), f.error(off)) << tool;
    }
  }
  NoEngineFixture f(AgentBrowserAccess::ReadOnly);
  for (std::string_view tool : {"browser_click", "browser_type", "browser_press_key", "browser_select_option"}) {
    EXPECT_EQ(f.call("s1", std::string(tool)), f.error(read_only)) << tool;
  }
  // These two checks must come before the snapshot call below, which does try to start the
  // browser.
  EXPECT_EQ(f.service->status(), BrowserStatus::Stopped);
  EXPECT_TRUE(f.service->page_infos().empty());
  // A reading tool gets as far as starting the browser, which has no engine here.
  const std::string snapshot = f.call("s1", "browser_snapshot");
  EXPECT_NE(snapshot.find("the browser engine is not installed"), std::string::npos) << snapshot;
}

TEST(AgentBrowserEvents, ActivityWritesItsFourMembersInOrderAndTheReleaseNone) {
  // 4294967295 is the largest 32-bit unsigned value; written as a signed number it would come out
  // as -1.
  EXPECT_EQ(json::to_json(BrowserAgentActivity{"browser_open", "Opening example.com", "Codex", 4294967295u}),
            R"({"tool":"browser_open","summary":"Opening example.com","agent":"Codex","page":4294967295})");
  // Empty and zero members are written out too, so a reader finds the same four keys each time.
  EXPECT_EQ(json::to_json(BrowserAgentActivity{}), R"({"tool":"","summary":"","agent":"","page":0})");
  EXPECT_EQ(json::to_json(BrowserAgentReleased{}), "{}");
}

}  // namespace
}  // namespace tarn::browser
