#include "core/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "core/descriptors.hpp"
#include "support/proc_files.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn_core::process {
namespace {

using namespace std::chrono_literals;

Command sh(std::string script) {
  Command command;
  command.program = "sh";
  command.args = {"-c", std::move(script)};
  return command;
}

TEST(Process, ArgvIsPassedUnchangedWithoutAShell) {
  Command command;
  command.program = "printf";
  command.args = {"%s|", "a b", "$HOME", "; echo no", "*"};
  auto out = run(command);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->success());
  EXPECT_EQ(out->stdout_bytes, "a b|$HOME|; echo no|*|");
}

TEST(Process, CapturesBothStreamsExitCodeAndSignal) {
  auto out = run(sh("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "out\n");
  EXPECT_EQ(out->stderr_bytes, "err\n");
  EXPECT_FALSE(out->success());
  EXPECT_EQ(out->exit_code(), 3);

  auto killed = run(sh("kill -9 $$"));
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->success());
  EXPECT_EQ(killed->term_signal(), SIGKILL);
  EXPECT_EQ(killed->exit_code(), std::nullopt);
}

TEST(Process, WorkingFolderAndEnvironment) {
  const auto dir = test_support::make_temp_dir("proc");
  test_support::ScopedEnv inherited("TARN_PROC_INHERITED", "yes");
  test_support::ScopedEnv dropped("TARN_PROC_DROPPED", "still here");
  Command command = sh("pwd; echo \"$TARN_PROC_INHERITED/$TARN_PROC_SET/${TARN_PROC_DROPPED-unset}\"");
  command.cwd = dir;
  command.env.set = {{"TARN_PROC_SET", "set"}};
  command.env.unset = {"TARN_PROC_DROPPED"};
  auto out = run(command);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, std::filesystem::canonical(dir).string() + "\nyes/set/unset\n");

  Command bare = sh("echo \"${TARN_PROC_INHERITED-none}\"");
  bare.inherit_env = false;
  auto clean = run(bare);
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->stdout_bytes, "none\n");
}

TEST(Process, StdinBytesLargeOutputAndUnreadInput) {
  // More than a pipe holds in both directions: the runner must write and read at once.
  const std::string input(3 << 20, 'x');
  Command cat;
  cat.program = "cat";
  cat.stdin_bytes = input;
  auto out = run(cat);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes.size(), input.size());

  // A program that exits without reading its input still completes.
  Command ignore = sh("exit 0");
  ignore.stdin_bytes = input;
  auto done = run(ignore);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->success());
}

TEST(Process, StdinFileGoesInPiecesAndAMissingOneFailsBeforeAnythingStarts) {
  const auto file = test_support::make_temp_dir("proc-input") / "input";
  std::string bytes;
  for (int i = 0; bytes.size() < (5u << 20) + 7; ++i) bytes += std::to_string(i) + "\n";
  test_support::write_file(file, bytes);
  Command cat;
  cat.program = "cat";
  cat.stdin_file = file;
  auto out = run(cat);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->stdout_bytes == bytes) << out->stdout_bytes.size() << " of " << bytes.size() << " bytes";

  cat.stdin_file = file.parent_path() / "absent";
  auto missing = run(cat);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
  EXPECT_EQ(missing.error().message, "could not read the input: No such file or directory");
}

