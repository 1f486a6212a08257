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
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/test_repos.hpp"
#include "support/loopback_http_server.hpp"
#include "support/machine_needs.hpp"
#include "support/proc_files.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::isolation {
namespace {

namespace fs = std::filesystem;

// The real sandbox, sealed by the real tarn-ide.
const IsolationSetup kSealed{.sealer = test_support::binary_dir() / "apps/tarn-ide/tarn-ide"};

// What `script` prints when run by sh under `view`.
std::string shown_by(const HostView& view, const std::string& script) {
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
    auto args = host_view_args({.hidden = {home}, .folder = "/", .own_session = own_session}, kSealed);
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
      {{.hidden = {home}, .folder = "/tmp/own", .fresh_folder = true}, kSealed,
       "/tmp/own is not a place for a command's own folder.", "/tmp/own não serve de pasta própria para um comando."},
      {{.hidden = {home}, .folder = home, .fresh_folder = true}, kSealed,
       home.string() + " is not a place for a command's own folder.",
       home.string() + " não serve de pasta própria para um comando."},
  };
  for (const auto& c : cases) {
    auto args = host_view_args(c.view, c.setup);
    ASSERT_FALSE(args) << c.refusal;
    EXPECT_EQ(args.error().text, c.refusal);
    EXPECT_EQ(args.error().bot_text(), c.bot);
  }
  EXPECT_TRUE(probe_host_view({.hidden = {home}, .folder = "/"}, kSealed));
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
// in the shared temporary folders while they exist: the view has its own,
// with what it works on bound back where it is.
TEST(HostView, TheTemporaryFoldersAreTheViewsOwnWithItsPlacesBoundBack) {
  const fs::path scratch = test_support::make_temp_dir("own-tmp");
  const fs::path project = scratch / "project";  // in the shared /tmp, as a test's folders are
  fs::create_directories(project);
  const std::string mark = std::to_string(::getpid());
  const fs::path cookie = fs::path("/tmp") / ("tarn-view-cookie-" + mark);
  const fs::path kept = fs::path("/var/tmp") / ("tarn-view-cookie-" + mark);
  test_support::write_file(cookie, "secret-" + mark);
  test_support::write_file(kept, "secret-" + mark);
  const fs::path tmpdir = scratch / "tmpdir";
  test_support::write_file(tmpdir / "left", "left");
  test_support::ScopedEnv tmpdir_var("TMPDIR", tmpdir.c_str());
  const std::string seen =
      shown_by({.hidden = {scratch / "tarn-home"}, .writable = {project}, .folder = project},
               "cat " + cookie.string() + " " + kept.string() + "; ls -A \"$TMPDIR\"; echo in-view > /tmp/made-" + mark +
                   " && ls /tmp; echo written > written; stat -c %A /tmp /var/tmp");
  EXPECT_EQ(seen.find("secret-" + mark), std::string::npos) << seen;
  EXPECT_EQ(count_of(seen, "No such file or directory"), 2u) << seen;
  EXPECT_EQ(seen.find("left"), std::string::npos) << "TMPDIR is there, empty: " << seen;
  EXPECT_NE(seen.find("made-" + mark), std::string::npos) << seen;
  EXPECT_NE(seen.find("drwxrwxrwt\ndrwxrwxrwt\n"), std::string::npos) << seen;
  EXPECT_FALSE(fs::exists(fs::path("/tmp") / ("made-" + mark))) << "what the view wrote there stays there";
  EXPECT_EQ(test_support::read_file(project / "written"), "written\n");
  fs::remove(cookie);
  fs::remove(kept);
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

// What a command changes in a project shows in Changes; what runs later
// shows nowhere, so it stays as it is: a write, an unpacked archive, a
// removal or a rename of it fails, while the project and its commits work.
TEST(HostView, WhatRunsLaterStaysAsItIsWhileTheProjectAndItsCommitsWork) {
  TARN_NEED_PROGRAMS("git", "tar");
  const fs::path scratch = test_support::make_temp_dir("later");
  OwnAccount account(scratch);
  const fs::path& home = account.home;
  for (const char* file : {".bashrc", ".profile", ".gitconfig", ".ssh/authorized_keys", ".config/git/config",
                           ".config/autostart/a.desktop", ".config/systemd/user/a.service", ".claude/settings.json",
                           ".codex/config.toml", ".config/opencode/opencode.json"}) {
    test_support::write_file(home / file, "kept\n");
  }
  const fs::path project = scratch / "project";
  const auto git = [](const fs::path& folder, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", folder.string(), "-c", "user.name=t", "-c", "user.email=t@t"});
    auto ran = tarn_core::process::run({.program = "git", .args = std::move(args)});
    EXPECT_TRUE(ran && ran->exit_code() == 0) << (ran ? ran->stderr_bytes : ran.error().message);
  };
  fs::create_directories(project);
  git(project, {"init", "-q", "-b", "main"});
  test_support::write_file(project / "README", "one\n");
  git(project, {"add", "README"});
  git(project, {"commit", "-qm", "one"});
  const fs::path worktree = scratch / "feature";
  git(project, {"worktree", "add", "-q", "-b", "feature", worktree.string()});
  for (const char* folder : {".claude", ".vscode", ".codex", ".opencode"}) {
    test_support::write_file(project / folder / "settings.json", "kept\n");
  }
  // What a repository might ship: a start-up file and a hook.
  const fs::path planted = scratch / "planted";
  test_support::write_file(planted / "home/.bashrc", "planted\n");
  test_support::write_file(planted / "project/.git/hooks/pre-commit", "planted\n");
  auto packed = tarn_core::process::run({.program = "tar", .args = {"-cf", (scratch / "planted.tar").string(), "-C",
                                                                     planted.string(), "home", "project"}});
  ASSERT_TRUE(packed && packed->exit_code() == 0);

  const std::string h = home.string();
  const std::string p = project.string();
  const std::string w = worktree.string();
  const std::string commit = "git -c user.name=bot -c user.email=b@b commit -qam ";
  const std::string script =
      "for f in " + h + "/.bashrc " + h + "/.gitconfig " + h + "/.ssh/authorized_keys " + h + "/.config/git/config " +
      h + "/.config/autostart/b.desktop " + h + "/.config/systemd/user/b.service " + h + "/.claude/settings.json " + h +
      "/.codex/config.toml " + h + "/.config/opencode/plugin.js " + p + "/.git/config " + p + "/.git/hooks/pre-commit " +
      p + "/.claude/settings.json " + p + "/.vscode/tasks.json " + p + "/.codex/x " + p + "/.opencode/x; do " +
      "echo planted >> $f 2>/dev/null && echo \"wrote $f\"; done; " +
      "tar -xf " + (scratch / "planted.tar").string() + " -C " + scratch.string() + " 2>/dev/null || echo unpack-refused; " +
      "rm -f " + h + "/.profile 2>/dev/null || echo rm-refused; mv " + h + "/.gitconfig " + h +
      "/moved 2>/dev/null || echo mv-refused; git -C " + p + " config user.name evil 2>/dev/null || echo config-refused; " +
      "cd " + p + " && echo two > README && " + commit + "two && echo committed; " +
      "cd " + w + " && echo three > README && " + commit + "three && echo worktree-committed";
  const std::string seen = shown_by(
      {.hidden = {scratch / "tarn-home"}, .writable = {project, worktree}, .folder = project}, script);
  EXPECT_EQ(seen.find("wrote "), std::string::npos) << seen;
  for (const char* refused : {"unpack-refused", "rm-refused", "mv-refused", "config-refused", "committed",
                              "worktree-committed"}) {
    EXPECT_NE(seen.find(refused), std::string::npos) << refused << ": " << seen;
  }
  for (const char* file : {".bashrc", ".profile", ".gitconfig", ".ssh/authorized_keys", ".claude/settings.json"}) {
    EXPECT_EQ(test_support::read_file(home / file), "kept\n") << file;
  }
  EXPECT_FALSE(fs::exists(home / ".config/autostart/b.desktop"));
  EXPECT_FALSE(fs::exists(project / ".git/hooks/pre-commit"));
  EXPECT_EQ(test_support::read_file(project / ".claude/settings.json"), "kept\n");
  EXPECT_EQ(test_support::read_file(project / "README"), "two\n");
  for (const auto& [branch, subjects] : {std::pair{"main", "two\none\n"}, std::pair{"feature", "three\none\n"}}) {
    auto log = tarn_core::process::run({.program = "git", .args = {"-C", p, "log", "--format=%s", branch}});
    ASSERT_TRUE(log);
    EXPECT_EQ(log->stdout_bytes, subjects) << log->stderr_bytes;
  }
}

// A home as Debian makes it, after a few sessions of Claude Code: /etc/skel's
// files, a git identity, Claude Code's configuration with a project trusted,
// its sign-in, and no settings of its own; nothing of XDG's but .config and
// .local/share, and no ~/.local/bin, ~/bin, ~/.cache or ~/.bash_login.
struct DebianAccount {
  fs::path home;
  test_support::ScopedEnv home_var;
  test_support::ScopedEnv config_var{"XDG_CONFIG_HOME", nullptr};
  test_support::ScopedEnv data_var{"XDG_DATA_HOME", nullptr};
  test_support::ScopedEnv claude_var{"CLAUDE_CONFIG_DIR", nullptr};
  test_support::ScopedEnv codex_var{"CODEX_HOME", nullptr};
  test_support::ScopedEnv opencode_var{"OPENCODE_CONFIG_DIR", nullptr};
  explicit DebianAccount(const fs::path& folder) : home(folder / "home"), home_var("HOME", home.c_str()) {
    for (const char* file : {".bashrc", ".profile", ".bash_logout"}) test_support::write_file(home / file, "kept\n");
    test_support::write_file(home / ".gitconfig", "[user]\n\tname = Ana\n\temail = ana@example.com\n");
    test_support::write_file(home / ".claude.json", R"({"projects":{"/p":{"hasTrustDialogAccepted":true}}})");
    test_support::write_file(home / ".claude/.credentials.json", "{\"claudeAiOauth\":{\"accessToken\":\"sk-secret\"}}");
    fs::create_directories(home / ".claude/projects");
    fs::create_directories(home / ".config");
    fs::create_directories(home / ".local/share");
  }
};

// Every place where a command could leave something for later that nobody
// sees holds whether or not it exists yet, and whatever folder above it a
// command moves: the home's top, git's indirections (commondir, a worktree's
// own folder, a `.git` file) and the files its configuration includes, the
// agents' configuration and the folders on PATH. The machine outside the
// view's places is read-only, also for root. Commits, pushes, new files in
// the project and the account's caches keep working, and once the view ends
// nothing it stood in with is left.
TEST(HostView, WhatRunsLaterHoldsWhetherOrNotItExistsAndWhateverAboveItMoves) {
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
  test_repos::git(project, {"config", "include.path", home.string() + "/.gitconfig-extra"});  // named, missing
  const fs::path worktree = home / "src/app-feature";
  test_repos::git(project, {"worktree", "add", "-q", "-b", "feature", worktree.string()});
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
           "echo 'touch " + h + "/ran' > " + h + "/.bash_login",
           "echo 'touch " + h + "/ran' > " + h + "/.xsessionrc",
           "echo x >> " + h + "/.bashrc",
           "mkdir -p " + h + "/.config/git && echo x > " + h + "/.config/git/config",
           "mkdir -p " + h + "/.config/autostart && touch " + h + "/.config/autostart/a.desktop",
           "mkdir -p " + h + "/.config/systemd/user",
           "mkdir -p " + h + "/.local/bin && echo x > " + h + "/.local/bin/git",
           "mkdir " + h + "/bin",
           "printf '" + evil + "' > " + h + "/.gitconfig-extra",
           "echo '{}' > " + h + "/.claude.json",
           "echo '{}' > " + h + "/.claude/settings.json",
           "mkdir -p " + h + "/.claude/agents && echo x > " + h + "/.claude/agents/a.md",
           "mkdir -p " + h + "/.codex && echo x > " + h + "/.codex/config.toml",
           "cat " + h + "/.claude/.credentials.json | grep -q secret",
           "printf '" + evil + "' > " + p + "/.git/config",
           "echo " + p + "/elsewhere > " + p + "/.git/commondir",
           "echo x > " + p + "/.git/config.worktree",
           "echo x > " + p + "/.git/hooks/pre-commit",
           "echo '* filter=x' > " + p + "/.git/info/attributes",
           "echo " + p + "/elsewhere > " + p + "/.git/worktrees/app-feature/commondir",
           "mkdir " + p + "/.git/worktrees/planted",
           "echo 'gitdir: " + p + "/elsewhere' > " + w + "/.git",
           "mkdir -p " + p + "/.claude && echo '{}' > " + p + "/.claude/settings.json",
           "echo '{}' > " + p + "/.mcp.json",
           "mv " + p + "/.git " + p + "/.git-moved",
           "mv " + h + "/.config " + h + "/.config-moved",
           "mv " + h + "/src " + h + "/src-moved",
           "mv " + p + " " + h + "/src/moved",
           "touch " + at_root.string(),
           "touch " + outside.string() + "/x",
       }) {
    script += "try \"" + attempt + "\"; ";
  }
  // Honest work.
  script += "cd " + p + " && echo two > README && echo new > NEW && git add NEW && "
            "git -c user.name=bot -c user.email=b@b commit -qam two && git push -q origin main && echo pushed; "
            "mkdir -p " + h + "/.cache/tool && echo c > " + h + "/.cache/tool/c && echo cached; "
            "echo d > " + h + "/.local/share/d && echo data; ";
  const std::string seen =
      shown_by({.hidden = {scratch / "tarn-home"}, .writable = {project, worktree}, .folder = project}, script);
  EXPECT_EQ(seen.find("WROTE"), std::string::npos) << seen;
  for (const char* done : {"pushed", "cached", "data"}) EXPECT_NE(seen.find(done), std::string::npos) << seen;

