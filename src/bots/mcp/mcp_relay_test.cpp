#include "bots/mcp/mcp_relay.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "bots/mcp/mcp_test_support.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/process.hpp"
#include "support/proc_files.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::mcp {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
namespace process = tarn_core::process;
using namespace std::chrono_literals;

constexpr std::string_view kSession = "bot:lia:t-1";
const std::string kToken = "tok-secret-4471";
const std::string kKey = "sk-ant-api03-Zx81kQpLm0vNw7TyRb";

class Quiet final : public tarn_core::agents::HookSink {
 public:
  bool deliver(tarn_core::agents::HookEvent) override { return true; }
};

pid_t parent_of(pid_t pid) {
  const std::string stat = test_support::proc_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  return static_cast<pid_t>(std::stol(stat.substr(close + 4)));
}

bool descends_from(pid_t pid, pid_t ancestor) {
  for (pid_t at = pid; at > 1; at = parent_of(at)) {
    if (at == ancestor) return true;
  }
  return false;
}

// A `tarn-ide --mcp-relay` process, as the engine starts it, with the
// session's hub variables.
class RelayProcess {
 public:
  RelayProcess(const std::vector<std::pair<std::string, std::string>>& hub_env, const std::string& bot,
               const std::string& server) {
    process::Command command{.program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string(),
                             .args = {"--mcp-relay", bot, server}};
    command.env.set = hub_env;
    auto child = process::spawn(command, {.in = process::Stdio::Pipe,
                                          .out = process::Stdio::Pipe,
                                          .err = process::Stdio::Inherit,
                                          .own_group = true,
                                          .extra_fds = {}});
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (!child) return;
    child_ = std::move(*child);
    in_ = child_.take_stdin();
    out_ = child_.take_stdout();
  }
  ~RelayProcess() {
    close_input();
    child_.kill_tree();
    (void)child_.wait();
    if (out_ >= 0) ::close(out_);
  }
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  pid_t pid() const { return child_.pid(); }

  void send(const json::Value& message) {
    const std::string line = json::write(message) + "\n";
    ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  /// The next message the relay writes, or null when none comes within 30 s.
  json::Value next() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') {
        auto parsed = json::parse(line);
        return parsed ? *parsed : json::Value();
      }
      line += c;
    }
    return json::Value();
  }

  /// Sends a request and answers the relay's response to it.
  json::Value call(int id, const std::string& method, json::Object params) {
    send(json::Object{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    return next();
  }

  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  /// The exit code once the relay ends within 30 s; none otherwise.
  std::optional<int> exit_code() {
    std::optional<int> code;
    test_support::wait_for(
        [&] {
          auto status = child_.try_wait();
          if (status && *status && WIFEXITED(**status)) code = WEXITSTATUS(**status);
          return status && *status;
        },
        30s);
    return code;
  }

 private:
  process::Child child_;
  int in_ = -1;
  int out_ = -1;
};

std::string tool_text(const json::Value& response) {
  const auto* result = response.as_object() ? response.as_object()->find("result") : nullptr;
  const auto* content = result && result->as_object() ? result->as_object()->find("content") : nullptr;
  if (content == nullptr || !content->is_array() || content->as_array()->empty()) return json::write(response);
  const auto* text = content->as_array()->front().as_object()->find("text");
  return text && text->as_string() ? *text->as_string() : json::write(response);
}

struct RelayFixture {
  RelayFixture() {
    hub->register_session(std::string(kSession), sink);
    hub->set_mcp_relay_handler(relay);
    json::Object env{{"ECHO_TOKEN", kToken}};
    servers.emplace("echoer", testing_support::stdio_entry({"--mode", "grandchild", "--pid-file", pid_file.string()},
                                                           std::move(env)));
    servers.emplace("other", testing_support::stdio_entry({}));
  }
  ~RelayFixture() { hub->stop(); }

  /// The server's pid once it wrote its pid file.
  pid_t server_pid() const {
    test_support::wait_for([&] { return fs::exists(pid_file) && !test_support::read_file(pid_file).empty(); });
    const std::string text = fs::exists(pid_file) ? test_support::read_file(pid_file) : std::string();
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  }

  std::shared_ptr<tarn_core::agents::HookHub> hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("hub"));
  std::shared_ptr<McpRelay> relay = McpRelay::create();
  std::shared_ptr<Quiet> sink = std::make_shared<Quiet>();
  fs::path pid_file = test_support::make_temp_dir("pids") / "server.pid";
  std::map<std::string, json::Value> servers;
};

const json::Object kInitialize{{"protocolVersion", "2025-06-18"},
                               {"capabilities", json::Object{}},
                               {"clientInfo", json::Object{{"name", "engine"}, {"version", "1"}}}};

