// The title client against the fake Codex app server of tests/fakes, over a
// real loopback WebSocket.

#include "agents/codex_title_client.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string_view>
#include <thread>
#include <utility>

#include "agents/codex_endpoint.hpp"
#include "core/json.hpp"
#include "core/private_file.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "support/temp_env.hpp"
#include "terminal/session_records.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::agents {
namespace {

namespace fs = std::filesystem;
namespace process = tarn_core::process;
using namespace terminal::testing_support;

// Sixty-four hexadecimal digits, the one token shape that endpoint_ready accepts in the cases
// further down. A run of the letter g is just as long and is refused there.
const std::string kToken(64, 'a');
const std::string kThread = "019a-thread";

// Runs the fake server as a child process for the life of this object. The port stays 0 when the
// spawn fails or the expected line does not come, so a test can check it before going on.
struct FakeAppServer {
  process::Child child;
  std::uint16_t port = 0;

  using Env = std::vector<std::pair<std::string, std::string>>;
  explicit FakeAppServer(Env env) {
    const fs::path token_file = test_support::make_temp_dir("token") / "token";
    test_support::write_file(token_file, kToken);
    // Port 0 in the listen address leaves the choice of a free port to the system, so tests
    // running side by side do not collide. The port chosen is only known from what the child
    // prints.
    process::Command command{.program = test_support::source_dir().string() + "/tests/fakes/codex",
                             .args = {"app-server", "--listen", "ws://127.0.0.1:0", "--ws-auth", "capability-token",
                                      "--ws-token-file", token_file.string()}};
    command.env.set = std::move(env);
    auto spawned = process::spawn(command, {.err = process::Stdio::Pipe});
    EXPECT_TRUE(spawned) << (spawned ? "" : spawned.error().message);
    if (!spawned) return;
    child = std::move(*spawned);
    // The stream takes over the descriptor, and fclose below closes it. fgets blocks until the
    // child has printed a line or closed its end, so the constructor does not return before the
    // server has announced its port.
    FILE* err = ::fdopen(child.take_stderr(), "r");
    char line[256];
    if (err && std::fgets(line, sizeof line, err)) {
      std::string_view text(line);
      const std::string_view prefix = "listening on: ws://127.0.0.1:";
      if (text.starts_with(prefix)) port = static_cast<std::uint16_t>(std::stoi(std::string(text.substr(prefix.size()))));
    }
    if (err) std::fclose(err);
  }
  // The kill has to come before the wait: the server does not end by itself, and the wait would
  // block on it.
  ~FakeAppServer() {
    child.kill(SIGKILL);
    (void)child.wait();
  }

  /// Renames the thread through the fake's own door, as the Codex interface does.
  void rename(const std::string& name) {
    // The values travel as arguments and json.dumps encodes them, so a name with quotes or spaces
    // needs no escaping in the script. urlopen raises on an HTTP error status, which makes Python
    // exit with a failure and the check below report its stderr.
    const std::string script = "import json,sys,urllib.request as u;u.urlopen(u.Request(sys.argv[1],data=json.dumps("
                               "{'threadId':sys.argv[2],'threadName':sys.argv[3]}).encode(),method='POST',headers="
                               "{'Authorization':'Bearer '+sys.argv[4]}),timeout=5).read()";
    auto ran = process::run({.program = "python3",
                             .args = {"-c", script, "http://127.0.0.1:" + std::to_string(port) + "/fake/name", kThread,
                                      name, kToken}});
    EXPECT_TRUE(ran && ran->success()) << (ran ? ran->stderr_bytes : ran.error().message);
  }
};

// Gives each test its own database, app with recorded events, and endpoint path. The endpoint file
// itself is not written here: a test calls publish when its server should become visible to the
// client.
class CodexTitles : public ::testing::Test {
 protected:
  std::shared_ptr<persistence::AppDatabase> db = open_test_database(test_support::make_temp_dir("db") / "app.db");
  test_support::TestApp app;
  std::shared_ptr<terminal::OutputChannels> channels = std::make_shared<terminal::OutputChannels>();
  std::string id = "6f9619ff-8b86-d011-b42d-00cf4fc964ff";
  // Members are initialised in the order of their declaration, so `id` has to stay above this
  // path, which is built from it.
  fs::path endpoint = test_support::make_temp_dir("codex-terminals") / (id + ".json");
  AgentTitleContext context;

  // The session's row has to be in the database before a client runs, since the title it learns is
  // stored with that row and read back from there.
  void SetUp() override {
    events::install_event_set(app.state, events::build_event_set(events::kEventNames));
    terminal::SessionRecord row;
    row.id = id;
    row.worktree_path = "/w";
    row.shell = "/bin/sh";
    row.resume_id = kThread;
    ASSERT_TRUE(terminal::session_records::insert_record(*db, row));
    context = {id, kThread, db, std::make_shared<terminal::AppEventSink>(app.handle, channels)};
  }