// The stall limit counts from the last byte moved either way: a long run
// that keeps taking its input or giving output goes on; a quiet one ends.
TEST(Process, StallLimitEndsOnlyARunThatStopsMoving) {
  const auto file = test_support::make_temp_dir("proc-stall") / "input";
  test_support::write_file(file, std::string(1u << 20, 'x'));
  // 64 KiB every 50 ms: the whole megabyte takes longer than the limit.
  Command slow_reader = sh("while [ \"$(head -c 65536 | wc -c)\" -gt 0 ]; do sleep 0.05; done");
  slow_reader.stdin_file = file;
  slow_reader.stall_limit = 400ms;
  auto read = run(slow_reader);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->success());

  Command ticking = sh("for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.1; done");
  ticking.stall_limit = 400ms;
  auto ticked = run(ticking);
  ASSERT_TRUE(ticked) << ticked.error().message;
  EXPECT_EQ(ticked->stdout_bytes, "1\n2\n3\n4\n5\n6\n7\n8\n");

  Command quiet = sh("echo started; sleep 30");
  quiet.stall_limit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto ended = run(quiet);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, ErrorKind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(Process, OutputCapDropsTheRestAndSaysSo) {
  Command command = sh("head -c 100000 /dev/zero");
  command.output_cap = 1000;
  auto out = run(command);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->success());
  EXPECT_EQ(out->stdout_bytes.size(), 1000u);
  EXPECT_TRUE(out->stdout_truncated);
  EXPECT_FALSE(out->stderr_truncated);
}

// A run held to its caps ends once a stream passes its own, however long
// its time limit, and keeps no more than the cap of the other.
TEST(Process, StreamPastItsCapEndsARunHeldToItsCaps) {
  Command command = sh("head -c 5000 /dev/zero; exec yes >&2");
  command.output_cap = 100000;
  command.stderr_cap = 1000;
  command.fail_past_cap = true;
  command.time_limit = 20s;
  const auto started = std::chrono::steady_clock::now();
  auto out = run(command);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ErrorKind::Io);
  EXPECT_EQ(out.error().code, std::errc::file_too_large);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST(Process, TimeLimitKillsTheWholeProcessGroup) {
  const auto dir = test_support::make_temp_dir("proc");
  const auto marker = dir / "grandchild-survived";
  // The grandchild would write the marker after the limit unless the group dies.
  Command command = sh("(sleep 1; touch '" + marker.string() + "') & sleep 30");
  command.time_limit = 200ms;
  const auto started = std::chrono::steady_clock::now();
  auto out = run(command);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ErrorKind::TimedOut);
  EXPECT_LT(took, 5s);
  // Past the grandchild's second: that nothing is written is the point.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, TimeLimitEndsAProgramThatIgnoresSigtermAfterItsGrace) {
  const auto dir = test_support::make_temp_dir("proc-term");
  const auto asked = dir / "asked-to-end";
  // Polite programs end on SIGTERM (the existing time-limit test); this one
  // notes it and carries on, so only the SIGKILL after the grace ends it.
  Command command = sh("trap 'touch \"" + asked.string() + "\"' TERM; while :; do sleep 0.05; done");
  command.time_limit = 200ms;
  command.term_grace = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto out = run(command);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ErrorKind::TimedOut);
  EXPECT_TRUE(std::filesystem::exists(asked));
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 5s);
}