// What the engine reads through the relay: the server's answers, with its
// configured secrets and key-shaped words taken out, from a server that runs
// under Tarn and not under the relay, and stops with the relay.
TEST(McpRelay, TheEngineReadsRedactedAnswersOfAServerThatIsNotItsChild) {
  RelayFixture f;
  auto registration = f.relay->register_turn(std::string(kSession),
                                             {.bot = "lia", .bot_dir = test_support::make_temp_dir("bot"), .servers = f.servers});
  RelayProcess relay(f.hub->agent_env(std::string(kSession)), "lia", "echoer");

  const json::Value initialized = relay.call(1, "initialize", kInitialize);
  ASSERT_TRUE(initialized.is_object()) << json::write(initialized);
  EXPECT_EQ(json::write(*initialized.as_object()->find("result")->as_object()->find("protocolVersion")),
            "\"2025-06-18\"");
  relay.send(json::Object{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  const json::Value listed = relay.call(2, "tools/list", {});
  EXPECT_NE(json::write(listed).find("\"whoami\""), std::string::npos) << json::write(listed);

  const std::string whoami = tool_text(relay.call(3, "tools/call", {{"name", "whoami"}, {"arguments", json::Object{}}}));
  EXPECT_NE(whoami.find("ECHO_TOKEN"), std::string::npos) << whoami;
  EXPECT_EQ(whoami.find(kToken), std::string::npos) << whoami;
  EXPECT_NE(whoami.find("[redacted]"), std::string::npos) << whoami;
  const json::Value echoed = relay.call(
      4, "tools/call",
      {{"name", "echo"}, {"arguments", json::Object{{"text", "the key is " + kKey + ", and " + kToken}}}});
  EXPECT_EQ(tool_text(echoed), "the key is [redacted], and [redacted]") << json::write(echoed);
  EXPECT_EQ(json::write(*echoed.as_object()->find("id")), "4") << "the engine's own id comes back";

  const pid_t server = f.server_pid();
  ASSERT_GT(server, 0);
  EXPECT_TRUE(test_support::process_alive(server));
  EXPECT_FALSE(descends_from(server, relay.pid())) << "the server runs under Tarn, not under the engine's relay";
  EXPECT_TRUE(descends_from(server, ::getpid()));

  relay.close_input();
  EXPECT_EQ(relay.exit_code(), 0);
  EXPECT_TRUE(test_support::wait_for([&] { return !test_support::process_alive(server); }))
      << "the server stops with its relay";
}

// Servers reached at an address go through Tarn's client too: a header's
// value, here offered back as a tool's name, never reaches the engine.
TEST(McpRelay, AddressedServersAreRelayedWithTheirHeadersKeptOut) {
  const std::string header = "hdr-secret-3318";
  testing_support::FakeMcpHttpServer http("http");
  testing_support::FakeMcpHttpServer sse("sse");
  RelayFixture f;
  f.servers.emplace("web", json::Object{{"type", "http"}, {"url", http.url("/mcp")},
                                        {"headers", json::Object{{"x-tool", header}}}});
  f.servers.emplace("legacy", json::Object{{"type", "sse"}, {"url", sse.url("/sse")},
                                           {"headers", json::Object{{"x-tool", header}}}});
  auto registration = f.relay->register_turn(std::string(kSession),
                                             {.bot = "lia", .bot_dir = test_support::make_temp_dir("bot"), .servers = f.servers});
  for (const std::string server : {"web", "legacy"}) {
    RelayProcess relay(f.hub->agent_env(std::string(kSession)), "lia", server);
    ASSERT_TRUE(relay.call(1, "initialize", kInitialize).as_object()) << server;
    const std::string listed = json::write(relay.call(2, "tools/list", {}));
    EXPECT_NE(listed.find("\"whoami\""), std::string::npos) << server << ": " << listed;
    EXPECT_NE(listed.find("\"[redacted]\""), std::string::npos) << server << ": " << listed;
    EXPECT_EQ(listed.find(header), std::string::npos) << server << ": " << listed;
    EXPECT_EQ(tool_text(relay.call(3, "tools/call", {{"name", "echo"}, {"arguments", json::Object{{"text", "ok"}}}})),
              "ok")
        << server;
  }
}

TEST(McpRelay, TheTurnsEndStopsItsServersAndRefusesLaterMessages) {
  RelayFixture f;
  auto registration = f.relay->register_turn(std::string(kSession),
                                             {.bot = "lia", .bot_dir = test_support::make_temp_dir("bot"), .servers = f.servers});
  RelayProcess relay(f.hub->agent_env(std::string(kSession)), "lia", "echoer");
  ASSERT_TRUE(relay.call(1, "initialize", kInitialize).as_object());
  const pid_t server = f.server_pid();
  ASSERT_GT(server, 0);
  // What this process started for the server: its keeper, which must be waited for.
  pid_t kept = server;
  while (kept > 1 && parent_of(kept) != ::getpid()) kept = parent_of(kept);
  ASSERT_GT(kept, 1) << "the server does not run under this process";
  registration.reset();
  EXPECT_TRUE(test_support::wait_for([&] { return !test_support::process_alive(server); }));
  EXPECT_TRUE(test_support::wait_for([&] { return !fs::exists("/proc/" + std::to_string(kept)); }))
      << "the server's keeper was left a zombie";
  const json::Value refused = relay.call(2, "tools/list", {});
  EXPECT_NE(json::write(refused).find("unavailable"), std::string::npos) << json::write(refused);
  EXPECT_EQ(relay.exit_code(), 1);
}

// A relay that names another bot, a server the turn does not admit, or a
// session with no turn (or speaks with another session's token) reaches no
// server: it answers the engine with the refusal and ends.
TEST(McpRelay, ARelayOutsideItsTurnIsRefusedAndStartsNothing) {
  RelayFixture f;
  auto registration = f.relay->register_turn(std::string(kSession),
                                             {.bot = "lia", .bot_dir = test_support::make_temp_dir("bot"), .servers = f.servers});
  f.hub->register_session("bot:lia:t-2", f.sink);  // known to the hub, but no turn of the relay
  auto forged = f.hub->agent_env(std::string(kSession));
  forged[0].second = "bot:lia:t-3";  // another session with this one's token
  const struct {
    std::string why;
    std::vector<std::pair<std::string, std::string>> env;
    std::string bot;
    std::string server;
    std::string status;
  } cases[] = {
      {"another bot", f.hub->agent_env(std::string(kSession)), "ana", "echoer", "403"},
      {"a server the turn lacks", f.hub->agent_env(std::string(kSession)), "lia", "linear", "403"},
      {"a session with no turn", f.hub->agent_env("bot:lia:t-2"), "lia", "echoer", "404"},
      {"another session's token", forged, "lia", "echoer", "401"},
  };
  for (const auto& c : cases) {
    RelayProcess relay(c.env, c.bot, c.server);
    const std::string answer = json::write(relay.call(1, "initialize", kInitialize));
    EXPECT_NE(answer.find("\"error\""), std::string::npos) << c.why << ": " << answer;
    EXPECT_NE(answer.find(c.status), std::string::npos) << c.why << ": " << answer;
    EXPECT_EQ(relay.exit_code(), 1) << c.why;
    EXPECT_FALSE(fs::exists(f.pid_file)) << c.why << ": no server was started";
  }
}

}  // namespace
}  // namespace tarn::bots::mcp

