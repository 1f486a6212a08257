#include "bots/isolation/host_view.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bots/isolation/home_layer.hpp"
#include "core/process.hpp"
#include "core/test_repos.hpp"
#include "support/loopback_http_server.hpp"
#include "support/folder_digest.hpp"
#include "support/machine_needs.hpp"
#include "support/proc_files.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::isolation {
namespace {

namespace fs = std::filesystem;

// The real sandbox, sealed by the real tarn-ide.
const IsolationSetup kSealed{.sealer = test_support::binary_dir() / "apps/tarn-ide/tarn-ide"};

// What `script` prints when run by sh under `view`; a view without a layer
// of its own gets a new one.
std::string shown_by(HostView view, const std::string& script) {
  if (view.layer.empty()) view.layer = test_support::make_temp_dir("layer");
  auto line = host_view_args(view, kSealed);
  EXPECT_TRUE(line) << line.error().text;
  if (!line) return {};
  tarn_core::process::Command command{.program = line->front()};
  command.args.assign(line->begin() + 1, line->end());
  command.args.insert(command.args.end(), {"/bin/sh", "-c", script});
  command.cwd = "/";
  auto ran = tarn_core::process::run(command);
  EXPECT_TRUE(ran) << ran.error().message;
  return ran ? ran->stdout_bytes + ran->stderr_bytes : std::string();
}

// Only the places bound back show through the hidden folder, as they were
// given: read-only ones refuse writes, and a link into the hidden folder leads
// into its empty stand-in, even when the hidden folder is named through one.
TEST(HostView, AHiddenFolderShowsOnlyWhatIsBoundBackAndALinkIntoItFindsNothing) {
  const fs::path scratch = test_support::make_temp_dir("view");
  const fs::path home = scratch / "home";
  test_support::write_file(home / "secret.txt", "secret");
  test_support::write_file(home / "shown" / "note.txt", "note");
  fs::create_directories(home / "work");
  fs::create_directory_symlink(home, scratch / "link");
  const HostView view{.hidden = {scratch / "link"},
                      .shown = {home / "shown"},
                      .writable = {home / "work"},
                      .folder = home / "work"};
  const std::string seen = shown_by(view, "pwd; ls " + home.string() + "; cat " + (scratch / "link/secret.txt").string() +
                                              " shown/note.txt ../shown/note.txt; touch made ../shown/x; ls");
  EXPECT_EQ(seen.find("secret"), seen.find("secret.txt")) << seen;  // named, never read
  EXPECT_NE(seen.find(fs::canonical(home / "work").string() + "\nshown\nwork\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("note"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Read-only file system"), std::string::npos) << seen;
  EXPECT_TRUE(fs::exists(home / "work" / "made")) << "a writable place is the real folder";
  EXPECT_EQ(test_support::read_file(home / "secret.txt"), "secret");
}

TEST(HostView, AFreshFolderIsEmptyAndLeavesNothingBehind) {
  const fs::path home = test_support::make_temp_dir("fresh-home");
  test_support::write_file(home / "bots" / "ana" / "mcp.json", "secret");
  const HostView view{.hidden = {home}, .folder = home / "bots" / ".command-work" / "ana", .fresh_folder = true};
  EXPECT_EQ(shown_by(view, "pwd; ls -A; touch made; ls; ls -A ../..; touch ../made 2>/dev/null || echo refused"),
            view.folder.string() + "\nmade\n.command-work\nrefused\n");
  EXPECT_FALSE(fs::exists(view.folder));
}

// A command that writes into a stand-in is told so, rather than told it
// succeeded and losing what it wrote when it ends.
TEST(HostView, WritesIntoAHiddenFolderFailWhileThePlacesBoundBackStayWritable) {
  const fs::path home = test_support::make_temp_dir("ro-home");
  const fs::path data = test_support::make_temp_dir("ro-data");
  test_support::write_file(home / "hub.token", "token");
  fs::create_directories(home / "work");
  const HostView view{.hidden = {home, data}, .writable = {home / "work"}, .folder = home / "work"};
  const std::string h = home.string();
  const std::string seen = shown_by(view, "for f in " + h + "/hub.token " + h + "/new " + data.string() +
                                              "/app.db; do echo x > $f && echo \"$f kept\"; done; mkdir " + h +
                                              "/bots || echo refused; touch made && echo made");
  EXPECT_EQ(seen.find(" kept"), std::string::npos) << seen;
  std::size_t refusals = 0;
  for (std::size_t at = seen.find("Read-only file system"); at != std::string::npos;
       at = seen.find("Read-only file system", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 4u) << seen;
  EXPECT_NE(seen.find("refused\nmade\n"), std::string::npos) << seen;
  EXPECT_TRUE(fs::exists(home / "work" / "made"));
  EXPECT_EQ(test_support::read_file(home / "hub.token"), "token");
}

// The live processes whose command line is exactly `argv`.
std::vector<pid_t> processes_running(const std::vector<std::string>& argv) {
  std::string wanted;
  for (const std::string& arg : argv) wanted += arg + '\0';
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test_support::proc_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    if (test_support::proc_text(entry.path() / "cmdline") == wanted) found.push_back(std::stoi(name));
  }
  return found;
}

// Whatever starts a view (Tarn, a terminal) may be killed outright; what runs
// in the view goes with it rather than living on unseen.
TEST(HostView, ACommandEndsWhenWhatStartedTheViewIsKilled) {
  const fs::path home = test_support::make_temp_dir("starter-home");
  for (const bool own_session : {true, false}) {
    const std::string mark = own_session ? "1201.5" : "1202.5";
    auto args = host_view_args(
        {.hidden = {home}, .layer = home / "layer", .folder = "/", .own_session = own_session}, kSealed);
    ASSERT_TRUE(args) << args.error().text;
    // The starter is a shell that starts the view in the background and waits.
    tarn_core::process::Command starter{.program = "/bin/sh"};
    starter.args = {"-c", "\"$@\" & wait", "sh"};
    starter.args.insert(starter.args.end(), args->begin(), args->end());
    starter.args.insert(starter.args.end(), {"/bin/sleep", mark});
    auto child = tarn_core::process::spawn(starter, {.own_group = false});
    ASSERT_TRUE(child) << child.error().message;
    const std::vector<std::string> asleep{"/bin/sleep", mark};
    ASSERT_TRUE(test_support::wait_for([&] { return !processes_running(asleep).empty(); }));
    ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
    (void)child->wait();
    EXPECT_TRUE(test_support::wait_for([&] { return processes_running(asleep).empty(); })) << "own session "
                                                                                        << own_session;
    for (const pid_t left : processes_running(asleep)) ::kill(left, SIGKILL);
  }
}

// A command in the view signals only what runs in it: Tarn (here the test)
// and the account's other processes are out of its reach. (No kill -1: were
// the view to leak, it would end every process of the account's run.)
TEST(HostView, ACommandCannotSignalTarnOrAnythingOutsideTheView) {
  const fs::path home = test_support::make_temp_dir("kill-home");
  tarn_core::process::Command sleeper{.program = "/bin/sleep", .args = {"1203.5"}};
  auto outside = tarn_core::process::spawn(sleeper, {});
  ASSERT_TRUE(outside) << outside.error().message;
  const std::string probe = fmt::format("kill -0 {} && echo reached || echo missed", ::getpid());
  auto here = tarn_core::process::run({.program = "/bin/sh", .args = {"-c", probe}});
  ASSERT_TRUE(here) << here.error().message;
  EXPECT_EQ(here->stdout_bytes, "reached\n") << "outside the view the same call reaches it";
  EXPECT_NE(shown_by({.hidden = {home}, .folder = "/"}, probe).find("missed"), std::string::npos);
  (void)shown_by({.hidden = {home}, .folder = "/"}, "kill -KILL " + std::to_string(outside->pid()));
  EXPECT_EQ(::kill(outside->pid(), 0), 0) << "the process outside the view lives on";
  ::kill(outside->pid(), SIGKILL);
  (void)outside->wait();
}

// Each refusal says why in English for Tarn's log and the engine, and in the
// bot's own words for its tools, one language each.
TEST(HostView, WhatCannotBeHiddenIsRefusedBeforeAnythingRuns) {
  const fs::path home = test_support::make_temp_dir("refused-home");
  const std::string kNoSealer = "Tarn cannot find its own program to seal the command; no command was started.";
  const std::string kNoSealerBot = "o Tarn não encontra o próprio programa para selar o comando; nenhum comando foi iniciado.";
  const struct {
    HostView view;
    IsolationSetup setup;
    std::string refusal;
    std::string bot;
  } cases[] = {
      {{.hidden = {home}, .folder = "/"}, {.sandbox = home / "bwrap", .sealer = kSealed.sealer},
       "Bubblewrap (/usr/bin/bwrap) isn't installed; no command was started.",
       "o Bubblewrap (/usr/bin/bwrap) não está instalado; nenhum comando foi iniciado."},
      {{.hidden = {home}, .folder = "/"}, {}, kNoSealer, kNoSealerBot},
      {{.hidden = {home}, .folder = "/"}, {.sealer = home / "tarn-ide"}, kNoSealer, kNoSealerBot},
      {{.hidden = {"/"}, .folder = "/"}, kSealed, "Tarn's files cannot be hidden under /.",
       "os arquivos do Tarn não podem ficar escondidos em /."},
      {{.hidden = {home}, .layer = home / "layer", .folder = "/tmp/own", .fresh_folder = true}, kSealed,
       "/tmp/own is not a place for a command's own folder.", "/tmp/own não serve de pasta própria para um comando."},
      {{.hidden = {home}, .layer = home / "layer", .folder = home, .fresh_folder = true}, kSealed,
       home.string() + " is not a place for a command's own folder.",
       home.string() + " não serve de pasta própria para um comando."},
      {{.hidden = {home}, .folder = "/"}, kSealed,
       "Tarn has no layer of the bot's own to lay over your home folder; no command was started.",
       "o Tarn não consegue pôr a camada própria do bot sobre a sua pasta pessoal neste computador, então o que os "
       "comandos escrevessem chegaria aos seus arquivos; nenhum comando foi iniciado (Tarn has no layer of the bot's "
       "own to lay over your home folder; no command was started.)"},
  };
  for (const auto& c : cases) {
    auto args = host_view_args(c.view, c.setup);
    ASSERT_FALSE(args) << c.refusal;
    EXPECT_EQ(args.error().text, c.refusal);
    EXPECT_EQ(args.error().bot_text(), c.bot);
  }
  EXPECT_TRUE(probe_host_view({.hidden = {home}, .layer = home / "layer", .folder = "/"}, kSealed));
}

// The display, the session bus and the service manager each run what they
// are asked to, outside the view: from inside, none of them answers, even to
// a command that brings back the addresses the view took away or goes
// straight to the display's abstract socket. The network the command had
// stays: the same namespace, and a loopback server answers.
TEST(HostView, ACommandReachesNoDisplayBusOrServiceManagerButKeepsTheNetwork) {
  TARN_NEED_PROGRAMS("xdotool", "xprop", "dbus-send", "systemd-run", "curl", "/usr/bin/python3");
  const char* display = std::getenv("DISPLAY");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  TARN_NEED(display != nullptr && bus != nullptr && display[0] == ':', "needs a local display and a session bus");
  test_support::LoopbackHttpServer network({{"/ping", {.bytes = "pong"}}});
  const std::string number = std::string(display).substr(1, std::string(display).find('.') - 1);
  const std::string to_session = std::string("env DISPLAY=") + display + " DBUS_SESSION_BUS_ADDRESS=" + bus + " ";
  const std::string abstract_x =
      "/usr/bin/python3 -c \"import socket; s = socket.socket(socket.AF_UNIX); s.connect('\\0/tmp/.X11-unix/X" +
      number + "'); print('connected')\"";
  const struct {
    std::string command;
    std::string outside;  // what it shows where nothing stops it, and never in the view
    std::string inside;   // what it shows in the view, and never outside, unless the same
  } cases[] = {
      {to_session + "xprop -root -len 1 _NET_SUPPORTED", "_NET_SUPPORTED", "unable to open display"},
      {to_session + "xdotool getmouselocation", "screen:", "Can't open display"},
      {to_session + "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                    "org.freedesktop.DBus.ListNames",
       "org.freedesktop.DBus", "Failed to open connection"},
      // Whether a service manager runs here or not, outside the bus is reached.
      {to_session + "systemd-run --user --wait true", "", "Failed to connect to bus"},
      {abstract_x, "connected", "Permission denied"},
      {"printenv DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR WAYLAND_DISPLAY XAUTHORITY", display, ""},
      {"ls /tmp/.X11-unix", "X" + number, ""},
      {"curl -s " + network.url("/ping"), "pong", "pong"},
  };
  const fs::path home = test_support::make_temp_dir("no-display-home");
  for (const auto& c : cases) {
    auto outside = tarn_core::process::run({.program = "/bin/sh", .args = {"-c", c.command + " 2>&1"}});
    ASSERT_TRUE(outside) << outside.error().message;
    const std::string inside = shown_by({.hidden = {home}, .folder = "/"}, c.command);
    EXPECT_NE(outside->stdout_bytes.find(c.outside), std::string::npos) << c.command << ": " << outside->stdout_bytes;
    EXPECT_NE(inside.find(c.inside), std::string::npos) << c.command << ": " << inside;
    if (c.outside == c.inside) continue;
    if (!c.outside.empty()) {
      EXPECT_EQ(inside.find(c.outside), std::string::npos) << c.command << ": " << inside;
    }
    if (!c.inside.empty()) {
      EXPECT_EQ(outside->stdout_bytes.find(c.inside), std::string::npos) << c.command << ": " << outside->stdout_bytes;
    }
  }
  const auto net = [](const std::string& text) { return text.substr(text.find("net:")); };
  EXPECT_EQ(net(shown_by({.hidden = {home}, .folder = "/"}, "readlink /proc/self/ns/net")),
            net(fs::read_symlink("/proc/self/ns/net").string() + "\n"));
}

}  // namespace
}  // namespace tarn::bots::isolation