// Its streams closed, a child that goes on running is waited for: its own
// status once it ends, or the end of its time limit.
TEST(Process, AChildThatClosesItsStreamsIsWaitedForWithinItsLimit) {
  // It ends with 3 only once told to, after its streams closed: that status
  // shows the run waited for its end.
  const auto dir = test_support::make_temp_dir("proc-closed");
  const auto closed = dir / "streams-closed";
  const auto told = dir / "end-now";
  Command ends = sh("exec >&- 2>&-; touch '" + closed.string() + "'; while [ ! -e '" + told.string() +
                    "' ]; do sleep 0.01; done; exit 3");
  ends.time_limit = 20s;
  std::optional<std::expected<Output, Error>> out;
  std::thread running([&] { out = run(ends); });
  const bool streams_closed = test_support::wait_for([&] { return std::filesystem::exists(closed); });
  std::fclose(std::fopen(told.c_str(), "w"));
  running.join();
  ASSERT_TRUE(streams_closed);
  ASSERT_TRUE(*out) << (*out).error().message;
  EXPECT_EQ((*out)->exit_code(), 3);

  // One that hangs there still ends at its time limit.
  Command hangs = sh("exec >&- 2>&-; sleep 30");
  hangs.time_limit = 200ms;
  const auto started = std::chrono::steady_clock::now();
  auto late = run(hangs);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ErrorKind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A hung run and a quick one at the end: whether the quick one finished, the
// hung one and its grandchild were ended after the grace, and a later run
// did not start.
bool end_of_runs_holds() {
  const auto dir = test_support::make_temp_dir("proc-end");
  const auto marker = dir / "grandchild-survived";
  std::optional<std::expected<Output, Error>> quick;
  std::optional<std::expected<Output, Error>> hung;
  const auto quick_started = dir / "quick-started";
  const auto hung_started = dir / "hung-started";
  std::thread quick_run([&] { quick = run(sh("touch '" + quick_started.string() + "'; sleep 0.3; echo done")); });
  // No time limit of its own, and a grandchild that would outlive a kill of the child alone.
  std::thread hung_run([&] {
    hung = run(sh("touch '" + hung_started.string() + "'; (sleep 2; touch '" + marker.string() + "') & sleep 60"));
  });
  const bool both_started = test_support::wait_for(
      [&] { return std::filesystem::exists(quick_started) && std::filesystem::exists(hung_started); });
  const auto started = std::chrono::steady_clock::now();
  end_running_programs(1s);
  const auto took = std::chrono::steady_clock::now() - started;
  quick_run.join();
  hung_run.join();
  const auto later = run(sh("true"));
  // Past the grandchild's two seconds: that nothing is written is the point.
  std::this_thread::sleep_for(2500ms);
  const std::string ended = "the program was ended because Tarn is closing";
  return both_started && *quick && (*quick)->stdout_bytes == "done\n" && !*hung && hung->error().message == ended && took >= 900ms &&
         took < 5s && !later && later.error().message == ended && !std::filesystem::exists(marker);
}

// In a process of its own: once closing, no later run starts in it.
TEST(ProcessDeathTest, AtTheEndRunsGetTheirGraceThenTheirGroupsAreKilledAndNoneStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(end_of_runs_holds() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(Process, StartFailures) {
  Command missing;
  missing.program = "tarn-no-such-program-xyz";
  auto out = run(missing);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ErrorKind::NotFound);

  Command bad_dir = sh("true");
  bad_dir.cwd = "/nonexistent/tarn/dir";
  auto dir_out = run(bad_dir);
  ASSERT_FALSE(dir_out);
  EXPECT_EQ(dir_out.error().kind, ErrorKind::Io);
  EXPECT_EQ(dir_out.error().message, "directory does not exist: /nonexistent/tarn/dir");
}

// With the descriptor table full but for a few, a run fails at once, in plain
// words, whichever of its pipes it could not make.
TEST(Process, WithoutDescriptorsARunSaysTarnHasRunOutOfThem) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<int> filler;
  for (int fd; (fd = ::fcntl(null, F_DUPFD_CLOEXEC, 0)) >= 0;) filler.push_back(fd);
  std::vector<std::string> seen;
  for (const std::size_t free : {0, 1, 3, 5}) {
    for (std::size_t i = 0; i < free; ++i) ::close(filler[i]);
    auto out = run(sh("true"));
    seen.push_back(out ? std::string("ran") : out.error().message);
    for (std::size_t i = 0; i < free; ++i) filler[i] = ::fcntl(null, F_DUPFD_CLOEXEC, 0);
  }
  for (int fd : filler) ::close(fd);
  ::close(null);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  for (const std::string& message : seen) {
    EXPECT_EQ(message, "could not create a pipe: Tarn has run out of file descriptors");
  }
}

// Tarn raises its own soft limit; a program it starts, through either way of
// starting one, gets the limit the session gave: past 1,024, select() breaks.
TEST(Process, AChildStartsWithTheSoftLimitTheSessionGaveNotTheRaisedOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_GT(before.rlim_cur, 200u);
  const test_support::ScopedEnv given(descriptors::kChildrenLimitVariable, "200");
  const std::string expected = "200 " + std::to_string(before.rlim_max) + " unset\n";
  const std::string script = "echo $(ulimit -Sn) $(ulimit -Hn) ${TARN_CHILDREN_NOFILE-unset}";

  auto ran = run(sh(script));
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->stdout_bytes, expected);

  auto child = spawn(sh(script), SpawnOptions{.out = Stdio::Pipe});
  ASSERT_TRUE(child) << child.error().message;
  const int out = child->take_stdout();
  std::string read;
  char buffer[256];
  for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<std::size_t>(n));
  ::close(out);
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(read, expected);

  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);
}

