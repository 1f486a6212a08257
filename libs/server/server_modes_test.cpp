// tarn-server's command line: which first argument picks which mode, and
// what each mode prints when nothing else runs on the host.

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/temp_env.hpp"

namespace {

namespace process = tarn_core::process;

// `status` stays -1 when the server did not run or ended without an exit code, as after a signal,
// so it matches none of the expected values.
struct Ran {
  int status = -1;
  std::string out, err;
};

Ran run_server(std::vector<std::string> args, std::string input = {}) {
  process::Command command{.program = TARN_SERVER_BINARY, .args = std::move(args), .stdin_bytes = std::move(input),
                           .time_limit = std::chrono::seconds(30)};
  // Variables that the test run may have inherited are taken away, so the server under test cannot
  // reach a hub or daemon that really runs on this machine.
  command.env.unset = {"TARN_HOOK_SOCKET", "TARN_HOOK_TOKEN", "TARN_SESSION_ID", "TARN_PTY_DAEMON_DIR"};
  auto ran = process::run(command);
  EXPECT_TRUE(ran.has_value());
  if (!ran) return {};
  return {ran->exit_code().value_or(-1), ran->stdout_bytes, ran->stderr_bytes};
}

// This text goes to the error stream with status 1, while --cli prints a usage of its own on the
// standard output with status 0.
constexpr const char* kUsage = "usage: tarn-server --version | --stdio [host-id] | --cli <tool> | --pty-daemon <dir> (Linux)\n";

TEST(ServerModes, TheFirstArgumentPicksTheModeAndAnythingElseIsUsage) {
  const Ran version = run_server({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarn-server 0.9.13\n");
  // Too few and too many arguments both end in the usage text, and so does another spelling of a
  // mode such as --Stdio. The first case has no argument at all, hence the guard on args[0] below.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--version", "x"}, {"--stdio", "a", "b"}, {"--pty-daemon"}, {"--help"}, {"--Stdio"}}) {
    const Ran usage = run_server(args);
    EXPECT_EQ(usage.status, 1) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err, kUsage);
  }
  const Ran cli = run_server({"--cli"});
  EXPECT_EQ(cli.status, 0);
  EXPECT_TRUE(cli.out.starts_with("usage: ")) << cli.out;
  EXPECT_TRUE(cli.out.ends_with(" --cli list | <tool> [arguments as JSON, or - to read them from stdin] | help\n")) << cli.out;
}

TEST(ServerModes, TheHookRelayAnswersEvenWithoutAHub) {
  // The words after the agent's name do not hinder the relay, and without a hub it answers with an
  // empty object and success.
  const Ran hook = run_server({"--agent-hook", "claude", "extra", "args"}, R"({"hook_event_name":"Stop"})");
  EXPECT_EQ(hook.status, 0);
  EXPECT_EQ(hook.out, "{}\n");
  // With no hub to ask, the gate denies the call. Its status is still 0, because the decision is
  // carried by the JSON and not by the exit code.
  const Ran gate = run_server({"--agent-gate"}, R"({"tool_name":"Bash"})");
  EXPECT_EQ(gate.status, 0);
  EXPECT_EQ(gate.out,
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"Tarn's approval check is unavailable, so this call did not run."}})"
            "\n");
}

TEST(ServerModes, AnInputClosedBeforeAnyFrameEndsWithoutAnAnswer) {
  const std::string journal = (test_support::make_temp_dir("modes") / "journal").string();
  test_support::ScopedEnv folder("TARN_SERVER_STATE_DIR", journal.c_str());
  const Ran closed = run_server({"--stdio"});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(closed.err, "invalid remote frame\n");
  // The length is given because the text begins with zero bytes. The first four bytes announce 16
  // and seven follow, the literal's own closing zero among them, so the input ends inside a frame.
  // That is a stream error, unlike the empty input above.
  const Ran cut = run_server({"--stdio"}, std::string("\0\0\0\x10{\"chan", 11));
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, "");
  EXPECT_TRUE(cut.err.starts_with("remote stream: ")) << cut.err;
}

}  // namespace
