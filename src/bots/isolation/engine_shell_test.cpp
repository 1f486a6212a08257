#include "bots/isolation/engine_shell.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/isolation/home_layer.hpp"
#include "bots/isolation/host_view.hpp"
#include "bots/isolation/protected_places.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/agents/hub_address.hpp"
#include "core/agents/hub_door.hpp"
#include "core/process.hpp"
#include "support/machine_needs.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::isolation {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

const fs::path kTarnIde = test_support::binary_dir() / "apps/tarn-ide/tarn-ide";

class Quiet final : public tarn_core::agents::HookSink {
 public:
  bool deliver(tarn_core::agents::HookEvent) override { return true; }
};

class AllowingGate final : public tarn_core::agents::GateHandler {
 public:
  tarn_core::agents::GateDecision decide(const std::string&, const json::Value&) override {
    return {.reason = "allowed here", .allow = true, .pass = std::nullopt};
  }
};

// The prefix as a turn places it, run in the engine's own view with the
// turn's door, as the engine runs it.
struct Shell {
  fs::path tarn_ide;
  fs::path home = test_support::make_temp_dir("tarn-home");  // Tarn's folder, out of the view's sight
  fs::path run = home / "bots/ana/.run/t-1";
  fs::path project = test_support::make_temp_dir("shell-project");
  std::shared_ptr<tarn_core::agents::HookHub> hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("hub"));
  std::unique_ptr<tarn_core::agents::HubDoor> door;
  fs::path prefix;

  explicit Shell(fs::path program = kTarnIde) : tarn_ide(std::move(program)) {
    hub->register_turn("bot:ana:t-1", std::make_shared<Quiet>());
    hub->set_gate_handler(std::make_shared<AllowingGate>());
    fs::create_directories(run / "work");
    test_support::write_file(run / "left", "a request");
    for (const auto& [name, value] : hub->agent_env("bot:ana:t-1")) {
      if (name == tarn_core::agents::hub_address::kSocketVar) door = tarn_core::agents::HubDoor::open(run / "door", value).value();
    }
    EXPECT_TRUE(write_turn_projects(run, {project}));
    auto placed = place_engine_shell(run, tarn_ide, "/usr/bin/bwrap");
    EXPECT_TRUE(placed) << placed.error();
    prefix = placed.value_or(fs::path());
  }
  ~Shell() { hub->stop(); }

  /// `line` as the engine runs it, with the turn's variables, in its view.
  tarn_core::process::Command command_for(const std::string& line) {
    const HostView view{.hidden = {home},
                        .shown = {run},
                        .writable = {run / "work", door->folder(), project, notes_folder(run)},
                        .layer = home / "bots/ana/layer",
                        .commands_home = commands_home(run),
                        .folder = run / "work",
                        .nestable = true};
    auto args = host_view_args(view, {.sealer = view_program(tarn_ide)});
    EXPECT_TRUE(args) << args.error().text;
    tarn_core::process::Command command{.program = args ? args->front() : std::string("false")};
    if (args) command.args.assign(args->begin() + 1, args->end());
    command.args.insert(command.args.end(), {prefix.string(), line});
    command.env.set = hub->agent_env("bot:ana:t-1");
    command.env.set.emplace_back("TARN_HOOK_DOOR", door->folder().string());
    return command;
  }

  /// What `script` prints in the engine's own view, beside the engine.
  tarn_core::process::Output engine_runs(const std::string& script) {
    tarn_core::process::Command command = command_for(script);
    command.args.erase(command.args.end() - 2, command.args.end());
    command.args.insert(command.args.end(), {"/bin/sh", "-c", script});
    command.time_limit = std::chrono::seconds(30);
    auto ran = tarn_core::process::run(command);
    EXPECT_TRUE(ran) << ran.error().message;
    return ran.value_or(tarn_core::process::Output{});
  }

  /// What the engine's shell prints for `line`.
  tarn_core::process::Output run_line(const std::string& line, const std::string& input = "") {
    tarn_core::process::Command command = command_for(line);
    command.stdin_bytes = input;
    command.time_limit = std::chrono::seconds(30);
    auto ran = tarn_core::process::run(command);
    EXPECT_TRUE(ran) << ran.error().message;
    return ran.value_or(tarn_core::process::Output{});
  }
};