TEST(Process, ProcessWideEditAppliesAfterTheCommandsOwn) {
  set_child_env_edit(EnvEdit{{{"TARN_PROC_WIDE", "wide"}}, {}});
  Command command = sh("echo $TARN_PROC_WIDE");
  command.env.set = {{"TARN_PROC_WIDE", "own"}};
  auto out = run(command);
  set_child_env_edit({});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "wide\n");
}

TEST(Process, WhatThisProcessSetForItselfReachesNoChild) {
  ::unsetenv("TARN_OWN_ONLY");
  ::setenv("TARN_OWN_FROM_OUTSIDE", "outside", 1);
  set_own_variable("TARN_OWN_ONLY", "1");
  set_own_variable("TARN_OWN_FROM_OUTSIDE", "ours");
  EXPECT_STREQ(std::getenv("TARN_OWN_ONLY"), "1");
  auto out = run(sh("echo ${TARN_OWN_ONLY-unset} ${TARN_OWN_FROM_OUTSIDE-unset}"));
  ::unsetenv("TARN_OWN_FROM_OUTSIDE");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "unset outside\n");
  // Edits made by hand from the process-wide one, as the terminal daemon's, drop it too.
  std::vector<std::pair<std::string, std::string>> env{{"TARN_OWN_ONLY", "1"}, {"KEPT", "yes"}};
  apply_env_edit(env, child_env_edit());
  EXPECT_EQ(env, (std::vector<std::pair<std::string, std::string>>{{"KEPT", "yes"}}));
  ::unsetenv("TARN_OWN_ONLY");
}

TEST(Process, TryWaitSeesARunningChildThenItsEndAndWaitKeepsTheStatus) {
  auto child = spawn(sh("sleep 30"), SpawnOptions{});
  ASSERT_TRUE(child) << child.error().message;
  auto running = child->try_wait();
  ASSERT_TRUE(running) << running.error().message;
  EXPECT_FALSE(running->has_value());
  child->kill(SIGKILL);
  std::optional<int> status;
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!status && std::chrono::steady_clock::now() < limit) {
    auto checked = child->try_wait();
    ASSERT_TRUE(checked) << checked.error().message;
    status = *checked;
    if (!status) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status));
  auto waited = child->wait();
  ASSERT_TRUE(waited) << waited.error().message;
  EXPECT_EQ(*waited, *status);
}

TEST(Process, ExtraDescriptorsReachTheChildEvenWhenTheyCross) {
  // Two pipes handed over swapped: the first's write end becomes the
  // child's 4 and the second's its 3, whatever numbers they have here.
  int first[2], second[2];
  ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
  SpawnOptions options;
  options.extra_fds = {{first[1], 4}, {second[1], 3}};
  auto child = spawn(sh("printf four >&4; printf three >&3"), options);
  ::close(first[1]);
  ::close(second[1]);
  ASSERT_TRUE(child) << child.error().message;
  ASSERT_TRUE(child->wait());
  auto drain = [](int fd) {
    std::string text;
    char buffer[64];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return text;
  };
  EXPECT_EQ(drain(first[0]), "four");
  EXPECT_EQ(drain(second[0]), "three");
}