  // ASSERT_TRUE leaves only this helper when it fails; the test that called it goes on with a
  // failure recorded.
  void publish(std::uint16_t port, const std::string& token = kToken) {
    ASSERT_TRUE(tarn_core::private_file::write_private_file(endpoint, tarn_core::json::to_json(CodexEndpoint{port, token})));
  }
  // Lists the reported titles in the order they were recorded. A payload that does not parse
  // becomes "?", so it breaks the comparison in a test instead of vanishing from the list.
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& event : app.events.events()) {
      if (event.name != "terminal-title-changed") continue;
      auto changed = tarn_core::json::from_json<terminal::TerminalTitleChanged>(event.payload_json);
      out.push_back(changed ? changed->title : "?");
    }
    return out;
  }
};

// Feeds messages by hand, without a socket. The answer to id 1 releases two messages, the second
// of which asks for the thread with id 2; a later answer with id 2 is then read as the thread's
// answer.
TEST(CodexTitleExchange, ANoticeBeforeTheThreadAnswerWinsAndOnlyIntegerIdsMatch) {
  TitleExchange exchange(kThread);
  EXPECT_EQ(exchange.take(R"({"id":1.0,"result":{}})").replies.size(), 0u) << "1.0 is no integer id";
  EXPECT_TRUE(exchange.pending());
  auto initialized = exchange.take(R"({"id":1,"result":{"userAgent":"x"}})");
  ASSERT_EQ(initialized.replies.size(), 2u);
  EXPECT_EQ(initialized.replies[0], R"({"method":"initialized","params":{}})");
  EXPECT_EQ(initialized.replies[1], R"({"id":2,"method":"thread/read","params":{"threadId":"019a-thread","includeTurns":false}})");
  EXPECT_FALSE(exchange.take(R"({"method":"thread/name/updated","params":{"threadId":"other","threadName":"No"}})").title);
  EXPECT_FALSE(exchange.take("not json").title);
  EXPECT_FALSE(exchange.take(R"({"method":"thread/name/updated","params":{"threadId":"019a-thread","threadName":"  "}})").title);
  EXPECT_EQ(exchange.take(R"({"method":"thread/name/updated","params":{"threadId":"019a-thread","threadName":" Notice "}})").title,
            "Notice");
  EXPECT_FALSE(exchange.take(R"({"id":2,"result":{"thread":{"id":"019a-thread","name":"Stale"}}})").title)
      << "a late thread answer never overrides a notice";

  TitleExchange refused(kThread);
  EXPECT_TRUE(refused.take(R"({"id":1,"error":{"code":1}})").fail);
  // With no notice before it, the thread's answer does name the title. A null result still counts
  // as a successful initialize here, as only an error fails the connection.
  TitleExchange read(kThread);
  (void)read.take(R"({"id":1,"result":null})");
  EXPECT_EQ(read.take(R"({"id":2,"result":{"thread":{"id":"019a-thread","name":"From read"}}})").title, "From read");
}

TEST(CodexEndpointFile, AcceptsOnlyAPortAndA64DigitToken) {
  const fs::path file = test_support::make_temp_dir("ep") / "e.json";
  struct Case { std::string text; bool valid; };
  // The refused cases sit just beside the accepted ones: ports 0 and 70000 (a 16-bit port ends at
  // 65535), and tokens of 63 digits, 65 digits, and 64 characters with one that is no digit.
  // Fields may come in either order, with an unknown one beside them, or as a plain array of port
  // and token. White space may follow the value, other text may not.
  const Case cases[] = {
      {R"({"port":4000,"token":")" + kToken + R"("})", true},
      {R"({"port":4000,"token":")" + kToken + "\"} \n", true},
      {R"({"port":0,"token":")" + kToken + R"("})", false},
      {R"({"port":70000,"token":")" + kToken + R"("})", false},
      {R"({"port":4000,"token":")" + kToken.substr(1) + R"("})", false},
      {R"({"port":4000,"token":")" + kToken + R"(0"})", false},
      {R"({"port":4000,"token":")" + kToken.substr(1) + R"(-"})", false},
      {R"({"token":")" + kToken + R"(","port":4000,"pid":7})", true},
      {R"([4000,")" + kToken + R"("])", true},
      {R"({"port":4000,"token":")" + std::string(64, 'g') + R"("})", false},
      {R"({"port":4000})", false},
      {R"({"port":4000,"token":")" + kToken + R"("} x)", false},
  };
  for (const auto& c : cases) {
    test_support::write_file(file, c.text);
    EXPECT_EQ(endpoint_ready(file), c.valid) << c.text;
  }
  EXPECT_FALSE(endpoint_ready(file.parent_path() / "missing.json"));

  // These go to the JSON reader directly, so the exact message is checked and not just the
  // refusal. The column counts the bytes read so far: the opening up to the colon takes 8 and
  // 70000 takes 5, which gives column 13.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"port":70000,"token":"x"})", "invalid value: integer `70000`, expected u16 at line 1 column 13"},
      {R"({"port":1})", "missing field `token` at line 1 column 10"},
      {R"([4000])", "invalid length 1, expected struct Endpoint with 2 elements at line 1 column 6"},
      {R"("x")", "invalid type: string \"x\", expected struct Endpoint at line 1 column 3"},
  };
  for (const auto& [text, message] : refused) {
    auto read = tarn_core::json::from_json<CodexEndpoint>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, message);
  }
}

