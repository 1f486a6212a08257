/*
 * Checks the ssh helpers in widening circles: pure functions on tables of cases, the runner on
 * local shell scripts, then probe with the real client against a closed port and a private server.
 * Expected messages are written out in full, so a change of wording in the code must be made here
 * too. Several tests alter process-wide state, namely environment variables and the child edit,
 * through scoped helpers or an explicit restore. Tests that end a command early have it write its
 * pid to a file first, so its disappearance can be checked afterwards.
 */
#include "remote/ssh.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "remote/local_sshd_test_support.hpp"
#include "remote/server_connection.hpp"
#include "support/loopback_ports.hpp"
#include "support/temp_env.hpp"

namespace tarn::remote::ssh {
namespace {

using namespace std::chrono_literals;
namespace process = tarn_core::process;

// Built without base_command, so the runner tests need no ssh client and carry none of its
// options.
Command sh(std::string script) {
  Command command;
  command.program = "sh";
  command.args = {"-c", std::move(script)};
  return command;
}

// Derived from the same constant as the code, so comparisons with it pin the order and the "-o"
// pairing, not the option values.
std::vector<std::string> fixed_args() {
  std::vector<std::string> args;
  for (auto option : kFixedOptions) {
    args.emplace_back("-o");
    args.emplace_back(option);
  }
  return args;
}

// The 253 and 254 character names sit on either side of the length limit. "-oProxyCommand=x"
// stands for input that ssh would take as an option if it got through.
TEST(SshAlias, OnlyPlainAliasesAreAccepted) {
  const struct {
    std::string alias;
    bool valid;
  } cases[] = {
      {"a", true},           {"box-1.lan_2", true},      {"9host", true},         {std::string(253, 'h'), true},
      {std::string(254, 'h'), false}, {"", false},       {"-oProxyCommand=x", false}, {".hidden", false},
      {"user@host", false},  {"host:22", false},         {"my host", false},      {"a/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alias_valid(c.alias), c.valid) << c.alias;
    // The same table goes through base_command, which shows that an invalid alias never yields a
    // command.
    auto command = base_command(c.alias);
    EXPECT_EQ(command.has_value(), c.valid) << c.alias;
    if (!c.valid) {
      EXPECT_EQ(command.error(), kAliasMessage);
    }
  }
}

TEST(SshQuote, EveryValueIsSingleQuoted) {
  EXPECT_EQ(single_quote("a'b"), "'a'\"'\"'b'");
  EXPECT_EQ(single_quote(""), "''");
  EXPECT_EQ(single_quote("plain"), "'plain'");
  // Expansions, backquotes and double quotes pass through unchanged, since a shell gives them no
  // meaning inside single quotes.
  EXPECT_EQ(single_quote("$(rm -rf ~) `x` \"y\""), "'$(rm -rf ~) `x` \"y\"'");
}

TEST(SshCommand, FixedOptionsThenEachUsesTail) {
  auto base = base_command("devbox");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->program, "ssh");
  EXPECT_EQ(base->args, fixed_args());
  // Stdin is unset at this stage; the runners fill it in later.
  EXPECT_FALSE(base->stdin_bytes);

  auto server = server_connection::server_ssh_command("devbox", "exec 'x' --stdio 'id'");
  ASSERT_TRUE(server);
  auto expected = fixed_args();
  // The tail must follow the fixed options, and the remote command stays one argument after the
  // alias, quotes included.
  expected.insert(expected.end(), {"-T", "-o", "ClearAllForwardings=yes", "--", "devbox", "exec 'x' --stdio 'id'"});
  EXPECT_EQ(server->args, expected);
  EXPECT_EQ(server_connection::server_ssh_command("-x", "true").error(), kAliasMessage);
}

// Covers each path a variable can take: HOME is copied, LANG is replaced by the edit, TMPDIR is
// copied and then removed, and TARN_HOOK_SOCKET is set by the edit but stopped by the filter.
TEST(SshCommand, ChildSeesOnlyThePassedVariablesWithTheProcessEdit) {
  test_support::ScopedEnv home("HOME", "/home/tester");
  test_support::ScopedEnv lang("LANG", "C.UTF-8");
  test_support::ScopedEnv tmpdir("TMPDIR", "/tmp/x");
  test_support::ScopedEnv secret("TARN_TEST_SECRET", "leak");
  test_support::ScopedEnv display("DISPLAY", ":9");
  const process::EnvEdit saved = process::child_env_edit();
  process::set_child_env_edit({.set = {{"LANG", "en_GB.UTF-8"}, {"TARN_HOOK_SOCKET", "/run/x"}}, .unset = {"TMPDIR", "DISPLAY"}});
  auto command = base_command("devbox");
  // base_command has already read the edit, so it can be put back here. Doing so before the
  // assertion keeps a failure from leaking the edit into later tests.
  process::set_child_env_edit(saved);
  ASSERT_TRUE(command);

  // Run the same description with `env` in place of ssh to read what a child gets.
  command->program = "env";
  // The ssh options must go, because `env` would try to parse them as its own. The environment
  // settings of the command stay as base_command left them.
  command->args.clear();
  auto out = process::run(*command);
  ASSERT_TRUE(out) << out.error().message;
  const std::string& env = out->stdout_bytes;
  EXPECT_NE(env.find("HOME=/home/tester\n"), std::string::npos) << env;
  EXPECT_NE(env.find("LANG=en_GB.UTF-8\n"), std::string::npos) << env;
  EXPECT_NE(env.find("SSH_ASKPASS_REQUIRE=never\n"), std::string::npos) << env;
  EXPECT_NE(env.find("PATH="), std::string::npos) << env;
  for (const char* absent : {"TMPDIR=", "TARN_TEST_SECRET=", "TARN_HOOK_SOCKET=", "DISPLAY="}) {
    EXPECT_EQ(env.find(absent), std::string::npos) << absent << " in " << env;
  }
}

// The second case has "Permission denied" first in the text yet expects the host key sentence, so
// the order of the rules decides, not the position in the output. The lower-case "permission
// denied" matches no rule and is quoted as an ordinary line. In the fourth case blank lines are
// skipped and the carriage return is cut, while the spaces around the text stay.
TEST(SshFailure, FirstMatchingRuleWins) {
  const struct {
    std::string error_output;
    std::string message;
  } cases[] = {
      {"@@@\nWARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!\nHost key verification failed.\n",
       "The SSH host key changed. Verify its fingerprint outside Tarn before reconnecting"},
      {"Permission denied (publickey).\nHost key verification failed.\n",
       "The SSH host key isn't trusted. Verify its fingerprint and connect once in your terminal before testing here"},
      {"user@h: Permission denied (publickey).\r\n",
       "SSH authentication failed. Check that the host has your public key and your SSH key or agent is ready"},
      {"\n  \r\n  ssh: Could not resolve hostname x  \r\nmore\n", "SSH connection check failed:   ssh: Could not resolve hostname x  "},
      {"permission denied\n", "SSH connection check failed: permission denied"},
      {std::string(400, 'e'), "SSH connection check failed: " + std::string(300, 'e')},
      {"", "SSH connection check failed (exit status: 255)"},
      {" \n\t\r\n", "SSH connection check failed (exit status: 255)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_ssh_failure(c.error_output, "exit status: 255"), c.message) << c.error_output;
  }
}

TEST(SshStatus, ExitCodesAndSignalsAreNamed) {
  // A raw wait status on Linux holds the exit code in its second byte, so 255 << 8 means exit 255.
  // The low seven bits hold a signal, and 0x80 marks a core dump.
  EXPECT_EQ(status_text(255 << 8), "exit status: 255");
  EXPECT_EQ(status_text(0), "exit status: 0");
  EXPECT_EQ(status_text(SIGKILL), "signal: 9 (SIGKILL)");
  EXPECT_EQ(status_text(SIGABRT | 0x80), "signal: 6 (SIGABRT) (core dumped)");
  // The shell signals itself, which checks the decoding against a status from the kernel as well
  // as the hand-made ones.
  auto killed = process::run(sh("kill -TERM $$"));
  ASSERT_TRUE(killed);
  EXPECT_EQ(status_text(killed->wait_status), "signal: 15 (SIGTERM)");
}

TEST(SshRunner, OutputCapsAreExactAndNonZeroExitIsNoFailure) {
  // Both streams are filled to the last permitted byte, 16,777,216 and 16,384, and the run must
  // still succeed and report exit 4.
  auto at_cap = run_workspace_command(sh("head -c 16777216 /dev/zero; head -c 16384 /dev/zero >&2; exit 4"), "", 60s);
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_EQ(at_cap->stdout_bytes.size(), kStdoutCap);
  EXPECT_EQ(at_cap->stderr_bytes.size(), kStderrCap);
  EXPECT_EQ(status_text(at_cap->status), "exit status: 4");

  // One byte more on either stream turns the run into a failure, even though the script itself
  // exits normally.
  for (const char* script : {"head -c 16777217 /dev/zero", "head -c 16385 /dev/zero >&2"}) {
    auto over = run_workspace_command(sh(script), "", 60s);
    ASSERT_FALSE(over) << script;
    EXPECT_EQ(over.error(), "The remote workspace response exceeded its size limit.");
  }
}

// A flood on either stream ends the run as soon as it passes the stream's
// cap, long before the limit, and takes the command with it.
TEST(SshRunner, FloodPastACapEndsAtOnce) {
  const auto dir = test_support::make_temp_dir("ssh-flood");
  for (const char* flood : {"exec yes", "exec yes >&2"}) {
    const auto pid_file = dir / "pid";
    // `exec` replaces the shell and keeps its pid, so the number written to the file is that of
    // the flooding process.
    auto flooded = run_workspace_command(sh("echo $$ > '" + pid_file.string() + "'; " + flood), "", 20s);
    ASSERT_FALSE(flooded) << flood;
    // A run stopped by the 20 s limit would give the timeout sentence instead, so this text proves
    // that the cap ended it.
    EXPECT_EQ(flooded.error(), "The remote workspace response exceeded its size limit.") << flood;
    const pid_t pid = std::stoi(test_support::read_file(pid_file));
    // Signal 0 delivers nothing and only tests whether the pid exists. A killed but unreaped child
    // would still be found, so -1 shows that it was reaped too.
    EXPECT_EQ(::kill(pid, 0), -1) << flood;
  }
}

// The error carries both a code and a message ending in the same words. The sentence must show
// them once, which holds because the text is taken from the code.
TEST(SshRunner, UnreadableOutputIsNamed) {
  const process::Error failed{process::ErrorKind::Io, std::error_code(EIO, std::system_category()),
                              std::string(process::kOutputReadFailed) + ": Input/output error"};
  EXPECT_EQ(runner_failure(failed), "Could not read remote workspace output: Input/output error");
}

TEST(SshRunner, LargeInputArrivesWhileOutputFlows) {
  // At 4,194,304 bytes the input far exceeds a pipe's buffer but stays under the stdout cap. `cat`
  // writes while it reads, so a runner that sent everything before reading would deadlock with it.
  // The repeating alphabet makes most lost or reordered pieces visible.
  std::string input(4u << 20, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  auto out = run_workspace_command(sh("cat"), input, 60s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_bytes, input);
}

TEST(SshRunner, TimeLimitEndsTheCommandAndStartFailuresAreNamed) {
  const auto pid_file = test_support::make_temp_dir("ssh-runner") / "pid";
  // `exec` makes the recorded pid that of `sleep`, so the check below looks at the process that
  // was actually running when time ran out.
  auto timed_out = run_workspace_command(sh("echo $$ > '" + pid_file.string() + "'; exec sleep 60"), "", 300ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "The remote workspace command timed out.");
  const pid_t pid = std::stoi(test_support::read_file(pid_file));
  EXPECT_EQ(::kill(pid, 0), -1);
  // ESRCH means that no such process exists, whereas EPERM would mean one that can't be signalled.
  EXPECT_EQ(errno, ESRCH);

  Command missing;
  missing.program = "tarn-no-such-program";
  auto not_started = run_workspace_command(missing, "", 5s);
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(), "Could not start the remote workspace command: No such file or directory");
}

TEST(SshProbe, MissingClientIsNamed) {
  // With an empty directory as the whole PATH no ssh can be found, even where a client is
  // installed.
  test_support::ScopedEnv path("PATH", test_support::make_temp_dir("empty-path").c_str());
  auto probed = probe("devbox");
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), "OpenSSH client was not found. Install OpenSSH and make ssh available on PATH");
}

// The real client against a loopback port held with no server, configured
// only by a temporary HOME (the client reads the passwd home, so a stand-in on
// PATH points it at the temporary config).
TEST(SshProbe, RealClientReportsAnUnreachableHost) {
  TARN_NEED_PROGRAMS("ssh");
  const auto home = test_support::make_temp_dir("ssh-home");
  const auto bin = home / "bin";
  const test_support::HeldPort refusing(false);
  ASSERT_TRUE(refusing.port());
  const int port = refusing.port();
  test_support::write_file(home / ".ssh" / "config", "Host unreachable\n  HostName 127.0.0.1\n  Port " +
                                                         std::to_string(port) + "\n  UserKnownHostsFile " +
                                                         (home / ".ssh" / "known_hosts").string() + "\n");
  const std::string real_ssh = process::find_on_path("ssh")->string();
  // $HOME is expanded when the script runs, which works because HOME is among the passed
  // variables. "$@" hands on each argument unsplit.
  test_support::write_file(bin / "ssh", "#!/bin/sh\nexec " + real_ssh + " -F \"$HOME/.ssh/config\" \"$@\"\n");
  std::filesystem::permissions(bin / "ssh", std::filesystem::perms::owner_all);
  test_support::ScopedEnv home_env("HOME", home.c_str());
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  test_support::ScopedEnv path_env("PATH", path.c_str());

  auto probed = probe("unreachable");
  ASSERT_FALSE(probed);
  // The client's line matches none of the known causes, so it is quoted whole after the general
  // prefix.
  EXPECT_EQ(probed.error(), "SSH connection check failed: ssh: connect to host 127.0.0.1 port " + std::to_string(port) +
                                ": Connection refused");
}

// A real server on loopback: a trusted key logs in and carries bytes both
// ways; a changed or unknown host key and a refused user key each get their
// own sentence.
TEST(SshProbe, RealServerOutcomes) {
  TARN_NEED_PRIVATE_SSHD(false);
  auto sshd = test_sshd::LocalSshd::start();
  ASSERT_TRUE(sshd) << "the private sshd did not start";
  const std::string other_host = test_sshd::make_key(sshd->home() / "other_host");
  const auto stranger = sshd->home() / ".ssh" / "stranger";
  ASSERT_FALSE(test_sshd::make_key(stranger).empty());
  const std::string port = std::to_string(sshd->port());
  // Each alias after "trusted" changes one thing: "changed" lists another key for the same
  // address, "unknown" lists no host key, and "stranger" offers a user key made only for this
  // test.
  sshd->add_alias("trusted", sshd->known_line() + "\n", sshd->user_key());
  sshd->add_alias("changed", "[127.0.0.1]:" + port + " " + other_host, sshd->user_key());
  sshd->add_alias("unknown", "", sshd->user_key());
  sshd->add_alias("stranger", sshd->known_line() + "\n", stranger);
  test_support::ScopedEnv home("HOME", sshd->home().c_str());
  test_support::ScopedEnv path("PATH", sshd->client_path().c_str());
  // SSH_AUTH_SOCK is a passed variable, so a running agent would reach the client and could offer
  // keys these cases don't mean to test.
  test_support::ScopedEnv agent("SSH_AUTH_SOCK", nullptr);

  auto probed = probe("trusted");
  EXPECT_TRUE(probed) << probed.error();
  // `cat` returns stdin on stdout and the echo writes to stderr, so one run shows that input
  // arrives and that the two outputs stay separate over a real connection.
  auto command = server_connection::server_ssh_command("trusted", "cat; echo done >&2");
  ASSERT_TRUE(command);
  auto echoed = run_workspace_command(*command, "hello over ssh\n", 30s);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->stdout_bytes, "hello over ssh\n");
  EXPECT_EQ(echoed->stderr_bytes, "done\n");
  EXPECT_EQ(echoed->status, 0);

  const struct {
    const char* alias;
    const char* message;
  } refused[] = {
      {"changed", "The SSH host key changed. Verify its fingerprint outside Tarn before reconnecting"},
      {"unknown", "The SSH host key isn't trusted. Verify its fingerprint and connect once in your terminal before testing here"},
      {"stranger", "SSH authentication failed. Check that the host has your public key and your SSH key or agent is ready"},
  };
  // These sentences come from what the installed client really prints, so this also checks the
  // phrases that describe_ssh_failure searches for.
  for (const auto& c : refused) {
    auto failed = probe(c.alias);
    ASSERT_FALSE(failed) << c.alias;
    EXPECT_EQ(failed.error(), c.message) << c.alias;
  }
  // Host keys are never learnt on the way.
  EXPECT_EQ(test_support::read_file(sshd->home() / ".ssh" / "known_hosts_unknown"), "");
}

}  // namespace
}  // namespace tarn::remote::ssh