TEST(Process, AChildHoldsOnlyItsStreamsAndTheDescriptorsItIsGiven) {
  // Left open across exec here, as a library's socket or a careless open would be.
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  int given[2];
  ASSERT_EQ(::pipe2(given, O_CLOEXEC), 0);

  auto listed = run(sh("ls /proc/$$/fd"));
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->stdout_bytes, "0\n1\n2\n") << "a program of run";

  for (const Stdio stream : {Stdio::Null, Stdio::Pipe, Stdio::Inherit}) {
    SpawnOptions options{.in = Stdio::Pipe, .out = stream, .err = stream};
    options.extra_fds = {{given[1], 5}};
    auto child = spawn(sh("read line"), options);
    ASSERT_TRUE(child) << child.error().message;
    // What it holds once it runs: while the program starts, its loader holds
    // the libraries it maps for a moment, whereas a descriptor it was left
    // stays for good.
    std::vector<int> held;
    EXPECT_TRUE(test_support::wait_for([&] {
      held = test_support::open_descriptors(child->pid());
      return held == std::vector<int>{0, 1, 2, 5};
    }, 10s)) << ::testing::PrintToString(held);
    ::close(child->take_stdin());
    ASSERT_TRUE(child->wait());
  }
  for (const int fd : {leaked[0], leaked[1], socket, given[0], given[1]}) ::close(fd);
}

TEST(Process, APipedStdinCarriesWhatIsWrittenUntilItIsClosed) {
  auto child = spawn(sh("cat"), {.in = Stdio::Pipe, .out = Stdio::Pipe});
  ASSERT_TRUE(child) << child.error().message;
  const int in = child->take_stdin();
  ASSERT_GE(in, 0);
  ASSERT_EQ(::write(in, "line\n", 5), 5);
  ::close(in);
  const int out = child->take_stdout();
  std::string text;
  char buffer[64];
  for (ssize_t got; (got = ::read(out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  ::close(out);
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(text, "line\n");
  EXPECT_EQ(child->take_stdin(), -1);
}

using test_support::process_alive;

TEST(Process, KillTreeEndsADescendantThatLeftForASessionOfItsOwn) {
  // The grandchild sits in its own session and group, as an agent's shell
  // commands do, so ending the child's group alone would leave it running.
  auto child = spawn(sh("setsid sleep 300 & echo $!; wait"), {.out = Stdio::Pipe});
  ASSERT_TRUE(child) << child.error().message;
  const int out = child->take_stdout();
  std::string line;
  char c = 0;
  while (::read(out, &c, 1) == 1 && c != '\n') line += c;
  ::close(out);
  const pid_t grandchild = static_cast<pid_t>(std::atoi(line.c_str()));
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(test_support::wait_for([&] { return ::getsid(grandchild) == grandchild; }));
  child->kill_tree();
  ASSERT_TRUE(child->wait());
  EXPECT_TRUE(test_support::wait_for([&] { return !process_alive(grandchild); }));
}

// The bytes `fd` gives until its end.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[64];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  ::close(fd);
  return text;
}

TEST(Process, AChildThatDiesWithItsParentOutlivesTheThreadThatStartedItButNotTheProcess) {
  // Started from a thread that ends at once, as a turn's thread may: it still answers after.
  std::optional<Child> started;
  std::thread([&] {
    auto child = spawn(sh("read line && echo \"$line\""),
                       {.in = Stdio::Pipe, .out = Stdio::Pipe, .die_with_parent = true});
    if (child) started = std::move(*child);
  }).join();
  ASSERT_TRUE(started);
  const int in = started->take_stdin();
  ASSERT_EQ(::write(in, "still here\n", 11), 11);
  ::close(in);
  EXPECT_EQ(read_to_end(started->take_stdout()), "still here\n");
  ASSERT_TRUE(started->wait());

  // A copy of this process starts one and is then killed outright, as kill -9 ends Tarn.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    auto child = spawn(sh("exec sleep 300"), {.die_with_parent = true});
    const pid_t pid = child ? child->pid() : -1;
    (void)!::write(report[1], &pid, sizeof pid);
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t sleeper = -1;
  const bool reported = ::read(report[0], &sleeper, sizeof sleeper) == sizeof sleeper;
  ::close(report[0]);
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  ASSERT_TRUE(reported && sleeper > 0) << "the copy started nothing";
  EXPECT_TRUE(test_support::wait_for([&] { return !process_alive(sleeper); }, 10s))
      << "the child outlived the process that started it";
  if (process_alive(sleeper)) ::kill(sleeper, SIGKILL);
}

// The ids a program started under `script` prints, one a line, until its output ends.
std::vector<pid_t> printed_pids(int fd) {
  std::vector<pid_t> pids;
  std::string text = read_to_end(fd);
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    pids.push_back(static_cast<pid_t>(std::atoi(text.substr(at, end - at).c_str())));
  }
  return pids;
}

// A program that starts a child and a daemon (a double fork into a session of
// its own, as a server that daemonizes does), prints their ids after its own
// and runs on.
constexpr std::string_view kTreeScript =
    "echo $$; sleep 300 >/dev/null 2>&1 & echo $!; "
    "setsid sh -c 'sleep 300 >/dev/null 2>&1 & echo $!' </dev/null; exec sleep 300 >/dev/null";

TEST(Process, WhatAChildThatDiesWithItsParentStartedEndsWithTheParentHoweverItEnds) {
  struct Case {
    const char* name;
    int signal;  // sent to the parent; 0: it exits by itself
  };
  for (const Case& c : {Case{"killed outright", SIGKILL}, Case{"exits", 0}}) {
    SCOPED_TRACE(c.name);
    // A copy of this process plays Tarn: it starts the program, hands over the ids it printed, then ends.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      ::close(report[0]);
      auto child = spawn(sh(std::string(kTreeScript)), {.out = Stdio::Pipe, .die_with_parent = true});
      if (child) {
        const std::string ids = read_to_end(child->take_stdout());
        (void)!::write(report[1], ids.data(), ids.size());
      }
      ::close(report[1]);
      if (c.signal == 0) ::_exit(0);
      for (;;) ::pause();
    }
    ::close(report[1]);
    const std::vector<pid_t> tree = printed_pids(report[0]);
    if (c.signal != 0) ::kill(parent, c.signal);
    ::waitpid(parent, nullptr, 0);
    ASSERT_EQ(tree.size(), 3u) << "the copy started nothing";
    EXPECT_NE(::getsid(tree[2]), ::getsid(tree[0])) << "the daemon did not leave the program's session";
    for (const pid_t pid : tree) {
      EXPECT_TRUE(test_support::wait_for([&] { return !process_alive(pid); }, 10s))
          << pid << " outlived the process that started its program";
      if (process_alive(pid)) ::kill(pid, SIGKILL);
    }
  }
}

