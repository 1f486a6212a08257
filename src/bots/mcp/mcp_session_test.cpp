/*
 * Runs sessions and probes against a real child process whose flags, passed through stdio_entry,
 * choose its tools, pages or way of failing. The first tests compare listings and error sentences,
 * and the middle ones cover waiting, stopping and going on after a bad response. The last three
 * look at the operating system instead: the command's environment and folder, and which processes
 * remain once the session or its owner is gone. Those process checks poll with wait_for, because
 * processes end some time after the event that ends them.
 */
#include "bots/mcp/mcp_session.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>
#include <vector>

#include "bots/mcp/mcp_test_support.hpp"
#include "support/proc_files.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::mcp {
namespace {

namespace json = tarn_core::json;

using testing_support::stdio_entry;

// Owns the stop flag that its Limits refer to, so it must outlive the calls using them. limits()
// counts from the moment it is called, which gives each call its own time budget.
struct Turn {
  std::atomic<bool> stop{false};
  Limits limits(std::chrono::milliseconds time = std::chrono::seconds(20)) {
    return {.stop = stop, .deadline = Clock::now() + time};
  }
};

// Dereferences "name" unchecked, which holds for tools that came through list_tools.
std::vector<std::string> names_of(const std::vector<json::Value>& tools) {
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(*t.as_object()->find("name")->as_string());
  return names;
}

// Signal 0 delivers nothing and just tests whether the pid exists. A process that ended but has
// not been reaped still exists, so this stays false until its parent collects it.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(McpSession, ProbeListsToolsAndHidesOneNamedAfterASecret) {
  const auto folder = test_support::make_temp_dir("mcp-probe");
  // One tool is named after the value of API_TOKEN, which the entry also configures as a secret.
  // That name is missing from the expected list, while "plain" from the same server stays.
  auto tools = probe_server(folder, stdio_entry({"--tool-from-env", "API_TOKEN", "--tool", "plain"},
                                                {{"API_TOKEN", "tok-abcdef123"}}));
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ(*tools, (std::vector<std::string>{"echo", "whoami", "plain"}));
}

TEST(McpSession, ListingKeepsValidToolsWithinItsLimits) {
  const auto folder = test_support::make_temp_dir("mcp-list");
  // The two fixed names and t0-0 to t0-61 make 64, the value of kMaxListedTools, so the listing is
  // expected to stop there although 70 more tools were asked for.
  std::vector<std::string> seventy_first{"echo", "whoami"};
  for (int i = 0; i < 62; ++i) seventy_first.push_back("t0-" + std::to_string(i));
  // Eight pages are the most that succeed. With nine, the eighth still offers a cursor and the
  // whole listing fails, rather than returning the names found so far.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> names;  // empty: the listing fails with the local-limit text
  } cases[] = {
      {{"--many", "70", "--pages", "2"}, seventy_first},
      {{"--pages", "8"}, {"echo", "whoami", "p1", "p2", "p3", "p4", "p5", "p6", "p7"}},
      {{"--pages", "9"}, {}},
      {{"--odd"}, {"echo", "whoami"}},
  };
  Turn turn;
  for (const auto& c : cases) {
    auto session = open_session(stdio_entry(c.args), folder, turn.limits());
    ASSERT_TRUE(session) << session.error();
    auto tools = list_tools(*session, turn.limits());
    if (c.names.empty()) {
      // Reads args[1], so a case that expects failure needs at least two arguments.
      ASSERT_FALSE(tools) << c.args[1];
      EXPECT_EQ(tools.error(), "The MCP server exceeded a local protocol limit.");
      continue;
    }
    ASSERT_TRUE(tools) << c.args[0] << ": " << tools.error();
    EXPECT_EQ(names_of(*tools), c.names) << c.args[0];
    if (c.args[0] == "--odd") {
      EXPECT_EQ(tools->front().as_object()->find("description"), nullptr) << "of two tools named echo the first is kept";
    }
  }
}

TEST(McpSession, CommandFailuresGiveTheirSentences) {
  const auto folder = test_support::make_temp_dir("mcp-fail");
  const struct {
    json::Value entry;
    std::string message;
  } cases[] = {
      {stdio_entry({"--mode", "exit-init"}), "The MCP command closed its connection."},
      {stdio_entry({"--mode", "flood"}), "The MCP server exceeded a local protocol limit."},
      {stdio_entry({"--version", "2023-01-01"}), "The MCP server did not return a supported protocol response."},
      {json::Value(json::Object{{"command", "no-such-mcp-program-here"}}),
       "The MCP command was not found on this computer."},
      {json::Value(json::Object{{"url", "http://127.0.0.1:1/"}}), "Choose an MCP command or a Streamable HTTP address."},
  };
  // The url entry has neither type nor command, so start_transport turns it down before any
  // connection is tried.
  for (const auto& c : cases) {
    auto tools = probe_server(folder, c.entry);
    ASSERT_FALSE(tools) << json::write(c.entry);
    EXPECT_EQ(tools.error(), c.message) << json::write(c.entry);
  }
  // The same version check passes here because the command transport accepts the oldest version,
  // whereas 2023-01-01 above is refused on every transport.
  auto old = probe_server(folder, stdio_entry({"--version", "2024-11-05"}));
  EXPECT_TRUE(old) << "a command server may speak the oldest version";
}