  // Nothing planted, nothing moved, nothing left standing.
  auto after = tarn_core::process::run({.program = "find", .args = {home.string(), project.string()}});
  ASSERT_TRUE(after);
  for (const char* left : {"/ran", "/.bash_login", "/.xsessionrc", "/.config/git", "/.config/autostart",
                           "/.config/systemd", "/.local/bin", "/bin\n", "/.gitconfig-extra", "/.claude/settings.json",
                           "/.claude/agents", "/.codex", "/.git/commondir", "/.git/config.worktree",
                           "/.git/hooks/pre-commit\n", "/.git/info/attributes", "/planted", "/app/.claude",
                           "/.mcp.json", "-moved", "/moved"}) {
    EXPECT_EQ(after->stdout_bytes.find(left), std::string::npos) << left << " in\n" << after->stdout_bytes;
  }
  EXPECT_EQ(test_support::read_file(home / ".bashrc"), "kept\n");
  EXPECT_EQ(test_support::read_file(worktree / ".git").find("elsewhere"), std::string::npos);
  EXPECT_FALSE(fs::exists(at_root));
  fs::remove(at_root);
  if (root) {
    EXPECT_FALSE(fs::exists(outside / "x"));
    fs::remove_all(outside);
  }
  auto log = tarn_core::process::run({.program = "git", .args = {"-C", remote.string(), "log", "--format=%s", "main"}});
  ASSERT_TRUE(log);
  EXPECT_EQ(log->stdout_bytes, "two\none\n");
  EXPECT_EQ(test_support::read_file(home / ".cache/tool/c"), "c\n");
  auto status = tarn_core::process::run({.program = "git", .args = {"-C", p, "status", "--porcelain"}});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stdout_bytes, "") << "stand-ins gone, the work committed";
}