TEST(Process, AChildThatDiesWithItsParentStartsAsAnyOtherAndEndsAsItsProgramDoes) {
  const auto folder = test_support::make_temp_dir("kept-folder");
  int given[2];
  ASSERT_EQ(::pipe2(given, O_CLOEXEC), 0);
  Command command = sh("ls /proc/$$/fd; pwd; echo $KEPT; ulimit -Sn; printf given >&5");
  command.cwd = folder;
  command.env.set = {{"KEPT", "yes"}, {"PATH", "/usr/bin:/bin"}};
  const test_support::ScopedEnv limit(descriptors::kChildrenLimitVariable, "200");
  auto child = spawn(command, {.out = Stdio::Pipe, .extra_fds = {{given[1], 5}}, .die_with_parent = true});
  ::close(given[1]);
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(read_to_end(child->take_stdout()), "0\n1\n2\n5\n" + folder.string() + "\nyes\n200\n");
  EXPECT_EQ(read_to_end(given[0]), "given");
  EXPECT_EQ(child->wait(), 0);

  struct Case {
    const char* script;
    int sent;  // sent through the child, 0 for none
    bool exited;
    int code;  // the exit code, or the signal
  };
  for (const Case& c : {Case{"exit 3", 0, true, 3}, Case{"kill -TERM $$", 0, false, SIGTERM},
                        Case{"kill -KILL $$", 0, false, SIGKILL}, Case{"exec sleep 300", SIGTERM, false, SIGTERM},
                        Case{"trap 'exit 7' INT; echo; sleep 300 >/dev/null & wait", SIGINT, true, 7}}) {
    SCOPED_TRACE(c.script);
    auto ended = spawn(sh(c.script), {.out = Stdio::Pipe, .die_with_parent = true});
    ASSERT_TRUE(ended) << ended.error().message;
    const int out = ended->take_stdout();
    // Its trap is set once it has written a line.
    char line = 0;
    if (std::string_view(c.script).starts_with("trap")) {
      ASSERT_EQ(::read(out, &line, 1), 1);
    }
    if (c.sent != 0) ended->kill(c.sent);
    EXPECT_EQ(read_to_end(out), "");
    const auto status = ended->wait();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(WIFEXITED(*status), c.exited);
    EXPECT_EQ(c.exited ? WEXITSTATUS(*status) : WTERMSIG(*status), c.code);
  }

  Command missing;
  missing.program = "tarn-no-such-program-xyz";
  auto not_found = spawn(missing, {.die_with_parent = true});
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().kind, ErrorKind::NotFound);
}