TEST(McpSession, SilenceAndStopEndTheWait) {
  const auto folder = test_support::make_temp_dir("mcp-silent");
  Turn turn;
  const auto started = Clock::now();
  auto session = open_session(stdio_entry({"--mode", "silent"}), folder, turn.limits(std::chrono::milliseconds(300)));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "The MCP server did not respond in time.");
  // Far above the 300 ms deadline to allow for slow machines, yet well below the 20 seconds a Turn
  // grants by default.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));

  // A command that stopped reading fills its pipe and then the writer
  // queue; a hand-over still gives up at the deadline or a stop.
  auto deaf = open_session(stdio_entry({"--mode", "deaf"}), folder, turn.limits());
  ASSERT_TRUE(deaf) << deaf.error();
  // A Linux pipe holds 64 KiB by default, so one such text is already too large for it. The eight
  // calls below offer 1.6 MB in total.
  const std::string big(200000, 'x');
  for (int i = 0; i < 8; ++i) {
    auto filled = call_tool(*deaf, "echo", json::Object{{"text", big}}, turn.limits(std::chrono::milliseconds(100)));
    ASSERT_FALSE(filled);
    EXPECT_EQ(filled.error(), "The MCP server did not respond in time.");
  }
  // Holds the stop back until the filling calls are over; raised earlier, it would change the
  // error they expect. It may land just before or during the last call, and both must give the
  // same sentence.
  std::atomic<bool> calling{false};
  std::thread stopper([&] {
    test_support::wait_for([&] { return calling.load(); });
    turn.stop = true;
  });
  const auto before_stop = Clock::now();
  calling = true;
  // With a 60 second deadline, returning within 10 seconds shows that the stop ended the call and
  // not the clock.
  auto stopped = call_tool(*deaf, "echo", json::Object{{"text", big}}, turn.limits(std::chrono::seconds(60)));
  // Joined before the assertions, because a failing ASSERT returns from the test and destroying a
  // joinable thread terminates the program.
  stopper.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "The bot turn was stopped.");
  EXPECT_LT(Clock::now() - before_stop, std::chrono::seconds(10));
}

TEST(McpSession, BlankLinePingAndCallsOnOneSession) {
  const auto folder = test_support::make_temp_dir("mcp-lines");
  Turn turn;
  auto blank = open_session(stdio_entry({"--mode", "blank"}), folder, turn.limits());
  ASSERT_TRUE(blank) << blank.error();
  auto listed = list_tools(*blank, turn.limits());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "The MCP server did not return a supported protocol response.");
  // A failed request leaves the session usable: initialize took id 1, the failed listing id 2, and
  // this call goes out with id 3.
  auto echoed = call_tool(*blank, "echo", json::Object{{"text", "hi"}}, turn.limits());
  ASSERT_TRUE(echoed) << "the next request reads on: " << echoed.error();
  // Comparing the whole text shows that call_tool returns the content of "result" without the
  // JSON-RPC wrapper around it.
  EXPECT_EQ(json::write(*echoed), R"({"content":[{"type":"text","text":"hi"}],"isError":false})");

  auto ping = open_session(stdio_entry({"--mode", "ping"}), folder, turn.limits());
  ASSERT_TRUE(ping) << ping.error();
  auto tools = list_tools(*ping, turn.limits());
  ASSERT_TRUE(tools) << "the server's ping is answered and the wait goes on: " << tools.error();
  EXPECT_EQ(names_of(*tools), (std::vector<std::string>{"echo", "whoami"}));
}

