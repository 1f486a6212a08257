// The host's services through the whole server over its standard streams:
// a terminal in the server's own daemon, attached on a channel, whose agent
// reaches the desktop with `--agent-hook` and `--cli`; a tunnel to a Python
// web server; a worktree watch; the ports of a worktree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "core/test_repos.hpp"
#include "pty_daemon/client.hpp"
#include "server/python_http_test_support.hpp"
#include "server/wire_client_test_support.hpp"
#include "support/loopback_ports.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace host_wire {
namespace {

namespace fs = std::filesystem;
using server_wire::request_id;
using server_wire::ServerProcess;
using tarn_core::json::Value;
using namespace std::chrono_literals;

// Gives `text` as a JSON string with its quotes, so callers splice it into a raw message without
// adding any. The newline that ends a typed command travels as an escape and cannot break the
// message.
std::string json_quoted(std::string_view text) {
  std::string out;
  tarn_core::json::write_string(out, text);
  return out;
}

// Null when `value` is not an object or lacks `name`. The pointer refers into `value` and is good
// only while that lives. Tests dereference it directly where the protocol must supply the member,
// and go through `text_of` where absence may simply read as empty text.
const Value* member(const Value& value, std::string_view name) {
  const auto* object = value.as_object();
  return object ? object->find(name) : nullptr;
}

std::string text_of(const Value* value) { return value && value->as_string() ? *value->as_string() : std::string(); }

// A host with its own home and journal, and a server with a host id.
struct HostLink {
  // Members are built in declaration order, and this one matters: the folders exist and both
  // variables are set before `server` starts, so the process inherits them. Moving `server` up
  // would let it run against the real home and journal.
  fs::path root = test_support::make_temp_dir("host");
  fs::path home = (fs::create_directories(root / "home"), root / "home");
  test_support::ScopedEnv home_env{"HOME", home.c_str()};
  test_support::ScopedEnv journal_env{"TARN_SERVER_STATE_DIR", (root / "journal").c_str()};
  ServerProcess server{{"6f1c2d3e-0000-4000-8000-00000000000a"}};

  HostLink() { server.hello(); }
  // The body runs before any member is destroyed, so HOME still names this host's folder while the
  // daemon is being ended.
  ~HostLink() {
    // The daemon outlives the link on purpose; the test ends it.
    const fs::path daemon = home / ".tarn-server" / "daemon" / "pty-v1";
    // Waiting up to 5 s for the reply lets the daemon take the shutdown before the link goes.
    // Errors are ignored, since a test's result does not depend on this step.
    if (auto connection = pty_daemon::client::connect_and_start(daemon)) {
      (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Shutdown{});
      (void)pty_daemon::client::read_reply(*connection, 5s);
    }
  }