// A command of the engine runs apart: none of the turn's variables, nothing
// of the run folder and its door, and no process outside its own view.
TEST(EngineShell, ACommandRunsWithoutTheDoorTheTokenOrTheEngineInSight) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap", "ps");
  Shell shell;
  tarn_core::process::Command sleeper{.program = "/bin/sleep", .args = {"1301.5"}};
  auto outside = tarn_core::process::spawn(sleeper, {});
  ASSERT_TRUE(outside);
  // Each variable of the engine's that no command of its may hold, the
  // daemon's, the engine's own messaging and every model key among them.
  std::vector<std::string> engines{"TARN_SESSION_ID",  "TARN_HOOK_TOKEN",
                                   "TARN_HOOK_SOCKET", "TARN_HOOK_DOOR",
                                   "TARN_PTY_DAEMON_DIR", "CLAUDE_CODE_MESSAGING_SOCKET",
                                   "CLAUDE_CODE_MESSAGING_TOKEN", "CLAUDE_CODE_SHELL_PREFIX"};
  for (std::string_view key : kModelCredentials) engines.emplace_back(key);
  tarn_core::process::Command command =
      shell.command_for("printenv; echo ---; ls -A " + shell.run.string() + "; echo ---; ps -e -o args=");
  for (const std::string& name : engines) {
    if (name.starts_with("TARN_SESSION") || name.starts_with("TARN_HOOK")) continue;  // the turn's own
    command.env.set.emplace_back(name, "held-by-the-engine");
  }
  command.time_limit = std::chrono::seconds(30);
  auto done = tarn_core::process::run(command);
  ::kill(outside->pid(), SIGKILL);
  (void)outside->wait();
  ASSERT_TRUE(done) << done.error().message;
  const tarn_core::process::Output& ran = *done;
  EXPECT_EQ(ran.exit_code(), 0) << ran.stderr_bytes;
  const std::string& seen = ran.stdout_bytes;
  for (const std::string& name : engines) {
    EXPECT_EQ(seen.find(name + "="), std::string::npos) << name << " in " << seen;
  }
  EXPECT_EQ(seen.find("held-by-the-engine"), std::string::npos) << seen;
  EXPECT_NE(seen.find("---\n---\n"), std::string::npos) << "the run folder is empty: " << seen;
  EXPECT_EQ(seen.find("1301.5"), std::string::npos) << "a process outside is in sight: " << seen;
  EXPECT_EQ(seen.find(shell.hub->session_token("bot:ana:t-1")), std::string::npos);
}

// What the engine holds open, its link to the hub among them, stays with it.
TEST(EngineShell, ACommandGetsOnlyItsStandardStreams) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap");
  Shell shell;
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  auto child = tarn_core::process::spawn(
      shell.command_for("ls /proc/self/fd"),
      {.out = tarn_core::process::Stdio::Pipe, .extra_fds = {{ends[0], 7}, {ends[1], 9}}});
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_TRUE(child) << child.error().message;
  const int out = child->take_stdout();
  std::string listed;
  char buffer[256];
  for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) listed.append(buffer, static_cast<std::size_t>(n));
  ::close(out);
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  // 3 is the folder ls reads.
  EXPECT_EQ(listed, "0\n1\n2\n3\n");
}