TEST_F(CodexTitles, FollowsTheThreadNameOnceAcrossReconnections) {
  FakeAppServer server(FakeAppServer::Env{{"TARN_FAKE_CODEX_NAMES", R"({"019a-thread":" First name "})"}});
  ASSERT_NE(server.port, 0);
  auto stop = std::make_shared<StopChannel>();
  // The reader starts before the endpoint file exists, so this also covers the wait for the file.
  std::thread reader([&] { watch_codex_title(endpoint, kThread, stop, context); });
  publish(server.port);
  ASSERT_TRUE(eventually([&] { return titles().size() == 1; }));
  server.rename("Second name");
  ASSERT_TRUE(eventually([&] { return titles().size() == 2; }));
  EXPECT_EQ(titles(), (std::vector<std::string>{"First name", "Second name"}));
  // This read follows straight on the event, so it holds only when the name is stored before it is
  // reported.
  EXPECT_EQ(persistence::load_terminal_session(*db, id).value()->agent_title, "Second name");
  stop->stop();
  reader.join();
}

TEST_F(CodexTitles, AWrongTokenOrARefusedInitializeGivesNoTitleAndStopEndsTheThread) {
  for (const char* variant : {"", "refuse"}) {
    FakeAppServer server(FakeAppServer::Env{{"TARN_FAKE_CODEX_APP_SERVER", variant},
                          {"TARN_FAKE_CODEX_NAMES", R"({"019a-thread":"Never seen"})"}});
    ASSERT_NE(server.port, 0);
    // Each round fails for one reason: either the published token is not the one the server was
    // started with, or the token is right and the server refuses initialize.
    publish(server.port, *variant ? kToken : std::string(64, 'b'));
    auto stop = std::make_shared<StopChannel>();
    std::thread reader([&] { watch_codex_title(endpoint, kThread, stop, context); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // lets it try; nothing may arrive either way
    stop->stop();
    reader.join();
  }
  EXPECT_TRUE(titles().empty());
}

// The kernel completes the connection but nobody answers the upgrade, so each
// attempt runs into its time limit with its handshake still pending.
TEST_F(CodexTitles, AServerThatNeverAnswersIsDroppedAtItsTimeLimit) {
  tarn_core::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing here calls accept, so attempts stay queued in the kernel; the backlog of 8 leaves room
  // for several of them.
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  // The address was bound with port 0, so the port the kernel picked has to be read back before it
  // can be published.
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  publish(ntohs(address.sin_port));
  auto stop = std::make_shared<StopChannel>();
  std::thread reader([&] { watch_codex_title(endpoint, kThread, stop, context); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  stop->stop();
  reader.join();
  EXPECT_TRUE(titles().empty());
}

TEST_F(CodexTitles, TheClientEndsOnceTheEndpointFileIsGone) {
  FakeAppServer server(FakeAppServer::Env{});
  // Written before the reader starts, so that its first look can find the file. A watch that has
  // not yet seen the file would keep waiting for it, and removing it would end nothing.
  publish(server.port);
  auto stop = std::make_shared<StopChannel>();
  std::atomic<bool> ended = false;
  std::thread reader([&] {
    watch_codex_title(endpoint, kThread, stop, context);
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  fs::remove(endpoint);
  // The file is removed first, so when the lost connection sends the client back to it there is
  // nothing left to read. No stop is sent in this test: the watch has to return by itself.
  server.child.kill(SIGKILL);  // the wrapper stops its server once the interface exits
  EXPECT_TRUE(eventually([&] { return ended.load(); }, std::chrono::seconds(20)));
  reader.join();
}

}  // namespace
}  // namespace tarn::agents