  // The data of the next event named `name` on `channel` that `wanted`
  // accepts; every event on the channel is acknowledged with a credit, as
  // the desktop does once it has taken it.
  std::optional<Value> event(std::uint32_t channel, const std::string& name,
                             const std::function<bool(const Value&)>& wanted = {},
                             std::chrono::milliseconds limit = 20s) {
    // `limit` applies to each frame, not to the whole call, so steady unrelated traffic can extend
    // the wait. Frames that do not match are consumed for good, including those of other channels:
    // a test must ask for events in the order they arrive.
    while (auto frame = server.next_frame(limit)) {
      if (*member(*frame, "channel")->as_u64() != channel) continue;
      const Value* body = member(*frame, "body");
      if (text_of(member(*body, "type")) != "event") continue;
      const Value* event = member(*body, "data");
      // A watch batch is the one event that gets no credit here. The credit goes out before the
      // name is compared, so skipped events are acknowledged too and the stream does not stall
      // behind them.
      if (text_of(member(*event, "event")) != "watchChanged") server.send(channel, R"({"type":"streamCredit"})");
      if (text_of(member(*event, "event")) != name) continue;
      const Value* data = member(*event, "data");  // none for an event without members
      // The content is copied because `data` points into `frame`, which is replaced on the next
      // turn and gone after the return.
      const Value content = data ? *data : Value();
      if (!wanted || wanted(content)) return content;
    }
    return std::nullopt;
  }
  // Terminal output on `channel` until `text` shows.
  bool shows(std::uint32_t channel, const std::string& text) {
    // Text is gathered per channel because one phrase may be split over several outputs. Output
    // that arrives while a test waits for another event in `event` is dropped there and never
    // reaches `screens`.
    std::string& seen = screens[channel];
    while (seen.find(text, found[channel]) == std::string::npos) {
      auto output = event(channel, "terminalOutput");
      if (!output) {
        ADD_FAILURE() << "the terminal showed: " << seen;
        return false;
      }
      seen += text_of(member(*output, "data"));
    }
    // The next search starts behind this match, so successive calls check order and one piece of
    // output cannot satisfy two of them. A match at 10 of an 8-character text moves the start to
    // 18.
    found[channel] = seen.find(text, found[channel]) + text.size();
    return true;
  }
  void type(std::uint32_t channel, const std::string& text) {
    server.send(channel, R"({"type":"terminalWrite","data":{"data":)" + json_quoted(text) + "}}");
  }
  std::map<std::uint32_t, std::string> screens;
  std::map<std::uint32_t, std::size_t> found;
};

TEST(HostWire, ATerminalsAgentReachesTheDesktopThroughTheAttachStream) {
  HostLink host;
  const std::string server = TARN_SERVER_BINARY;
  // The request carries a forged TARN_SESSION_ID. The shell must nevertheless print `s1` below,
  // which shows that the caller's value does not win.
  const std::string created = host.server.request(
      request_id(1), R"({"request":"terminalCreate","session":"s1","cwd":)" + json_quoted(host.home.string()) +
                         R"(,"program":"/bin/sh","args":[],"env":[["TARN_SESSION_ID","forged"]],"cols":80,"rows":24})");
  // The prefix alone would also accept a null pid, hence the second condition.
  ASSERT_TRUE(created.starts_with(R"({"Ok":{"pid":)") && created != R"({"Ok":{"pid":null}})") << created;
  EXPECT_EQ(host.server.request(request_id(2), R"({"request":"terminalList"})"), R"({"Ok":["s1"]})");

  host.server.send(50, R"({"type":"terminalAttach","data":{"session":"s1","after_seq":0,"cols":100,"rows":30}})");
  ASSERT_TRUE(host.event(50, "terminalSnapshot"));
  // The terminal echoes what is typed, so the expected text must differ from the command. The echo
  // holds `$((40+2))`, and only the shell's own output holds `ready-42 s1`. `cli-status-$?`
  // further down works the same way.
  host.type(50, "echo ready-$((40+2)) $TARN_SESSION_ID\n");
  ASSERT_TRUE(host.shows(50, "ready-42 s1"));

  host.type(50, "echo '{\"hook_event_name\":\"Stop\"}' | " + server + " --agent-hook claude\n");
  auto hook = host.event(50, "agentHook");
  ASSERT_TRUE(hook);
  EXPECT_EQ(server_wire::compact(*hook),
            R"({"session":"s1","report":{"harness":"claude","payload":{"hook_event_name":"Stop"}}})");

  host.type(50, server + " --cli browser_snapshot '{\"tab\":1}'; echo cli-status-$?\n");
  auto call = host.event(50, "agentTool");
  ASSERT_TRUE(call);
  EXPECT_EQ(text_of(member(*call, "session")), "s1");
  EXPECT_EQ(text_of(member(*call, "tool")), "browser_snapshot");
  EXPECT_EQ(server_wire::compact(*member(*call, "arguments")), R"({"tab":1})");
  // The reply must repeat the id of the call it answers. Its text then has to come out of the
  // command in the terminal, followed by exit status 0.
  host.server.send(50, R"({"type":"agentToolReply","data":{"id":)" + json_quoted(text_of(member(*call, "id"))) +
                           R"(,"result":{"content":[{"type":"text","text":"the desktop answered"}]}}})");
  ASSERT_TRUE(host.shows(50, "the desktop answered"));
  ASSERT_TRUE(host.shows(50, "cli-status-0"));

  host.type(50, "exit\n");
  ASSERT_TRUE(host.event(50, "terminalExit"));
  // The shell has already exited here, and killing its session still answers Ok.
  EXPECT_EQ(host.server.request(request_id(3), R"({"request":"terminalKill","session":"s1"})"), R"({"Ok":null})");
  EXPECT_EQ(host.server.finish(), 0);
}

// Keys go to the daemon from the link's own thread, a paste too long for that
// through the stream's queue: typed in one burst, neither overtakes the other.
TEST(HostWire, KeysAndPastesTypedInOneBurstReachTheTerminalInOrder) {
  HostLink host;
  // Raw mode without echo makes `cat` the only source of output: each typed byte comes back once
  // and unchanged, with no line editing or line length limit in between.
  const std::string created = host.server.request(
      request_id(1), R"({"request":"terminalCreate","session":"s1","cwd":)" + json_quoted(host.home.string()) +
                         R"(,"program":"/bin/sh","args":["-c","stty raw -echo; echo ready; exec cat"],"env":[],)"
                         R"("cols":80,"rows":24})");
  ASSERT_TRUE(created.starts_with(R"({"Ok":{"pid":)")) << created;
  host.server.send(50, R"({"type":"terminalAttach","data":{"session":"s1","after_seq":0,"cols":80,"rows":24}})");
  auto snapshot = host.event(50, "terminalSnapshot");
  ASSERT_TRUE(snapshot);
  // Nothing is typed before the terminal is raw: the snapshot or the output says so.
  if (text_of(member(*snapshot, "data")).find("ready") == std::string::npos) {
    ASSERT_TRUE(host.shows(50, "ready"));
  }
  std::string typed;
  for (int i = 0; i < 40; ++i) {
    // Pieces 5, 15, 25 and 35 are pastes of 6000 letters (f, p, z and j), the others short keys
    // such as `k4,`. Differing letters and numbers make any swap visible. Together they come to
    // 24,135 characters.
    const std::string piece = i % 10 == 5 ? std::string(6000, static_cast<char>('a' + i % 26)) : fmt::format("k{},", i);
    host.type(50, piece);
    typed += piece;
  }
  host.type(50, "END");
  // One unbroken match of the whole burst is required, so a lost, doubled or reordered piece fails
  // the test.
  ASSERT_TRUE(host.shows(50, typed + "END")) << host.server.error_text();
  EXPECT_EQ(host.server.request(request_id(2), R"({"request":"terminalKill","session":"s1"})"), R"({"Ok":null})");
}

TEST(HostWire, ATunnelCarriesAWebPageAndTheWorktreeListsItsPort) {
  HostLink host;
  const fs::path repo = test_repos::make_repo(host.root / "repo");
  test_support::write_file(repo / "index.html", "<p>served on the host</p>");
  tarn_server::test_http::PythonHttpServer service(repo);
  ASSERT_TRUE(service.port());
  const std::string port = std::to_string(*service.port());

  const std::string checkout = host.server.request(request_id(1), R"({"request":"inspect","path":)" +
                                                                        json_quoted(fs::canonical(repo).string()) + "}");
  ASSERT_TRUE(checkout.starts_with(R"({"Ok":)")) << checkout;
  // The checkout is cut out of its `{"Ok":...}` wrapper and passed on as it stands: 6 characters
  // go in front and the closing brace behind. From `{"Ok":{"a":1}}`, 14 long, `substr(6, 7)`
  // leaves `{"a":1}`.
  const std::string ports = host.server.request(
      request_id(2), R"({"request":"worktree","checkout":)" + checkout.substr(6, checkout.size() - 7) +
                         R"(,"operation":{"method":"ports"}})");
  EXPECT_NE(ports.find(port), std::string::npos) << ports;

  host.server.send(60, R"({"type":"tunnelOpen","data":{"port":)" + port + "}}");
  // HTTP/1.0 without keep-alive has the web server close the connection after its reply, which the
  // wait for `tunnelClosed` relies on.
  std::string request = "GET /index.html HTTP/1.0\r\n\r\n", bytes;
  // Tunnel data is a JSON array of byte values, so `GET` becomes `71,69,84`. The unsigned type
  // keeps bytes above 127 from turning negative.
  for (unsigned char c : request) bytes += (bytes.empty() ? "" : ",") + std::to_string(c);
  host.server.send(60, R"({"type":"tunnelData","data":{"data":[)" + bytes + "]}}");
  std::string page;
  // The page may come in several pieces, so the end tag is looked for in everything received so
  // far. A timeout ends the loop too, and the check below then shows what did arrive.
  while (auto data = host.event(60, "tunnelData")) {
    for (const Value& byte : *member(*data, "data")->as_array()) page += static_cast<char>(*byte.as_u64());
    if (page.find("</p>") != std::string::npos) break;
  }
  EXPECT_NE(page.find("<p>served on the host</p>"), std::string::npos) << page;
  ASSERT_TRUE(host.event(60, "tunnelClosed"));
  EXPECT_EQ(host.server.finish(), 0);
}

TEST(HostWire, ALinkServesSixtyFourStreamsAndGivesUpTheNextAtOnce) {
  HostLink host;
  test_support::HeldPort open(true), refusing(false);
  ASSERT_TRUE(open.port() && refusing.port());
  // These tunnels lead to a listening port and stay open, so all 64 places are taken when channel
  // 65 asks.
  for (std::uint32_t channel = 1; channel <= 64; ++channel) {
    host.server.send(channel, R"({"type":"tunnelOpen","data":{"port":)" + open.text() + "}}");
  }
  host.server.send(65, R"({"type":"tunnelOpen","data":{"port":)" + refusing.text() + "}}");
  std::string answer;
  // Frames are read directly because `event` skips bodies that are not events, and `streamFailed`
  // is one. Had channel 65 been run, its refusing port would have given a `tunnelError` event, as
  // it does for channel 66, so the first answer tells the limit from a failed connection.
  while (auto frame = host.server.next_frame(20s)) {
    if (*member(*frame, "channel")->as_u64() != 65) continue;
    answer = text_of(member(*member(*frame, "body"), "type"));
    break;
  }
  EXPECT_EQ(answer, "streamFailed");

  // A stream the desktop closed makes room for the next, which runs.
  host.server.send(1, R"({"type":"streamAbort"})");
  host.server.send(66, R"({"type":"tunnelOpen","data":{"port":)" + refusing.text() + "}}");
  auto failed = host.event(66, "tunnelError");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(text_of(member(*failed, "message")).starts_with("Nothing is listening on port " + refusing.text()))
      << tarn_core::json::write(*failed);
  EXPECT_EQ(host.server.finish(), 0);
}

TEST(HostWire, TouchingAFileInAWatchedWorktreeGivesItsBatch) {
  HostLink host;
  const fs::path repo = fs::canonical(test_repos::make_repo(host.root / "repo"));
  host.server.send(70, R"({"type":"watchSubscribe","data":{"path":)" + json_quoted(repo.string()) + "}}");
  fs::create_directories(repo / "src");
  // The watches are in place once a change in src is seen; touch until then.
  std::optional<Value> batch;
  // Each round writes new content and waits 500 ms per frame, about 20 s in all when nothing else
  // arrives. The filter passes over batches that name other folders, such as one for the creation
  // of `src`.
  for (int i = 0; i < 40 && !batch; ++i) {
    test_support::write_file(repo / "src" / "touched.txt", std::to_string(i));
    batch = host.event(70, "watchChanged", [](const Value& data) {
      return server_wire::compact(*member(data, "directories")) == R"(["src"])";
    }, 500ms);
  }
  ASSERT_TRUE(batch);
  EXPECT_EQ(server_wire::compact(*batch), R"({"directories":["src"],"everything":false,"git":false})");
  host.server.send(70, R"({"type":"watchStop"})");
  EXPECT_EQ(host.server.finish(), 0);
}

// Two days ago, for the journal's age pruning.
void make_old(const fs::path& file) {
  // 172,800 seconds back is well past the 86,400 at which the journal prunes. NOFOLLOW dates the
  // entry itself, which is also what the pruning looks at.
  const timespec when{::time(nullptr) - 2 * 86'400, 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

TEST(HostWire, PruningTheJournalKeepsTheHubOfASessionWithoutHostId) {
  // Without a host id the hub lives in the journal folder.
  const fs::path root = test_support::make_temp_dir("host");
  const fs::path journal = root / "journal";
  test_support::ScopedEnv home("HOME", (fs::create_directories(root / "home"), (root / "home").c_str()));
  test_support::ScopedEnv state("TARN_SERVER_STATE_DIR", journal.c_str());
  {
    // Started without a host id, unlike the server in `HostLink`. The block ends this process
    // before the files are aged, so it cannot touch them afterwards.
    ServerProcess first;
    first.hello();
    // The hub starts right after the greeting.
    ASSERT_TRUE(test_support::wait_for([&] { return fs::exists(journal / "hub.sock"); }));
    EXPECT_EQ(first.finish(), 0);
  }
  ASSERT_TRUE(fs::exists(journal / "hub.sock"));
  const std::string token = test_support::read_file(journal / "hub.token");
  ASSERT_EQ(token.size(), 36u);
  // The name has the shape of a real record, 32 hex digits and `.request`. Aged alongside the
  // hub's files, it proves that pruning took place and that they survived by name, not by age.
  test_support::write_file(journal / "0123456789abcdef0123456789abcdef.request", "{}");
  for (const char* name : {"hub.sock", "hub.token", "0123456789abcdef0123456789abcdef.request"}) make_old(journal / name);

  ServerProcess second;
  second.hello();
  // Checked without waiting, because pruning must be over by the time the greeting is answered.
  // The socket below is waited for, as the hub starts later.
  EXPECT_FALSE(fs::exists(journal / "0123456789abcdef0123456789abcdef.request")) << "old records are pruned";
  EXPECT_EQ(test_support::read_file(journal / "hub.token"), token) << "the hub's token is kept";
  EXPECT_TRUE(test_support::wait_for([&] { return fs::exists(journal / "hub.sock"); }));
  EXPECT_EQ(second.finish(), 0);
}

}  // namespace
}  // namespace host_wire