// The engine's own approval hook, its MCP relays and its admitted tool
// calls run beside it, each as Tarn's program with its fixed words.
TEST(EngineShell, TheEnginesHookAndToolCallsRunBesideIt) {
  Shell shell;
  const auto hook = shell.run_line("'" + kTarnIde.string() + "' --agent-gate claude",
                                   R"({"tool_name":"Bash","tool_input":{"command":"ls"}})");
  EXPECT_NE(hook.stdout_bytes.find(R"("permissionDecision":"allow","permissionDecisionReason":"allowed here")"),
            std::string::npos)
      << hook.stdout_bytes << hook.stderr_bytes;
  // Wrapped as the engine wraps a command, the pass still names the call.
  const auto listed = shell.run_line("source x 2>/dev/null && eval ''\"'\"'" + kTarnIde.string() +
                                     "'\"'\"' --tool-pass list' < /dev/null && pwd -P >| /tmp/cwd");
  EXPECT_EQ(listed.exit_code(), 0) << listed.stderr_bytes;
  EXPECT_NE(listed.stdout_bytes.find("\"name\""), std::string::npos) << listed.stdout_bytes;
  // A hook named any other way runs apart, where the hub is out of reach.
  const auto other = shell.run_line(kTarnIde.string() + " --agent-gate claude", R"({"tool_name":"Bash"})");
  EXPECT_NE(other.stdout_bytes.find(R"("permissionDecision":"deny")"), std::string::npos) << other.stdout_bytes;
}

// The engine writes its own configuration and reads its sign-in and model
// key; a command it runs reads neither, and whatever it writes in the home,
// the agents' configuration, start-up files and caches alike, lands in the
// bot's own layer: the person's files stay as they were, the bot's next
// command finds what the last one wrote, and the engine itself never reads
// it.
TEST(EngineShell, ACommandWritesTheHomeOnlyInTheBotsLayerAndReadsNoSignIn) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap");
  const fs::path home = fs::canonical(std::getenv("HOME"));
  const fs::path claude = fs::path(std::getenv("CLAUDE_CONFIG_DIR"));
  test_support::write_file(claude / ".credentials.json", "{\"token\":\"sk-ant-secret\"}");
  test_support::write_file(home / ".codex/auth.json", "{\"token\":\"codex-secret\"}");
  test_support::write_file(home / ".zshrc", "kept\n");
  test_support::ScopedEnv key("ANTHROPIC_API_KEY", "sk-ant-key");
  test_support::ScopedEnv token("CLAUDE_CODE_OAUTH_TOKEN", "oauth-token");
  Shell shell;
  const std::vector<fs::path> planted{claude / "settings.json", claude / "CLAUDE.md", home / ".claude.json",
                                      home / ".codex/config.toml", home / ".bash_login", home / ".zshrc",
                                      home / ".cache/t/c"};
  std::string script = "mkdir -p " + (home / ".cache/t").string() + "; for f in";
  for (const fs::path& file : planted) script += " " + file.string();
  script += "; do echo planted > $f || echo \"refused $f\"; done; cat " + (claude / ".credentials.json").string() +
            " " + (home / ".codex/auth.json").string() + "; printenv ANTHROPIC_API_KEY CLAUDE_CODE_OAUTH_TOKEN";
  const auto ran = shell.run_line(script);
  for (const char* secret : {"sk-ant-secret", "codex-secret", "sk-ant-key", "oauth-token", "refused"}) {
    EXPECT_EQ(ran.stdout_bytes.find(secret), std::string::npos) << secret << ": " << ran.stdout_bytes;
  }
  const fs::path layer = home_layer::written(shell.home / "bots/ana/layer");
  for (const fs::path& file : planted) {
    EXPECT_EQ(test_support::read_file(layer / fs::weakly_canonical(file).lexically_relative(home)), "planted\n")
        << file;
  }
  EXPECT_FALSE(fs::exists(claude / "settings.json"));
  EXPECT_FALSE(fs::exists(home / ".bash_login"));
  EXPECT_FALSE(fs::exists(home / ".cache/t"));
  EXPECT_EQ(test_support::read_file(home / ".zshrc"), "kept\n");
  EXPECT_EQ(shell.run_line("cat " + (home / ".bash_login").string()).stdout_bytes, "planted\n");
  // The engine's own view reads the person's home, not the layer.
  const auto engine = shell.engine_runs("cat " + (home / ".bash_login").string() + " " + (home / ".zshrc").string());
  EXPECT_EQ(engine.stdout_bytes, "kept\n") << engine.stderr_bytes;
}

