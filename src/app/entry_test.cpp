/*
 * Checks run_entry from two sides. Most tests call it inside the test process through run(), with
 * a Recorder whose fake modes note their name and return a code of their own, so both the choice
 * of mode and the passing on of its exit code are seen. What only a fresh process can show, its
 * descriptor limit and its closed standard streams, is tested by spawning the built tarn-ide,
 * polling until it has started, reading its state under /proc and killing it. The in-process tests
 * still run the real start steps and look for a real profile file, so their result depends on the
 * environment.
 */
#include "app/entry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn {
namespace {

// Records which mode answered; each fake mode answers only to its keyword.
struct Recorder {
  std::string chosen;
  std::filesystem::path session_folder;

  // The returned mode holds a pointer to this Recorder, so the Recorder must stay in place while
  // the modes are in use. Name and keyword are captured by value and outlive the call.
  Mode keyword_mode(std::string name, std::string keyword, int code) {
    return [this, name, keyword, code](const Args& args) -> std::optional<int> {
      if (args.size() < 2 || args[1] != keyword) {
        return std::nullopt;
      }
      chosen = name;
      return code;
    };
  }

  // Every code differs from the others, so a mode run in the wrong slot fails on the code as well
  // as on the name. engine_shell stays empty and run_entry skips it; a fake that gave a code there
  // would end each run before the first argument is looked at.
  EntryModes modes() {
    EntryModes m;
    m.codex_tui = [this](int argc, char** argv) -> std::optional<int> {
      if (argc < 2 || std::string_view(argv[1]) != "--codex-tui") return std::nullopt;
      chosen = "codex";
      return 11;
    };
    // This mode returns a plain int and so cannot decline: once its slot is picked, the desktop is
    // out of reach. The keyword is therefore not checked again here.
    m.bot_host = [this](const Args&, const StandardStreams&) {
      chosen = "bot-host";
      return 2;
    };
    // One slot serves three keywords, which keyword_mode, with its single keyword, cannot express.
    m.hook_relay = [this](const Args& args) -> std::optional<int> {
      if (args.size() < 2 || (args[1] != "--agent-hook" && args[1] != "--agent-gate" && args[1] != "--mcp-relay")) {
        return std::nullopt;
      }
      chosen = "hook";
      return 13;
    };
    m.cli = keyword_mode("cli", "--cli", 14);
    m.bot_cli = keyword_mode("bot", "bot", 15);
    m.pty_daemon = keyword_mode("pty-daemon", "--pty-daemon", 16);
    m.sealed = [this](int argc, char** argv) -> std::optional<int> {
      if (argc < 2 || std::string_view(argv[1]) != "--sealed") return std::nullopt;
      chosen = "sealed";
      return 19;
    };
    m.pty_session = [this](const Args& args, const PtySessionContext& context) -> std::optional<int> {
      if (args.size() < 2 || args[1] != "--pty-session") return std::nullopt;
      chosen = "pty-session";
      session_folder = context.daemon_folder;
      return 17;
    };
    m.desktop = [this](const Args&) {
      chosen = "desktop";
      return 18;
    };
    return m;
  }
};

// The argv pointers lead into the strings of args, which is a copy of its own and must not grow or
// change once they are taken. The closing null is not counted: {"tarn-ide", "x"} gives argc 2 and
// three pointers.
EntryOutcome run(Recorder& recorder, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return run_entry(recorder.modes(), static_cast<int>(args.size()), argv.data());
}

TEST(Entry, FirstArgumentPicksTheModeInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string mode;
    int code;
  };
  // The desktop rows need a home without headless-profile.json, or the run ends in the refusal.
  // The row with the byte 0xff gives 19 because --sealed is served from the raw arguments; checked
  // as UTF-8 first, it would give 2.
  const std::vector<Case> cases = {
      {{"tarn-ide"}, "desktop", 18},
      {{"tarn-ide", "notes.txt"}, "desktop", 18},
      {{"tarn-ide", "--codex-tui", "x"}, "codex", 11},
      {{"tarn-ide", "--bot-host"}, "bot-host", 2},
      {{"tarn-ide", "--bot-host", "unknown", "--cli"}, "bot-host", 2},
      {{"tarn-ide", "--agent-gate", "claude"}, "hook", 13},
      {{"tarn-ide", "--mcp-relay", "b", "s"}, "hook", 13},
      {{"tarn-ide", "--cli", "tarn_x", "{}"}, "cli", 14},
      {{"tarn-ide", "bot", "create"}, "bot", 15},
      {{"tarn-ide", "--pty-daemon", "/tmp/d", "extra"}, "pty-daemon", 16},
      {{"tarn-ide", "--pty-session", "/tmp/d", "echo", "hi"}, "pty-session", 17},
      {{"tarn-ide", "--sealed", "/usr/bin/bwrap", "--", "true"}, "sealed", 19},
      {{"tarn-ide", "--sealed", "/bin/ls", "\xff"}, "sealed", 19},
      // A keyword anywhere but first selects nothing.
      {{"tarn-ide", "x", "--pty-daemon", "/tmp/d"}, "desktop", 18},
      {{"tarn-ide", "x", "--bot-host"}, "desktop", 18},
      {{"tarn-ide", "--PTY-DAEMON"}, "desktop", 18},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    const EntryOutcome outcome = run(recorder, c.args);
    EXPECT_EQ(recorder.chosen, c.mode) << c.args.back();
    EXPECT_EQ(outcome.code, c.code) << c.args.back();
  }
}