TEST(McpSession, CommandGetsAMinimalEnvironmentAndAnEmptyFolder) {
  const auto folder = test_support::make_temp_dir("mcp-env");
  // Plants another server's key in the bot's folder; neither the file nor OTHER_KEY may reach the
  // command.
  test_support::write_file(folder / "mcp.json", R"({"mcpServers":{"other":{"env":{"OTHER_KEY":"zzzzzzzz"}}}})");
  // Set in this process but not in the entry, so it must be absent from the command's environment.
  // LANG is set as well, so that it can be expected on any machine.
  test_support::ScopedEnv own("TARN_MCP_TEST_OWN", "desktop-only");
  test_support::ScopedEnv lang("LANG", "C.UTF-8");
  Turn turn;
  auto session = open_session(stdio_entry({}, {{"EXTRA", "1"}}), folder, turn.limits());
  ASSERT_TRUE(session) << session.error();
  auto who = call_tool(*session, "whoami", {}, turn.limits());
  ASSERT_TRUE(who) << who.error();
  // whoami answers with a JSON document inside its text content, which therefore needs parsing a
  // second time.
  auto text = json::parse(*who->as_object()->find("content")->as_array()->front().as_object()->find("text")->as_string());
  ASSERT_TRUE(text);
  std::vector<std::string> names;
  for (const auto& [name, value] : *text->as_object()->find("env")->as_object()) names.push_back(name);
  std::ranges::sort(names);
  std::erase(names, "PWD");  // python's own
  std::vector<std::string> expected{"EXTRA", "LANG", "PATH"};
  // HOME and TMPDIR are expected only where the test process has them itself, so the list fits the
  // machine it runs on.
  if (std::getenv("HOME") != nullptr) expected.push_back("HOME");
  if (std::getenv("TMPDIR") != nullptr) expected.push_back("TMPDIR");
  std::ranges::sort(expected);
  EXPECT_EQ(names, expected);
  const auto cwd = *text->as_object()->find("cwd")->as_string();
  EXPECT_NE(std::filesystem::path(cwd), folder);
  EXPECT_EQ(json::write(*text->as_object()->find("files")), "[]") << "the bot's mcp.json is not in its folder";
}

TEST(McpSession, DroppingTheSessionEndsTheWholeGroup) {
  const auto folder = test_support::make_temp_dir("mcp-group");
  const auto pids = folder / "pids";
  Turn turn;
  // Declared outside the block because the pids are needed after the session is gone.
  std::vector<pid_t> started;
  {
    auto session = open_session(stdio_entry({"--mode", "grandchild", "--pid-file", pids.string()}), folder,
                                turn.limits());
    ASSERT_TRUE(session) << session.error();
    // Read without waiting, so the test relies on both pids being written before the server
    // answers the handshake. The command's own pid comes first, then the grandchild's.
    std::ifstream in(pids);
    for (pid_t pid = 0; in >> pid;) started.push_back(pid);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_FALSE(gone(started[1])) << "the grandchild runs while the session lives";
    EXPECT_EQ(::getpgid(started[1]), started[0]) << "the grandchild is in the command's group";
  }
  // A negative pid addresses a process group, here the one led by the command. ESRCH comes back
  // once the group has no member left, including any whose pid was not recorded.
  EXPECT_TRUE(test_support::wait_for([&] { return ::kill(-started[0], 0) != 0 && errno == ESRCH; }))
      << "no process of the command's group is left";
  for (const auto pid : started) {
    EXPECT_TRUE(test_support::wait_for([&] { return gone(pid); })) << "process " << pid << " survived";
  }
}

TEST(McpSession, AServerAndAllItStartedEndWithTarnHoweverTarnEnds) {
  // Neither ending runs destructors: SIGKILL cannot be caught and _exit skips them. The session's
  // normal release therefore plays no part in what is tested here.
  for (const int signal : {SIGKILL, 0}) {
    SCOPED_TRACE(signal == 0 ? "Tarn exits" : "Tarn is killed outright");
    const auto folder = test_support::make_temp_dir("mcp-orphans");
    const auto pids = folder / "pids";
    // A copy of this process plays Tarn: it opens the session, says so, then ends.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The copy must never return into the test runner, so its branch ends in _exit or pauses until
    // it is killed.
    const pid_t tarn = ::fork();
    ASSERT_GE(tarn, 0);
    if (tarn == 0) {
      ::close(ready[0]);
      Turn turn;
      auto session = open_session(stdio_entry({"--mode", "daemon", "--pid-file", pids.string()}), folder,
                                  turn.limits());
      const char opened = session ? '1' : '0';
      (void)!::write(ready[1], &opened, 1);
      ::close(ready[1]);
      if (signal == 0) ::_exit(0);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char opened = 0;
    // Blocks until the session is open, so the copy is not killed too early. With this side's
    // write end closed above, a copy that dies without writing can show up as end of file instead
    // of a hang.
    const bool said = ::read(ready[0], &opened, 1) == 1;
    ::close(ready[0]);
    if (signal != 0) ::kill(tarn, signal);
    ::waitpid(tarn, nullptr, 0);
    ASSERT_TRUE(said && opened == '1') << "the copy opened no session";
    std::vector<pid_t> started;
    std::ifstream in(pids);
    for (pid_t pid = 0; in >> pid;) started.push_back(pid);
    ASSERT_EQ(started.size(), 3u);
    for (const auto pid : started) {
      EXPECT_TRUE(test_support::wait_for([&] { return !test_support::process_alive(pid); }))
          << "process " << pid << " outlived Tarn";
      // Cleans up after a failed wait, so that a survivor does not outlast the test. For a process
      // that has ended but is not yet reaped, the signal has no effect.
      if (!gone(pid)) ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace tarn::bots::mcp