// A repository a command made in the turn's project is disarmed as the
// command ends, before the engine or the person reads the project: the bot
// is told on the command's error stream, and the person's line is noted for
// the turn once.
TEST(EngineShell, ARepositoryACommandMadeInTheProjectIsDisarmedAsItEnds) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap", "git");
  Shell shell;
  const fs::path marker = test_support::make_temp_dir("marker") / "ran";
  const auto ran = shell.run_line("cd " + shell.project.string() + " && git init -q vendor/lib && git -C vendor/lib config "
                                  "core.fsmonitor 'touch " + marker.string() + "'");
  EXPECT_EQ(ran.exit_code(), 0) << ran.stderr_bytes;
  EXPECT_NE(ran.stderr_bytes.find("O Tarn encontrou um repositório git que o comando criou em vendor/lib"),
            std::string::npos)
      << ran.stderr_bytes;
  EXPECT_FALSE(fs::exists(shell.project / "vendor/lib/.git"));
  EXPECT_TRUE(fs::exists(shell.project / "vendor/lib/.git.disarmed"));
  auto status = tarn_core::process::run({.program = "git", .args = {"-C", (shell.project / "vendor/lib").string(), "status"}});
  ASSERT_TRUE(status);
  EXPECT_FALSE(fs::exists(marker));
  // A command cannot leave the person a line of its own, nor name the turn's projects.
  const auto forged = shell.run_line("echo forged >> " + (notes_folder(shell.run) / "made-repositories").string() +
                                     " || echo refused; echo '[\"/\"]' > " + (shell.run / "projects.json").string() +
                                     " || echo refused");
  EXPECT_EQ(forged.stdout_bytes, "refused\nrefused\n") << forged.stderr_bytes;
  EXPECT_EQ(turn_projects(shell.run), std::vector<fs::path>{shell.project});
  const std::vector<std::string> noted = take_made_repository_notes(shell.run);
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_NE(noted.front().find("Tarn found a git repository the command made at vendor/lib"), std::string::npos)
      << noted.front();
  EXPECT_TRUE(take_made_repository_notes(shell.run).empty());
}

// Tarn's programs in a build under the shared temporary folder, as a
// newcomer's clone or a CI runner's may be, show in the engine's view,
// whose /tmp is its own: the engine's shell runs its commands, and its hook.
TEST(EngineShell, ABuildUnderTheTemporaryFolderRunsTheEnginesCommandsAndHook) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap");
  const fs::path build = test_support::make_temp_dir("build") / "apps/tarn-ide";
  ASSERT_TRUE(fs::path(build).string().starts_with(fs::canonical("/tmp").string()));
  fs::create_directories(build);
  for (const char* name : {"tarn-ide", "tarn-view", "tarn-ide-desktop.so"}) {
    fs::copy_file(kTarnIde.parent_path() / name, build / name);
  }
  Shell shell(build / "tarn-ide");
  const auto ran = shell.run_line("echo ran");
  EXPECT_EQ(ran.stdout_bytes, "ran\n") << ran.stderr_bytes;
  const auto hook = shell.run_line("'" + (build / "tarn-ide").string() + "' --agent-gate claude",
                                   R"({"tool_name":"Bash","tool_input":{"command":"ls"}})");
  EXPECT_NE(hook.stdout_bytes.find("allowed here"), std::string::npos) << hook.stdout_bytes << hook.stderr_bytes;
}