TEST(Entry, VersionAndHelpPrintWithoutTheDesktop) {
  const struct {
    const char* arg;
    std::string out;
  } cases[] = {{"--version", "tarn-ide 0.9.18\n"}, {"--help", std::string(kDesktopUsage)}, {"-h", std::string(kDesktopUsage)}};
  for (const auto& c : cases) {
    Recorder recorder;
    testing::internal::CaptureStdout();
    const EntryOutcome outcome = run(recorder, {"tarn-ide", c.arg});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.arg;
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(recorder.chosen, "") << c.arg;
  }
  // The switches count only as the sole argument. With three arguments in all, --version is an
  // ordinary argument and the desktop starts.
  Recorder recorder;
  run(recorder, {"tarn-ide", "--version", "x"});
  EXPECT_EQ(recorder.chosen, "desktop");
}

TEST(Entry, HelpNamesEveryModeOnALineOfItsOwn) {
  Recorder recorder;
  testing::internal::CaptureStdout();
  run(recorder, {"tarn-ide", "--help"});
  const std::string help = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  // On a last line without a newline, end is npos: substr cuts the huge length down to what is
  // left, and at moves to the end, which stops the loop.
  for (std::size_t at = 0; at < help.size();) {
    const std::size_t end = help.find('\n', at);
    lines.push_back(help.substr(at, end - at));
    at = end == std::string::npos ? help.size() : end + 1;
  }
  // The first arguments the entry hands to a mode of its own.
  for (const ModeKeyword& mode : kModeKeywords) {
    const std::string keyword(mode.keyword);
    // The space after the keyword keeps a longer word with the same beginning from counting. The
    // size asks for some text after it: for --cli the prefix takes 8 characters and the line must
    // have at least 14.
    const auto described = std::ranges::count_if(lines, [&](const std::string& line) {
      return line.starts_with("  " + keyword + " ") && line.size() > keyword.size() + 8;
    });
    EXPECT_EQ(described, 1) << keyword << " in:\n" << help;
  }
  EXPECT_TRUE(help.starts_with("usage: tarn-ide [--help | --version]\n"));
}

TEST(Entry, NonUtf8ArgumentIsRefusedBeforeAnyMode) {
  Recorder recorder;
  // The slot for --cli is already found when the arguments are checked, but 0xff can begin no
  // UTF-8 character, so run_entry returns 2 before it hands the slot on.
  const EntryOutcome outcome = run(recorder, {"tarn-ide", "--cli", "\xff\xfe"});
  EXPECT_EQ(recorder.chosen, "");
  EXPECT_EQ(outcome.code, 2);
}

TEST(Entry, EmptyTarnHomePutsTheDaemonFolderRelative) {
  // An empty value is used as the home as it stands, not treated as unset, so joining
  // daemon/pty-v1 to it leaves a relative path.
  test_support::ScopedEnv env("TARN_HOME", "");
  Recorder recorder;
  run(recorder, {"tarn-ide", "--pty-session", "x"});
  EXPECT_EQ(recorder.session_folder, std::filesystem::path("daemon/pty-v1"));
}

