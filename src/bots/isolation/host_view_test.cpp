#include "bots/isolation/host_view.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/process.hpp"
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
  EXPECT_TRUE(line) << line.error();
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
    ASSERT_TRUE(args) << args.error();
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

TEST(HostView, WhatCannotBeHiddenIsRefusedBeforeAnythingRuns) {
  const fs::path home = test_support::make_temp_dir("refused-home");
  const std::string kNoSealer = "Tarn cannot find its own program to seal the command; no command was started.";
  const struct {
    HostView view;
    IsolationSetup setup;
    std::string refusal;
  } cases[] = {
      {{.hidden = {home}, .folder = "/"}, {.sandbox = home / "bwrap", .sealer = kSealed.sealer},
       "Bubblewrap (/usr/bin/bwrap) isn't installed; no command was started."},
      {{.hidden = {home}, .folder = "/"}, {}, kNoSealer},
      {{.hidden = {home}, .folder = "/"}, {.sealer = home / "tarn-ide"}, kNoSealer},
      {{.hidden = {"/"}, .folder = "/"}, kSealed, "Tarn's files cannot be hidden under /."},
      {{.hidden = {home}, .folder = "/tmp/own", .fresh_folder = true}, kSealed,
       "/tmp/own is not a place for a command's own folder."},
      {{.hidden = {home}, .folder = home, .fresh_folder = true}, kSealed,
       home.string() + " is not a place for a command's own folder."},
  };
  for (const auto& c : cases) {
    auto args = host_view_args(c.view, c.setup);
    EXPECT_EQ(args ? std::string() : args.error(), c.refusal);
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