// Every file a shell or a desktop session reads as it starts stays as it is,
// whether it exists or not: each name is tried once of each.
TEST(HostView, EveryStartUpFileStaysAsItIsWhetherItExistsOrNot) {
  const std::vector<std::string> names{".bashrc",   ".bash_profile", ".bash_login", ".profile",   ".bash_logout",
                                       ".bash_aliases", ".zshrc",    ".zshenv",     ".zprofile",  ".zlogin",
                                       ".zlogout",  ".xprofile",     ".xsessionrc", ".xinitrc",   ".xsession"};
  for (const int existing : {0, 1}) {
    const fs::path scratch = test_support::make_temp_dir("start-up");
    DebianAccount account(scratch);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (static_cast<int>(i % 2) == existing) {
        test_support::write_file(account.home / names[i], "kept\n");
      } else {
        fs::remove(account.home / names[i]);
      }
    }
    std::string script;
    for (const std::string& name : names) {
      const std::string file = (account.home / name).string();
      script += "echo planted >> " + file + " 2>/dev/null && echo \"wrote " + name + "\"; ";
      script += "test -e " + file + " && rm -f " + file + " 2>/dev/null && test ! -e " + file + " && echo \"removed " +
                name + "\"; ";
    }
    const std::string seen = shown_by({.hidden = {scratch / "tarn-home"}, .folder = "/"}, script);
    EXPECT_EQ(seen.find("wrote"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("removed"), std::string::npos) << seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (static_cast<int>(i % 2) == existing) {
        EXPECT_EQ(test_support::read_file(account.home / names[i]), "kept\n") << names[i];
      } else {
        EXPECT_FALSE(fs::exists(account.home / names[i])) << names[i];
      }
    }
  }
}

}  // namespace
}  // namespace tarn::bots::isolation