class EnrolledHost : public ::testing::Test {
 protected:
  // Declared before env, whose initializer reads its path: members are initialised in order of
  // declaration.
  std::filesystem::path home = test_support::make_temp_dir("enrolled");
  test_support::ScopedEnv env{"TARN_HOME", home.c_str()};
};

TEST_F(EnrolledHost, ProfileFileOrFolderRefusesTheDesktop) {
  for (bool as_folder : {false, true}) {
    // Clears what the pass before left, since a file and a folder cannot share the name. On the
    // first pass nothing is there, which remove_all accepts.
    std::filesystem::remove_all(home / "headless-profile.json");
    if (as_folder) {
      std::filesystem::create_directory(home / "headless-profile.json");
    } else {
      test_support::write_file(home / "headless-profile.json", "{}");
    }
    Recorder recorder;
    testing::internal::CaptureStderr();
    const EntryOutcome outcome = run(recorder, {"tarn-ide"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kEnrolledHostRefusal);
    EXPECT_TRUE(outcome.refused_enrolled_host);
    // The refusal exits with 0 like a normal end, so only refused_enrolled_host tells the two
    // apart.
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(recorder.chosen, "");
  }
}

TEST_F(EnrolledHost, DanglingLinkDoesNotRefuse) {
  // The link itself exists, but stat follows it and fails on the missing target. With lstat this
  // start would be refused.
  std::filesystem::create_symlink(home / "missing", home / "headless-profile.json");
  Recorder recorder;
  run(recorder, {"tarn-ide"});
  EXPECT_EQ(recorder.chosen, "desktop");
}

// The "Max open files" line of a process's limits: its soft and hard values.
std::string open_files_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max open files")) {
      // The label holds spaces itself, so it is cut off before the columns are split: a line with
      // 256 and 4096 gives "256 4096".
      std::istringstream fields(line.substr(std::string_view("Max open files").size()));
      std::string soft, hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  }
  // Also the result when the process is gone and its file cannot be opened; the polling caller
  // then just tries again.
  return "";
}

// The real program, started with a low soft limit under a higher hard one,
// runs each mode with the hard limit as its soft one.
TEST(Entry, EveryModeRunsWithTheSoftDescriptorLimitRaisedToTheHardOne) {
  const std::string program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string();
  const std::string daemon_folder = (test_support::make_temp_dir("limit") / "pty-v1").string();
  // Both wait: the relay for its input, which stays open, the daemon for clients.
  const std::vector<std::vector<std::string>> modes = {{"--agent-hook", "claude"}, {"--pty-daemon", daemon_folder}};
  for (const auto& mode : modes) {
    std::vector<std::string> args = {"prlimit", "--nofile=256:4096", program};
    args.insert(args.end(), mode.begin(), mode.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int input[2];
    // Close-on-exec keeps both pipe ends out of the child, while the copy dup2 makes on its
    // standard input stays open across exec. The write end then lives only here, and the relay
    // sees no end of input until it is closed.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "prlimit", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ASSERT_EQ(spawned, 0) << mode[0];
    // prlimit sets the limits and becomes the program under the same id.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Early readings may show the limits inherited from the test, then "256 4096" until run_entry
    // has raised the soft one. The last reading is kept for the failure message.
    while ((seen = open_files_limits(pid)) != "4096 4096" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen, "4096 4096") << mode[0];
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(input[1]);
  }
}

// The real program, started with its standard streams closed, gives each
// /dev/null before it opens anything: the terminal daemon's lock, token and
// socket never take their numbers.
TEST(Entry, ClosedStandardStreamsReadDevNullBeforeAModeOpensAnything) {
  const std::string program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string();
  const std::filesystem::path folder = test_support::make_temp_dir("streams") / "pty-v1";
  std::vector<std::string> args = {program, "--pty-daemon", folder.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  // The address is written last, once every file of the daemon is open.
  EXPECT_TRUE(test_support::wait_for([&] { return std::filesystem::exists(folder / "address"); }, std::chrono::seconds(30)));
  const std::string fd_folder = "/proc/" + std::to_string(pid) + "/fd/";
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    std::error_code error;
    // With the error_code overload a descriptor that is not open gives an empty path, and so a
    // failed comparison instead of an exception that would skip the kill below.
    EXPECT_EQ(std::filesystem::read_symlink(fd_folder + std::to_string(fd), error), "/dev/null") << fd;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace tarn