TEST(Process, WhatAChildThatDiesWithItsParentLeftEndsWithItOrWithItsTree) {
  // The program exits by itself, or is ended with its tree.
  for (const bool by_itself : {true, false}) {
    SCOPED_TRACE(by_itself ? "exits" : "kill_tree");
    std::string script(kTreeScript);
    if (by_itself) script.replace(script.find("exec sleep 300"), std::string::npos, "exit 0");
    auto child = spawn(sh(script), {.out = Stdio::Pipe, .die_with_parent = true});
    ASSERT_TRUE(child) << child.error().message;
    const int out = child->take_stdout();
    std::vector<pid_t> tree;
    if (by_itself) {
      tree = printed_pids(out);
    } else {
      std::string line;
      for (char c = 0; tree.size() < 3 && ::read(out, &c, 1) == 1;) {
        if (c != '\n') {
          line += c;
          continue;
        }
        tree.push_back(static_cast<pid_t>(std::atoi(line.c_str())));
        line.clear();
      }
      child->kill_tree();
      ::close(out);
    }
    ASSERT_TRUE(child->wait());
    ASSERT_EQ(tree.size(), 3u);
    for (const pid_t pid : tree) {
      EXPECT_TRUE(test_support::wait_for([&] { return !process_alive(pid); }, 10s)) << pid << " was left running";
      if (process_alive(pid)) ::kill(pid, SIGKILL);
    }
  }
}

TEST(OnPath, NeedsARegularFileWithAnExecuteBit) {
  namespace fs = std::filesystem;
  const fs::path a = test_support::make_temp_dir("path-a");
  const fs::path b = test_support::make_temp_dir("path-b");
  fs::create_directory(a / "claude");               // a folder of that name is no program
  test_support::write_file(a / "codex", "#!/bin/sh\n");  // no execute bit
  ::chmod((a / "codex").c_str(), 0644);
  test_support::write_file(b / "real-opencode", "#!/bin/sh\n");
  ::chmod((b / "real-opencode").c_str(), 0701);  // only "other" may run it: still found
  fs::create_symlink(b / "real-opencode", b / "opencode");
  fs::create_symlink(b / "missing", b / "omp");
  const std::string path = a.string() + ":" + b.string();
  test_support::ScopedEnv env("PATH", path.c_str());
  EXPECT_FALSE(on_path("claude"));
  EXPECT_FALSE(on_path("codex"));
  EXPECT_TRUE(on_path("opencode"));
  EXPECT_FALSE(on_path("omp"));

  test_support::ScopedEnv unset("PATH", nullptr);
  EXPECT_FALSE(on_path("opencode"));
}

}  // namespace
}  // namespace tarn_core::process