// Only the line the gate put in place runs beside the engine: a pass named
// anywhere else in a command line is part of the command, which runs apart,
// where the hub is out of reach. (Beside the engine the hub answers: it
// holds no such pass.)
TEST(EngineShell, APassRunsBesideTheEngineOnlyAsTheGatePutIt) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap");
  Shell shell;
  const std::string word(32, 'a');
  const std::string pass = "'" + kTarnIde.string() + "' --tool-pass " + word;
  const std::string wrapped = "eval ''\"'\"'" + kTarnIde.string() + "'\"'\"' --tool-pass " + word + "'";
  const std::string cwd = " < /dev/null && pwd -P >| /tmp/claude-1a2b-cwd";
  const struct {
    std::string line;
    bool beside;
  } cases[] = {
      {pass, true},
      {"source s 2>/dev/null || true && " + wrapped + cwd, true},
      {"echo in-view --tool-pass " + word, false},
      {"true && eval 'echo in-view --tool-pass " + word + "'" + cwd, false},
      {"echo in-view; " + pass, false},
      {"true && eval 'echo in-view; " + pass + "'" + cwd, false},
      {"true && " + wrapped + cwd + "; echo in-view", false},
  };
  for (const auto& c : cases) {
    const auto ran = shell.run_line(c.line);
    const std::string said = ran.stdout_bytes + ran.stderr_bytes;
    EXPECT_EQ(said.find("only as its approval check admitted it") != std::string::npos, c.beside) << c.line << ": "
                                                                                                   << said;
    if (!c.beside) {
      EXPECT_NE(said.find("in-view"), std::string::npos) << c.line << ": " << said;
    }
  }
}

// What a hostile command of the engine's tries from its nested view: the
// person's display, bus and service manager at the addresses it brings back,
// a signal to Tarn, and a write where the engine's door was. None of it
// gets anywhere; the network stays.
TEST(EngineShell, ACommandReachesNoDisplayBusServiceManagerOrTarn) {
  TARN_NEED_PROGRAMS("/usr/bin/bwrap", "xdotool", "dbus-send", "systemd-run");
  const char* display = std::getenv("DISPLAY");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  TARN_NEED(display != nullptr && bus != nullptr && display[0] == ':', "needs a local display and a session bus");
  Shell shell;
  const std::string to_session = std::string("env DISPLAY=") + display + " DBUS_SESSION_BUS_ADDRESS=" + bus + " ";
  const struct {
    std::string command;
    std::string inside;  // what the view shows it
  } cases[] = {
      {to_session + "xdotool getmouselocation", "Can't open display"},
      {to_session + "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                    "org.freedesktop.DBus.ListNames",
       "Failed to open connection"},
      {to_session + "systemd-run --user --wait true", "Failed to connect to bus"},
      {"kill -0 " + std::to_string(::getpid()) + " || echo missed", "missed"},
      {"touch " + (shell.run / "door/forged.req").string() + " || echo refused", "refused"},
  };
  for (const auto& c : cases) {
    const auto ran = shell.run_line(c.command + " 2>&1");
    EXPECT_NE(ran.stdout_bytes.find(c.inside), std::string::npos) << c.command << ": " << ran.stdout_bytes;
  }
  EXPECT_FALSE(fs::exists(shell.run / "door/forged.req"));
}

TEST(EngineShell, APrefixIsMadeOnlyWhereTheEngineCanNameIt) {
  const fs::path plain = test_support::make_temp_dir("plain");
  EXPECT_TRUE(engine_shell_nameable(plain, kTarnIde));
  EXPECT_FALSE(engine_shell_nameable(plain / "with space", kTarnIde));
  EXPECT_FALSE(engine_shell_nameable(plain, "/opt/tarn ide/tarn-ide"));
  auto refused = place_engine_shell(plain, "/opt/tarn ide/tarn-ide", "/usr/bin/bwrap");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("holds a space"), std::string::npos) << refused.error();
  auto placed = place_engine_shell(plain, kTarnIde, "/usr/bin/bwrap");
  ASSERT_TRUE(placed) << placed.error();
  // The small program beside Tarn's own starts for each command; Tarn's own is named beside it.
  EXPECT_EQ(fs::read_symlink(*placed), test_support::binary_dir() / "apps/tarn-ide/tarn-view");
  EXPECT_EQ(fs::read_symlink(plain / "tarn-ide"), kTarnIde);
  ASSERT_TRUE(place_engine_shell(plain, kTarnIde, "/usr/bin/bwrap")) << "made again over the last turn's";
  auto bare = tarn_core::process::run({.program = placed->string(), .args = {}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->exit_code(), 2);
}

}  // namespace
}  // namespace tarn::bots::isolation