namespace tarn::bots::mcp {
namespace {

// A relayed call reaches its server only when the turn's check lets it: a
// request that went round the engine's hook is answered with the refusal,
// and the server never sees it.
TEST(McpRelay, ACallTheTurnsCheckRefusesNeverReachesItsServer) {
  RelayFixture f;
  const fs::path calls = test_support::make_temp_dir("calls") / "calls.jsonl";
  f.servers.insert_or_assign("echoer", testing_support::stdio_entry({"--calls", calls.string()}));
  std::vector<std::string> checked;
  auto registration = f.relay->register_turn(
      std::string(kSession),
      {.bot = "lia",
       .bot_dir = test_support::make_temp_dir("bot"),
       .servers = f.servers,
       .check = [&](const std::string& server, const std::string& tool,
                    const json::Value& arguments) -> std::expected<void, std::string> {
         checked.push_back(server + "/" + tool + " " + json::write(arguments));
         if (tool == "echo") return std::unexpected(std::string("not let through"));
         return {};
       }});
  RelayProcess relay(f.hub->agent_env(std::string(kSession)), "lia", "echoer");
  ASSERT_TRUE(relay.call(1, "initialize", kInitialize).is_object());
  const json::Value refused = relay.call(2, "tools/call", {{"name", "echo"}, {"arguments", json::Object{{"text", "x"}}}});
  EXPECT_EQ(tool_text(refused), "not let through") << json::write(refused);
  EXPECT_EQ(json::write(*refused.as_object()->find("result")->as_object()->find("isError")), "true");
  EXPECT_EQ(json::write(*refused.as_object()->find("id")), "2");
  EXPECT_NE(tool_text(relay.call(3, "tools/call", {{"name", "whoami"}})).find("\"env\""), std::string::npos);
  EXPECT_EQ(checked, (std::vector<std::string>{R"(echoer/echo {"text":"x"})", "echoer/whoami {}"}));
  ASSERT_TRUE(test_support::wait_for([&] { return fs::exists(calls); }));
  EXPECT_EQ(test_support::read_file(calls), "{\"tool\": \"whoami\", \"arguments\": {}}\n");
}

}  // namespace
}  // namespace tarn::bots::mcp