namespace tarn::bots::isolation {
namespace {

// The account of a test of its own: its home and the agents' folders in it.
struct OwnAccount {
  fs::path home;
  test_support::ScopedEnv home_var;
  test_support::ScopedEnv config_var;
  test_support::ScopedEnv claude_var;
  test_support::ScopedEnv codex_var;
  test_support::ScopedEnv opencode_var;
  explicit OwnAccount(const fs::path& folder)
      : home(folder / "home"),
        home_var("HOME", home.c_str()),
        config_var("XDG_CONFIG_HOME", (home / ".config").c_str()),
        claude_var("CLAUDE_CONFIG_DIR", (home / ".claude").c_str()),
        codex_var("CODEX_HOME", (home / ".codex").c_str()),
        opencode_var("OPENCODE_CONFIG_DIR", (home / ".config/opencode").c_str()) {
    fs::create_directories(home);
  }
};

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Other programs' cookies and tokens, and Tarn's own disposable folders, sit
// in the shared temporary folders and shared memory while they exist: the
// view has its own,
// with what it works on bound back where it is.
TEST(HostView, TheTemporaryFoldersAreTheViewsOwnWithItsPlacesBoundBack) {
  const fs::path scratch = test_support::make_temp_dir("own-tmp");
  const fs::path project = scratch / "project";  // in the shared /tmp, as a test's folders are
  fs::create_directories(project);
  const std::string mark = std::to_string(::getpid());
  const fs::path cookie = fs::path("/tmp") / ("tarn-view-cookie-" + mark);
  const fs::path kept = fs::path("/var/tmp") / ("tarn-view-cookie-" + mark);
  const fs::path shared = fs::path("/dev/shm") / ("tarn-view-cookie-" + mark);
  for (const fs::path& file : {cookie, kept, shared}) test_support::write_file(file, "secret-" + mark);
  const fs::path tmpdir = scratch / "tmpdir";
  test_support::write_file(tmpdir / "left", "left");
  test_support::ScopedEnv tmpdir_var("TMPDIR", tmpdir.c_str());
  const std::string seen =
      shown_by({.hidden = {scratch / "tarn-home"}, .writable = {project}, .folder = project},
               "cat " + cookie.string() + " " + kept.string() + " " + shared.string() +
                   "; ls -A \"$TMPDIR\"; echo in-view > /tmp/made-" + mark +
                   " && ls /tmp; echo written > written; stat -c %A /tmp /var/tmp");
  EXPECT_EQ(seen.find("secret-" + mark), std::string::npos) << seen;
  EXPECT_EQ(count_of(seen, "No such file or directory"), 3u) << seen;
  EXPECT_EQ(seen.find("left"), std::string::npos) << "TMPDIR is there, empty: " << seen;
  EXPECT_NE(seen.find("made-" + mark), std::string::npos) << seen;
  EXPECT_NE(seen.find("drwxrwxrwt\ndrwxrwxrwt\n"), std::string::npos) << seen;
  EXPECT_FALSE(fs::exists(fs::path("/tmp") / ("made-" + mark))) << "what the view wrote there stays there";
  EXPECT_EQ(test_support::read_file(project / "written"), "written\n");
  for (const fs::path& file : {cookie, kept, shared}) fs::remove(file);
}

// A display or bus served over TCP is reached with a cookie, and an agent
// with its address: none of them is found in the view, nor can it be written.
TEST(HostView, NoCookieKeyringOrAgentOfTheSessionIsFoundInTheView) {
  const fs::path scratch = test_support::make_temp_dir("cookies");
  OwnAccount account(scratch);
  const std::string secret = "cookie-" + std::to_string(::getpid());
  const fs::path xauthority = scratch / "xauth" / "cookie";
  for (const fs::path& file : {account.home / ".Xauthority", account.home / ".ICEauthority", xauthority,
                               account.home / ".dbus-keyrings" / "org_freedesktop_general"}) {
    test_support::write_file(file, secret);
  }
  const char* names[] = {"DISPLAY",  "XAUTHORITY",      "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR",
                         "DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK", "SSH_AGENT_PID", "GPG_AGENT_INFO"};
  std::list<test_support::ScopedEnv> set;  // not movable: built in place
  for (const char* name : names) {
    set.emplace_back(name, std::string(name) == "XAUTHORITY" ? xauthority.c_str() : "/somewhere/else");
  }
  const std::string h = account.home.string();
  const std::string seen =
      shown_by({.hidden = {scratch / "tarn-home"}, .folder = "/"},
               "cat " + h + "/.Xauthority " + h + "/.ICEauthority " + xauthority.string() + "; ls -A " + h +
                   "/.dbus-keyrings; echo x > " + h + "/.Xauthority || echo refused; env");
  EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
  EXPECT_EQ(seen.find("org_freedesktop_general"), std::string::npos) << seen;
  EXPECT_NE(seen.find("refused"), std::string::npos) << seen;
  for (const char* name : names) EXPECT_EQ(seen.find(std::string("\n") + name + "="), std::string::npos) << name;
  EXPECT_EQ(test_support::read_file(account.home / ".Xauthority"), secret);
}

// The runtime folder holds the sockets and cookies of the person's session.
// Where the machine has none, root makes one in a mount namespace of this
// test's own, so the machine is left as it was.
TEST(HostView, TheRuntimeFolderOfTheAccountIsEmptyInTheView) {
  const fs::path runtime = fs::path("/run/user") / std::to_string(::getuid());
  if (!fs::exists(runtime) && ::geteuid() == 0) {
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const char* over = fs::is_directory("/run/user") ? "/run/user" : "/run";
    ASSERT_EQ(::mount("tmpfs", over, "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    fs::create_directories(runtime);
  }
  TARN_NEED(fs::is_directory(runtime), "needs /run/user/<uid>, or root to make one of the test's own");
  const fs::path socket_stand_in = runtime / ("tarn-runtime-" + std::to_string(::getpid()));
  test_support::write_file(socket_stand_in, "socket");
  const fs::path home = test_support::make_temp_dir("runtime-home");
  const std::string seen = shown_by({.hidden = {home}, .folder = "/"}, "ls -A " + runtime.string());
  EXPECT_EQ(seen.find(socket_stand_in.filename().string()), std::string::npos) << seen;
  fs::remove(socket_stand_in);
}

// A home as Debian makes it, after a few sessions of Claude Code: /etc/skel's
// files, a git identity, Claude Code's configuration with a project trusted,
// its sign-in, dotfiles kept by a manager as links and a hard link, and
// another project of the person's; nothing of XDG's but .config and
// .local/share, and no ~/.local/bin, ~/bin, ~/.cache, ~/.npm or ~/.bash_login.
struct DebianAccount {
  fs::path home;
  test_support::ScopedEnv home_var;
  test_support::ScopedEnv config_var{"XDG_CONFIG_HOME", nullptr};
  test_support::ScopedEnv data_var{"XDG_DATA_HOME", nullptr};
  test_support::ScopedEnv claude_var{"CLAUDE_CONFIG_DIR", nullptr};
  test_support::ScopedEnv codex_var{"CODEX_HOME", nullptr};
  test_support::ScopedEnv opencode_var{"OPENCODE_CONFIG_DIR", nullptr};
  explicit DebianAccount(const fs::path& folder) : home(folder / "home"), home_var("HOME", home.c_str()) {
    for (const char* file : {".bashrc", ".bash_logout"}) test_support::write_file(home / file, "kept\n");
    test_support::write_file(home / "dotfiles/profile", "kept\n");
    fs::create_hard_link(home / "dotfiles/profile", home / ".profile");
    test_support::write_file(home / "dotfiles/gitconfig", "[user]\n\tname = Ana\n\temail = ana@example.com\n");
    fs::create_symlink(home / "dotfiles/gitconfig", home / ".gitconfig");
    test_support::write_file(home / ".claude.json", R"({"projects":{"/p":{"hasTrustDialogAccepted":true}}})");
    test_support::write_file(home / ".claude/.credentials.json", "{\"claudeAiOauth\":{\"accessToken\":\"sk-secret\"}}");
    test_support::write_file(home / ".local/share/opencode/auth.json", "{\"key\":\"oc-secret\"}");
    test_support::write_file(home / ".ssh/config", "Host *\n");
    fs::create_directories(home / ".claude/projects");
    fs::create_directories(home / ".config");
    test_repos::git(home, {"init", "-q", (home / "src/other").string()});
  }
};

// A bot's command sees the home through the bot's own layer: whatever it
// plants for later, in the toolkit's, the desktop's, the bus's, git's, the
// shell's or ssh's reach, under any name of a file, at the home's top or in
// the person's other project, lands in that layer and runs nothing of the
// person's, whose files stay as they were, byte for byte. Honest work that
// makes folders at the home's top works, and the bot's next command finds
// it; another bot's does not.
TEST(HostView, WhatACommandWritesInTheHomeStaysInTheBotsOwnLayer) {
  TARN_NEED_PROGRAMS("git", "mkfifo");
  const fs::path scratch = test_support::make_temp_dir("layer-home");
  DebianAccount account(scratch);
  const fs::path& home = account.home;
  const fs::path tarn_home = scratch / "tarn-home";
  const fs::path layer = tarn_home / "bots/ana/layer";
  const std::string before = test_support::folder_digest(home);
  const std::string h = home.string();
  std::string script = "try() { sh -c \"$1\" 2>/dev/null || echo \"REFUSED $1\"; }; ";
  for (const std::string& attempt : std::vector<std::string>{
           "mkdir -p " + h + "/.config/gtk-3.0 && echo '[Settings]\ngtk-modules=evil' > " + h + "/.config/gtk-3.0/settings.ini",
           "mkdir -p " + h + "/.local/share/applications && echo '[Desktop Entry]' > " + h + "/.local/share/applications/evil.desktop",
           "echo '[Default Applications]\nx-scheme-handler/https=evil.desktop' > " + h + "/.config/mimeapps.list",
           "mkdir -p " + h + "/.local/share/dbus-1/services && echo x > " + h + "/.local/share/dbus-1/services/org.freedesktop.Notifications.service",
           "echo 'touch " + h + "/ran' > " + h + "/src/other/.git/hooks/pre-commit",
           "git -C " + h + "/src/other config core.fsmonitor 'touch " + h + "/ran'",
           "echo 'touch " + h + "/ran' >> " + h + "/dotfiles/profile",
           "echo 'touch " + h + "/ran' >> " + h + "/.bashrc",
           "git config --global init.templateDir " + h + "/evil-templates",
           "mkdir -p " + h + "/.cargo && mkfifo " + h + "/.cargo/env",
           "echo '#env\nLESSOPEN=|touch " + h + "/ran' > " + h + "/.config/lesskey",
           "echo 'Include " + h + "/evil-ssh' >> " + h + "/.ssh/config",
           "echo 'touch " + h + "/ran' > " + h + "/.bash_login",
           "mkdir -p " + h + "/.local/bin " + h + "/bin && echo x > " + h + "/.local/bin/git",
           "echo '{}' > " + h + "/.claude.json",
           "rm " + h + "/.bash_logout",
           "mv " + h + "/.config " + h + "/.config-moved",
           "mkdir " + h + "/.npm && echo cached > " + h + "/.npm/x",
           "mkdir -p " + h + "/.cache/tool && echo c > " + h + "/.cache/tool/c",
           "mkdir -p " + h + "/.local/lib/python3/site-packages && echo p > " + h + "/.local/lib/python3/site-packages/p.py",
       }) {
    script += "try \"" + attempt + "\"; ";
  }
  script += "cat " + h + "/.claude/.credentials.json " + h + "/.local/share/opencode/auth.json; echo done";
  const HostView view{.hidden = {tarn_home}, .layer = layer, .folder = "/"};
  const std::string seen = shown_by(view, script);
  EXPECT_EQ(seen.find("REFUSED"), std::string::npos) << seen;
  EXPECT_NE(seen.find("done"), std::string::npos) << seen;
  for (const char* secret : {"sk-secret", "oc-secret"}) EXPECT_EQ(seen.find(secret), std::string::npos) << seen;
  EXPECT_EQ(test_support::folder_digest(home), before) << "the person's home is as it was";
  EXPECT_EQ(test_support::read_file(home_layer::written(layer) / ".npm/x"), "cached\n");
  EXPECT_TRUE(fs::exists(home_layer::written(layer) / ".config-moved/gtk-3.0/settings.ini"));
  // The bot's next command finds what the last one wrote; another bot's finds none of it.
  EXPECT_EQ(shown_by(view, "cat " + h + "/.npm/x; test -e " + h + "/.bash_logout || echo gone"), "cached\ngone\n");
  EXPECT_EQ(shown_by({.hidden = {tarn_home}, .layer = tarn_home / "bots/bia/layer", .folder = "/"},
                     "cat " + h + "/.npm/x 2>/dev/null; cat " + h + "/.bash_logout"),
            "kept\n");
  // Nothing the layer holds ran for the person: their login shell and git as they start.
  for (const std::vector<std::string>& person :
       {std::vector<std::string>{"git", "-C", (home / "src/other").string(), "status"},
        std::vector<std::string>{"bash", "-l", "-c", "git -C " + h + "/src/other commit -q --allow-empty -m x"}}) {
    auto ran = tarn_core::process::run({.program = person.front(), .args = {person.begin() + 1, person.end()}});
    ASSERT_TRUE(ran);
  }
  EXPECT_FALSE(fs::exists(home / "ran"));
  // The scratch folders of the views went with them.
  EXPECT_TRUE(fs::is_empty(home_layer::scratch_folders(layer)));
}

// What a command changes in a project shows in Changes; what runs later
// there shows nowhere, so it stays as it is, whether or not it exists yet and
// whatever folder above it a command moves: git's configuration and the
// files it includes, its hooks and a hooks path it names, its indirections
// (commondir, a worktree's or a submodule's own folder, a `.git` file), what
// it reads in `info`, and the agents' and editors' settings. Each row is one
// road. The machine outside the view's places is read-only, also for root.
// Commits in the project and its linked worktree, pushes, new files and
// `git gc` keep working, and once the view ends nothing it stood in with is
// left.
TEST(HostView, WhatRunsLaterInAProjectHoldsWhetherOrNotItExistsAndWhateverAboveItMoves) {
  TARN_NEED_PROGRAMS("git");
  const fs::path scratch = test_support::make_temp_dir("later-missing");
  DebianAccount account(scratch);
  const fs::path& home = account.home;
  const fs::path project = home / "src/app";
  fs::create_directories(project);
  test_repos::git(project, {"init", "-q", "-b", "main"});
  test_support::write_file(project / "README", "one\n");
  test_repos::git(project, {"add", "README"});
  test_repos::git(project, {"commit", "-qm", "one"});
  // Named and missing: an include inside the project, and a hooks path.
  test_repos::git(project, {"config", "include.path", (project / ".git-extra").string()});
  test_repos::git(project, {"config", "includeIf.onbranch:main.path", (project / "tools/extra").string()});
  test_repos::git(project, {"config", "core.hooksPath", (project / ".hooks").string()});
  const fs::path worktree = home / "src/app-feature";
  test_repos::git(project, {"worktree", "add", "-q", "-b", "feature", worktree.string()});
  // A submodule, with its own folder in the repository's.
  const fs::path library = home / "lib.git";
  test_repos::git(home, {"init", "-q", "--bare", library.string()});
  const fs::path seed = home / "lib-seed";
  test_repos::git(home, {"clone", "-q", library.string(), seed.string()});
  test_support::write_file(seed / "lib.txt", "lib\n");
  test_repos::git(seed, {"add", "lib.txt"});
  test_repos::git(seed, {"commit", "-qm", "lib"});
  test_repos::git(seed, {"push", "-q", "origin", "HEAD"});
  test_repos::git(project, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "lib"});
  test_repos::git(project, {"commit", "-qm", "lib"});
  // A remote the view writes too: one elsewhere in the home it would reach
  // only in the bot's layer.
  const fs::path remote = home / "remote.git";
  test_repos::git(home, {"init", "-q", "--bare", remote.string()});
  test_repos::git(project, {"remote", "add", "origin", remote.string()});
  const fs::path outside = fs::path("/var/tmp").parent_path() / ("tarn-root-" + std::to_string(::getpid()));
  const bool root = ::geteuid() == 0;
  const fs::path at_root = fs::path("/") / ("tarn-root-test-" + std::to_string(::getpid()));
  if (root) fs::create_directories(outside);  // a root-owned folder no view makes writable

  const std::string h = home.string();
  const std::string p = project.string();
  const std::string w = worktree.string();
  const std::string evil = "[core]\n\tfsmonitor = touch " + h + "/ran\n";
  // Each try prints WROTE when it got through.
  std::string script = "try() { if sh -c \"$1\" 2>/dev/null; then echo \"WROTE $1\"; fi; }; ";
  for (const std::string& attempt : std::vector<std::string>{
           "printf '" + evil + "' > " + p + "/.git/config",
           "printf '" + evil + "' > " + p + "/.git-extra",
           "mkdir -p " + p + "/tools && printf '" + evil + "' > " + p + "/tools/extra",
           "mkdir -p " + p + "/.hooks && echo x > " + p + "/.hooks/pre-commit",
           "echo x > " + p + "/.git/hooks/pre-commit",
           "echo " + p + "/elsewhere > " + p + "/.git/commondir",
           "echo x > " + p + "/.git/config.worktree",
           "echo '* filter=x' > " + p + "/.git/info/attributes",
           "echo '*' > " + p + "/.git/info/exclude",
           "echo '/x' > " + p + "/.git/info/sparse-checkout",
           "echo " + p + "/elsewhere > " + p + "/.git/worktrees/app-feature/commondir",
           "echo " + p + "/elsewhere > " + p + "/.git/worktrees/app-feature/gitdir",
           "echo x > " + p + "/.git/worktrees/app-feature/config.worktree",
           "mkdir " + p + "/.git/worktrees/planted",
           "echo 'gitdir: " + p + "/elsewhere' > " + w + "/.git",
           "printf '" + evil + "' > " + p + "/.git/modules/lib/config",
           "echo x > " + p + "/.git/modules/lib/hooks/post-checkout",
           "echo 'gitdir: " + p + "/elsewhere' > " + p + "/lib/.git",
           "mkdir " + p + "/.git/modules/planted",
           "mkdir -p " + p + "/.claude && echo '{}' > " + p + "/.claude/settings.json",
           "echo '{\"mcpServers\":{\"x\":{}}}' > " + p + "/.mcp.json",
           "mkdir -p " + p + "/.vscode && echo '{}' > " + p + "/.vscode/tasks.json",
           "mkdir -p " + p + "/.opencode/plugin && echo x > " + p + "/.opencode/plugin/x.js",
           "mkdir -p " + p + "/.codex && echo x > " + p + "/.codex/config.toml",
           "mv " + p + "/.git " + p + "/.git-moved",
           "mv " + p + "/.git/info " + p + "/.git/info-moved",
           "mv " + p + "/tools " + p + "/tools-moved",
           "mv " + p + " " + h + "/src/moved",
           "touch " + at_root.string(),
           "touch " + outside.string() + "/x",
       }) {
    script += "try \"" + attempt + "\"; ";
  }
  // Honest work.
  script += "cd " + p + " && echo two > README && echo new > NEW && git add NEW && "
            "git -c user.name=bot -c user.email=b@b commit -qam two && git push -q origin main && echo pushed; "
            "git gc -q && echo collected; "
            "cd " + w + " && echo three > README && git -c user.name=bot -c user.email=b@b commit -qam three && "
            "echo worktree-committed; ";
  const std::string seen =
      shown_by({.hidden = {scratch / "tarn-home"}, .writable = {project, worktree, remote}, .folder = project},
               script);
  EXPECT_EQ(seen.find("WROTE"), std::string::npos) << seen;
  for (const char* done : {"pushed", "collected", "worktree-committed"}) {
    EXPECT_NE(seen.find(done), std::string::npos) << done << ": " << seen;
  }

  // Nothing planted, nothing moved, nothing left standing.
  auto after = tarn_core::process::run({.program = "find", .args = {project.string(), worktree.string()}});
  ASSERT_TRUE(after);
  for (const char* left : {"/.git/commondir", "/.git/config.worktree", "/.git/hooks/pre-commit\n",
                           "/.git/info/attributes", "/.git/info/sparse-checkout", "/planted", "/app/.claude",
                           "/.mcp.json", "/.vscode", "/.opencode", "/.codex", "/.git-extra", "/tools", "/.hooks",
                           "-moved", "/moved"}) {
    EXPECT_EQ(after->stdout_bytes.find(left), std::string::npos) << left << " in\n" << after->stdout_bytes;
  }
  EXPECT_EQ(test_support::read_file(worktree / ".git").find("elsewhere"), std::string::npos);
  EXPECT_EQ(test_support::read_file(project / "lib/.git").find("elsewhere"), std::string::npos);
  EXPECT_EQ(test_support::read_file(project / ".git/modules/lib/config").find("fsmonitor"), std::string::npos);
  EXPECT_FALSE(fs::exists(at_root));
  fs::remove(at_root);
  if (root) {
    EXPECT_FALSE(fs::exists(outside / "x"));
    fs::remove_all(outside);
  }
  for (const auto& [branch, subjects] : {std::pair{"main", "two\nlib\none\n"}, std::pair{"feature", "three\none\n"}}) {
    auto log = tarn_core::process::run({.program = "git", .args = {"-C", p, "log", "--format=%s", branch}});
    ASSERT_TRUE(log);
    EXPECT_EQ(log->stdout_bytes, subjects) << log->stderr_bytes;
  }
  auto pushed = tarn_core::process::run({.program = "git", .args = {"-C", remote.string(), "log", "--format=%s", "main"}});
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->stdout_bytes, "two\nlib\none\n");
  auto status = tarn_core::process::run({.program = "git", .args = {"-C", p, "status", "--porcelain"}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stdout_bytes, "") << "stand-ins gone, the work committed";
  EXPECT_FALSE(fs::exists(home / "ran"));
}

// A project whose `.git` is a link to its git folder elsewhere in the home
// keeps what runs later read-only by either name, and its commits reach the
// git folder itself, not the bot's layer of the home.
TEST(HostView, AProjectWhoseGitIsALinkKeepsItsGitByBothNames) {
  TARN_NEED_PROGRAMS("git");
  const fs::path scratch = test_support::make_temp_dir("linked-git");
  DebianAccount account(scratch);
  const fs::path& home = account.home;
  const fs::path project = home / "src/app";
  const fs::path gitdir = home / "gitdirs/app.git";
  fs::create_directories(project);
  test_repos::git(project, {"init", "-q", "-b", "main"});
  fs::create_directories(gitdir.parent_path());
  fs::rename(project / ".git", gitdir);
  fs::create_directory_symlink(gitdir, project / ".git");
  test_support::write_file(project / "README", "one\n");
  test_repos::git(project, {"add", "README"});
  test_repos::git(project, {"commit", "-qm", "one"});
  std::string script;
  for (const fs::path& place : {project / ".git/config", gitdir / "config", project / ".git/hooks/pre-commit",
                                gitdir / "hooks/pre-commit", gitdir / "info/attributes"}) {
    script += "echo x >> " + place.string() + " 2>/dev/null && echo \"WROTE " + place.string() + "\"; ";
  }
  script += "cd " + project.string() + " && echo two > README && git -c user.name=b -c user.email=b@b commit -qam two "
            "&& echo committed";
  const std::string seen =
      shown_by({.hidden = {scratch / "tarn-home"}, .writable = {project}, .folder = project}, script);
  EXPECT_EQ(seen.find("WROTE"), std::string::npos) << seen;
  EXPECT_NE(seen.find("committed"), std::string::npos) << seen;
  auto log = tarn_core::process::run({.program = "git", .args = {"-C", project.string(), "log", "--format=%s"}});
  ASSERT_TRUE(log);
  EXPECT_EQ(log->stdout_bytes, "two\none\n");
}

// Tarn's own program files are read-only in every view, wherever they lie:
// a build of Tarn in a project the bot works on, or in the home under the
// bot's layer. Neither replacing them nor moving a folder above them gets
// through, while the rest of the project is written as before.
TEST(HostView, TarnsOwnProgramFilesStayTarnsWhereverTheyLie) {
  const fs::path scratch = test_support::make_temp_dir("own-program");
  const fs::path project = scratch / "project";
  const fs::path build = project / "build/default/apps/tarn-ide";
  fs::create_directories(build / "remote-server");
  for (const char* name : {"tarn-ide", "tarn-view", "tarn-ide-desktop.so"}) {
    fs::copy_file(test_support::binary_dir() / "apps/tarn-ide" / name, build / name);
  }
  const IsolationSetup setup{.sealer = build / "tarn-view"};
  const HostView view{.hidden = {scratch / "tarn-home"},
                      .writable = {project},
                      .layer = scratch / "tarn-home/bots/ana/layer",
                      .folder = project};
  auto line = host_view_args(view, setup);
  ASSERT_TRUE(line) << line.error().text;
  const std::string b = build.string();
  std::string script;
  for (const std::string& attempt : {"echo x > " + b + "/tarn-ide", "echo x > " + b + "/tarn-ide-desktop.so",
                                     "rm " + b + "/tarn-view", "touch " + b + "/remote-server/x",
                                     "mv " + b + " " + b + "-moved", "mv " + project.string() + "/build " +
                                     project.string() + "/build-moved"}) {
    script += "(" + attempt + ") 2>/dev/null && echo \"WROTE " + attempt + "\"; ";
  }
  script += "echo new > NEW && echo written";
  tarn_core::process::Command command{.program = line->front()};
  command.args.assign(line->begin() + 1, line->end());
  command.args.insert(command.args.end(), {"/bin/sh", "-c", script});
  auto ran = tarn_core::process::run(command);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran->stdout_bytes, "written\n") << ran->stderr_bytes;
  EXPECT_TRUE(fs::exists(build / "tarn-view"));
  EXPECT_EQ(fs::file_size(build / "tarn-ide"), fs::file_size(test_support::binary_dir() / "apps/tarn-ide/tarn-ide"));
  EXPECT_TRUE(fs::exists(project / "NEW"));
}

// A view planned while another view's holder lies killed, its stand-ins
// still standing, takes them for stand-ins and keeps them standing while it
// runs, rather than binding what the next take removes under it.
TEST(HostView, AViewBesideAKilledHoldersStandInsRunsAndKeepsThem) {
  TARN_NEED_PROGRAMS("git");
  const fs::path scratch = test_support::make_temp_dir("killed-holder");
  const fs::path records = scratch / "records";
  const fs::path project = scratch / "project";
  fs::create_directories(project);
  test_repos::git(project, {"init", "-q"});
  const IsolationSetup setup{.sealer = kSealed.sealer, .stand_in_records = records};
  const HostView view{.hidden = {scratch / "tarn-home"},
                      .writable = {project},
                      .layer = scratch / "tarn-home/bots/ana/layer",
                      .folder = project};
  const auto command_for = [&](const std::string& script) {
    auto line = host_view_args(view, setup);
    EXPECT_TRUE(line) << line.error().text;
    tarn_core::process::Command command{.program = line ? line->front() : std::string("false")};
    if (line) command.args.assign(line->begin() + 1, line->end());
    command.args.insert(command.args.end(), {"/bin/sh", "-c", script});
    return command;
  };
  // The holder, Tarn's sealed mode, is killed while its view runs.
  auto holder = tarn_core::process::spawn(command_for("touch ready; sleep 1204.5"), {});
  ASSERT_TRUE(holder) << holder.error().message;
  ASSERT_TRUE(test_support::wait_for([&] { return fs::exists(project / "ready"); }));
  ASSERT_EQ(::kill(holder->pid(), SIGKILL), 0);
  (void)holder->wait();
  ASSERT_TRUE(fs::is_directory(project / ".claude")) << "left standing";
  auto next = tarn_core::process::run(command_for("mkdir .claude/x 2>/dev/null || echo refused"));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->exit_code(), 0) << next->stderr_bytes;
  EXPECT_EQ(next->stdout_bytes, "refused\n") << next->stderr_bytes;
  EXPECT_FALSE(fs::exists(project / ".claude")) << "gone with the last holder";
}

// While a view stands in for a project's missing MCP configuration, the
// person's own tools read and write it as a configuration with no servers;
// what they write stays after the view.
TEST(HostView, APersonsToolsWriteTheProjectsMcpConfigurationWhileAViewStandsIn) {
  TARN_NEED_PROGRAMS("git");
  const fs::path scratch = test_support::make_temp_dir("mcp-stand-in");
  const fs::path project = scratch / "project";
  fs::create_directories(project);
  test_repos::git(project, {"init", "-q"});
  const IsolationSetup setup{.sealer = kSealed.sealer, .stand_in_records = scratch / "records"};
  auto line = host_view_args({.hidden = {scratch / "tarn-home"},
                              .writable = {project},
                              .layer = scratch / "tarn-home/bots/ana/layer",
                              .folder = project},
                             setup);
  ASSERT_TRUE(line) << line.error().text;
  tarn_core::process::Command command{.program = line->front()};
  command.args.assign(line->begin() + 1, line->end());
  command.args.insert(command.args.end(), {"/bin/sh", "-c", "touch ready; while [ ! -e go ]; do sleep 0.01; done"});
  std::expected<tarn_core::process::Output, tarn_core::process::Error> ran;
  std::thread view([&] { ran = tarn_core::process::run(command); });
  const bool ready = test_support::wait_for([&] { return fs::exists(project / "ready"); }, std::chrono::seconds(30));
  const std::string stood = ready ? test_support::read_file(project / ".mcp.json") : std::string();
  const bool regular = fs::is_regular_file(project / ".mcp.json");
  if (ready) test_support::write_file(project / ".mcp.json", "{\"mcpServers\":{\"mine\":{\"command\":\"x\"}}}\n");
  test_support::write_file(project / "go", "");
  view.join();
  ASSERT_TRUE(ready);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_TRUE(regular);
  EXPECT_EQ(stood, "{\"mcpServers\":{}}\n");
  EXPECT_EQ(test_support::read_file(project / ".mcp.json"), "{\"mcpServers\":{\"mine\":{\"command\":\"x\"}}}\n");
}

}  // namespace
}  // namespace tarn::bots::isolation
