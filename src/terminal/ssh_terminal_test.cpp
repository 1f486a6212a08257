// Terminals of SSH worktrees through the terminal manager, against the real
// tarn-server on a shell host (its remote commands run here through a
// stand-in ssh): the terminal runs in the host's daemon, its output and input
// cross the link, it attaches again after a lost link without losing or
// repeating a byte, a new desktop rejoins it, and closing it ends it on the
// host. A browser tool called in it works the agent page of its SSH worktree.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <expected>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "agents/browser_tool_handler.hpp"
#include "agents/foreground_reader.hpp"
#include "agents/hub_setup.hpp"
#include "browser/agent_browser_bridge.hpp"
#include "browser/browser_test_host.hpp"
#include "core/test_repos.hpp"
#include "remote/fake_host_for_tests.hpp"
#include "remote/remote_projects.hpp"
#include "remote/remote_request.hpp"
#include "remote/worktree_targets.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "team/team_service.hpp"
#include "terminal/output_channels.hpp"
#include "terminal/screen_reset.hpp"
#include "terminal/ssh_desk_test_support.hpp"
#include "terminal/terminal_test_support.hpp"
#include "terminal/text_delivery.hpp"

namespace tarn::terminal {
namespace {

namespace fs = std::filesystem;
namespace sc = remote::server_connection;
using namespace std::chrono_literals;
using ssh_desk::HostDesk;
using ssh_desk::start_real_host;
using testing_support::eventually;

std::string screen(TerminalManager& manager, const std::string& id) {
  auto snapshot = manager.snapshot(id);
  return snapshot ? snapshot->data : std::string();
}

// The numbers printed as "n<k>" lines, in the order they appear.
std::vector<int> counted(const std::string& text) {
  std::vector<int> seen;
  static const std::regex line("n([0-9]+)\r?\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    seen.push_back(std::stoi((*it)[1]));
  }
  return seen;
}

TEST(SshTerminal, RunsOnTheHostAndKeepsEveryByteAcrossALostLink) {
  HostDesk desk;
  test_support::TestApp app;
  auto manager = desk.manager(app);
  auto info = manager->create_terminal(desk.worktree, "printf 'up-%s\\n' $((40+2))", 100, 30, MemberBinding::automatic());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->shell, "ssh");
  ASSERT_TRUE(eventually([&] { return screen(*manager, info->id).find("up-42") != std::string::npos; }))
      << screen(*manager, info->id);
  EXPECT_EQ(desk.host_terminals(), std::vector<std::string>{info->id});

  ASSERT_TRUE(manager->write_input(
      info->id, "i=0; while [ $i -lt 150 ]; do i=$((i+1)); echo n$i; sleep 0.01; done; echo count-done\r"));
  ASSERT_TRUE(eventually([&] { return counted(screen(*manager, info->id)).size() >= 20; }));
  {
    std::shared_ptr<sc::Link> link;
    {
      std::lock_guard lock(desk.slot->mutex);
      link = desk.slot->link;
    }
    ASSERT_TRUE(link);
    sc::reset_link(*link);
  }
  // Typed while the link is down: it waits and follows the attach.
  ASSERT_TRUE(manager->write_input(info->id, "echo after-$((7*6))\r"));
  ASSERT_TRUE(eventually([&] { return screen(*manager, info->id).find("after-42") != std::string::npos; }, 20s))
      << screen(*manager, info->id);
  std::vector<int> expected(150);
  for (int i = 0; i < 150; ++i) expected[i] = i + 1;
  EXPECT_EQ(counted(screen(*manager, info->id)), expected);

  // The quitting desktop still answers it as a terminal that goes on on its host.
  manager->drain_at_exit();
  auto quitting = manager->session_info(info->id);
  ASSERT_TRUE(quitting) << quitting.error().message();
  EXPECT_TRUE(quitting->running || quitting->restorable);

  // A second desktop on the same records finds the terminal on the host.
  test_support::TestApp later_app;
  auto later = desk.manager(later_app);
  later->rejoin_sessions({});
  auto rejoined = later->session_info(info->id);
  ASSERT_TRUE(rejoined) << rejoined.error().message();
  EXPECT_TRUE(rejoined->running);
  ASSERT_TRUE(later->write_input(info->id, "echo again-$((2*3))\r"));
  ASSERT_TRUE(eventually([&] { return screen(*later, info->id).find("again-6") != std::string::npos; }))
      << screen(*later, info->id);

  ASSERT_TRUE(later->close_session(info->id));
  EXPECT_TRUE(eventually([&] { return desk.host_terminals().empty(); })) << desk.host_terminals().size();
  EXPECT_FALSE(later->session_info(info->id));
}

// A host whose server cannot start fails the test where the desk is made,
// instead of reading the error as a checkout.
TEST(SshTerminal, ADeskWhoseHostCannotStartItsServerFailsWhereItIsMade) {
  EXPECT_FATAL_FAILURE(
      {
        HostDesk desk(std::make_unique<remote::test_hosts::ShellHost>(remote::test_hosts::fast_timings(),
                                                                      test_support::make_temp_dir("no-builds")));
      },
      "connected");
}

// Closes every one of `ids` at the same time: each close succeeds.
void expect_each_closes_at_once(TerminalManager& manager, const std::vector<std::string>& ids) {
  std::vector<std::future<std::string>> closes;
  for (const auto& id : ids) {
    closes.push_back(std::async(std::launch::async, [&manager, id] {
      auto closed = manager.close_session(id);
      return closed ? std::string("closed") : closed.error().message();
    }));
  }
  for (auto& closed : closes) EXPECT_EQ(closed.get(), "closed");
}

// Closing a window of busy terminals on one host sends more kills at once
// than its link carries: they wait in line, and every close succeeds.
TEST(SshTerminal, ClosingManyBusyTerminalsOfOneHostClosesEachOne) {
  HostDesk desk;
  test_support::TestApp app;
  auto manager = desk.manager(app);
  std::vector<std::string> ids;
  for (int i = 0; i < 24; ++i) {
    auto info = manager->create_terminal(desk.worktree, "while :; do echo busy; sleep 0.01; done", 80, 24,
                                         MemberBinding::automatic());
    ASSERT_TRUE(info) << info.error().message();
    ids.push_back(info->id);
  }
  for (const auto& id : ids) {
    ASSERT_TRUE(eventually([&] { return screen(*manager, id).find("busy\r\nbusy") != std::string::npos; }, 20s));
  }
  expect_each_closes_at_once(*manager, ids);
  EXPECT_TRUE(eventually([&] { return desk.host_terminals().empty(); })) << desk.host_terminals().size();
}

// Terminals flooding their output keep the link busy with what they send
// back: more of them than a link has requests in flight still leave room to
// open more terminals, more at once than that too, and to close every one.
TEST(SshTerminal, ALinkBusyWithFloodingTerminalsStillOpensAndClosesThem) {
  HostDesk desk;
  test_support::TestApp app;
  auto manager = desk.manager(app);
  const auto open = [&](const std::string& command) -> std::expected<std::string, std::string> {
    auto info = manager->create_terminal(desk.worktree, command, 80, 24, MemberBinding::automatic());
    if (!info) return std::unexpected(info.error().message());
    return info->id;
  };
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < sc::kMaxPendingRequests + 4; ++i) {
    auto id = open("while :; do echo flood; sleep 0.01; done");
    ASSERT_TRUE(id) << "flooding terminal " << i << ": " << id.error();
    ids.push_back(*id);
  }
  for (const auto& id : ids) {
    ASSERT_TRUE(eventually([&] { return screen(*manager, id).find("flood\r\nflood") != std::string::npos; }, 20s));
  }
  std::vector<std::future<std::expected<std::string, std::string>>> opening;
  constexpr int kOpened = static_cast<int>(sc::kMaxPendingRequests) + 4;
  for (int i = 0; i < kOpened; ++i) {
    opening.push_back(
        std::async(std::launch::async, [&open, i] { return open(fmt::format("echo opened-$((40+{}))", i)); }));
  }
  for (int i = 0; i < kOpened; ++i) {
    auto id = opening[i].get();
    ASSERT_TRUE(id) << "terminal " << i << " opened among the floods: " << id.error();
    const std::string said = fmt::format("opened-{}", 40 + i);
    ASSERT_TRUE(eventually([&] { return screen(*manager, *id).find(said) != std::string::npos; }, 20s))
        << screen(*manager, *id);
    ids.push_back(*id);
  }
  expect_each_closes_at_once(*manager, ids);
  EXPECT_TRUE(eventually([&] { return desk.host_terminals().empty(); })) << desk.host_terminals().size();
}

TEST(SshTerminal, RefusalsComeBeforeAnythingStarts) {
  HostDesk desk;
  test_support::TestApp app;
  auto manager = desk.manager(app);
  const auto refusal = [&](const std::string& worktree, std::optional<std::string> command, std::uint16_t cols,
                           MemberBinding binding) {
    auto made = manager->create_terminal(worktree, std::move(command), cols, 24, binding);
    return made ? std::string("started") : made.error().message();
  };
  const std::string control = "Run commands longer than 2048 bytes or containing control characters in the SSH shell";
  EXPECT_EQ(refusal("tarn-ssh:abc", std::nullopt, 80, MemberBinding::automatic()),
            "The SSH worktree identifier is invalid");
  EXPECT_EQ(refusal(desk.worktree, std::nullopt, 80, MemberBinding::ephemeral()),
            "An SSH terminal must belong to a persistent Team member");
  EXPECT_EQ(refusal(desk.worktree, std::nullopt, 4097, MemberBinding::automatic()), "terminal size must be at least 1x1");
  EXPECT_EQ(refusal(desk.worktree, std::string(2049, 'x'), 80, MemberBinding::automatic()), control);
  EXPECT_EQ(refusal(desk.worktree, "echo a\tb", 80, MemberBinding::automatic()), control);
  // U+0085 inside: at either end the trim takes it as white space.
  EXPECT_EQ(refusal(desk.worktree, "echo \xC2\x85" "x", 80, MemberBinding::automatic()), control);
  EXPECT_EQ(refusal("tarn-ssh://0b5e6f70-1c2d-4e3f-8a9b-0c1d2e3f4a5b", std::nullopt, 80, MemberBinding::automatic()),
            "That remote checkout is no longer registered");
  EXPECT_EQ(desk.host_terminals(), std::vector<std::string>{});

  test_support::TestApp bare_app;
  auto bare = testing_support::make_manager(bare_app, std::make_shared<OutputChannels>(), std::nullopt, desk.db);
  EXPECT_EQ(bare->create_terminal(desk.worktree, std::nullopt, 80, 24, MemberBinding::automatic()).error().message(),
            "SSH worktrees are not available");
}

// Here the host's shell is a process of this machine at its prompt, as any
// local process may share the number a real host answers: the Team's checks
// read the terminal's agent from its hooks, never from this process table.
TEST(SshTerminal, ItsHostsProcessIdIsNotLookedUpHere) {
  HostDesk desk;
  test_support::TestApp app;
  auto hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("ssh-pid-hub"));
  app.state.manage(hub);
  auto manager = desk.manager(app);
  auto info = manager->create_terminal(desk.worktree, std::nullopt, 100, 30, MemberBinding::automatic());
  ASSERT_TRUE(info) << info.error().message();
  const std::string id = info->id;
  ASSERT_TRUE(manager->write_input(id, "echo ready-$((1+1))\r"));
  ASSERT_TRUE(eventually([&] { return screen(*manager, id).find("ready-2") != std::string::npos; })) << screen(*manager, id);
  const auto pid = (*manager->live_session(id))->pid();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(eventually([&] {
    return agents::proc_foreground_reader(*pid)->read().kind == agents::ForegroundAnswer::Kind::Shell;
  })) << "the number names a shell at its prompt here";

  EXPECT_FALSE(agent_left_for_shell(*manager, id));
  EXPECT_EQ(agent_in_foreground(*manager, id).error(), agent_not_in_foreground()) << "no agent is known";
  const auto hook = [&](const char* event) {
    const tarn_core::json::Value payload(tarn_core::json::Object{{"hook_event_name", tarn_core::json::Value(event)}});
    ASSERT_TRUE(hub->route_hook_request(id, {tarn_core::agents::HarnessId::Claude, payload}));
  };
  hook("UserPromptSubmit");
  ASSERT_TRUE(eventually([&] { return manager->session_info(id)->harness.has_value(); }));
  EXPECT_TRUE(agent_in_foreground(*manager, id)) << "the agent its hooks reported holds it";
  hook("SessionEnd");
  ASSERT_TRUE(eventually([&] { return !manager->session_info(id)->harness; }));
  EXPECT_EQ(agent_in_foreground(*manager, id).error(), agent_not_in_foreground());
  EXPECT_FALSE(agent_left_for_shell(*manager, id));

  ASSERT_TRUE(manager->close_session(id));
  hub->stop();
}

// The desktop's hub and the browser's agent entry on `service`, linked as setup links them.
struct BrowserDesk {
  std::shared_ptr<tarn_core::agents::HookHub> hub =
      tarn_core::agents::HookHub::start(test_support::make_temp_dir("ssh-browser-hub"));
  std::shared_ptr<browser::SessionOwners> owners = std::make_shared<browser::SessionOwners>();

  BrowserDesk(test_support::TestApp& app, HostDesk& desk, const std::shared_ptr<browser::BrowserService>& service) {
    app.state.manage(hub);
    app.state.manage(owners);
    app.state.manage(desk.state);
    agents::ToolServices tools;
    tools.browser =
        agents::browser_tool_handler(std::make_shared<browser::AgentBrowserBridge>(service, nullptr, nullptr, owners));
    agents::install_hub_handlers(app.handle, std::move(tools));
    agents::link_hub_to_remote(app.handle);
  }
  ~BrowserDesk() { hub->stop(); }
};

// Runs the host's own tool command in the terminal; its exit status, or -1 when it did not end.
int run_host_tool(TerminalManager& manager, const std::string& id, const std::string& mark) {
  EXPECT_TRUE(manager.write_input(
      id, fmt::format("'{}' --cli browser_console '{{}}'; echo {}:$?\r", test_support::server_program().string(), mark)));
  const std::regex ended(mark + ":([0-9]+)");
  std::smatch found;
  std::string text;
  if (!eventually([&] { return std::regex_search(text = screen(manager, id), found, ended); }, 20s)) return -1;
  if (found[1] != "0") ADD_FAILURE() << text;
  return std::stoi(found[1]);
}

// The host's own tool command, run in the terminal, reaches the desktop's
// browser entry through the host's hub and the terminal's stream; the page it
// gets belongs to the SSH worktree, as long as the terminal lives, and again
// once a new desktop has rejoined the terminal.
TEST(SshTerminal, ABrowserToolCalledInItWorksTheAgentPageOfItsSshWorktree) {
  HostDesk desk;
  const fs::path home = browser::test::lay_fake_engine(test_support::make_temp_dir("ssh-browser-home"));
  auto service = browser::BrowserService::create(home, nullptr, nullptr);
  // Also when a check stops the test: the browser's run folder lies in RAM.
  const std::unique_ptr<browser::BrowserService, void (*)(browser::BrowserService*)> closes(
      service.get(), [](browser::BrowserService* held) { held->close_browser(); });
  std::string id;
  {
    test_support::TestApp app;
    BrowserDesk browser_desk(app, desk, service);
    auto manager = desk.manager(app);
    auto info = manager->create_terminal(desk.worktree, std::nullopt, 120, 30, MemberBinding::automatic());
    ASSERT_TRUE(info) << info.error().message();
    id = info->id;
    EXPECT_EQ(browser_desk.owners->owner_of(id), browser::PageOwner::workspace(desk.worktree));
    EXPECT_EQ(run_host_tool(*manager, id, "first"), 0);
    const std::vector<browser::BrowserPageInfo> pages = service->page_infos();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].agent_page);
    EXPECT_EQ(pages[0].owner, browser::PageOwner::workspace(desk.worktree));
    manager->drain_at_exit();
  }

  test_support::TestApp later_app;
  BrowserDesk later_desk(later_app, desk, service);
  auto later = desk.manager(later_app);
  later->rejoin_sessions({});
  EXPECT_EQ(later_desk.owners->owner_of(id), browser::PageOwner::workspace(desk.worktree));
  EXPECT_EQ(run_host_tool(*later, id, "again"), 0);
  EXPECT_EQ(service->page_infos().size(), 1u) << "the worktree's agent page serves it again";

  ASSERT_TRUE(later->close_session(id));
  EXPECT_EQ(later_desk.owners->owner_of(id), std::nullopt);
}

// A Team member working on a host keeps its session there; the next desktop
// links to that host at start though no terminal row of its own names it.
TEST(SshTerminal, AStartReachesTheHostOfATeamMembersSessionThoughNoTerminalOfItsOwnIsThere) {
  HostDesk desk;
  team::TeamService team(desk.db, [](const std::string&) { return false; });
  team::NewAgentMember member;
  member.role = "Dev";
  member.harness = tarn_core::agents::HarnessId::Claude;
  member.worktree = desk.worktree;
  member.session_id = "a-session-on-the-host";
  ASSERT_TRUE(team.add_member(member));

  // The next desktop, with its own links.
  auto later_state = std::make_shared<remote::RemoteState>(desk.home, desk.db, desk.host.registry.resource_folder,
                                                           desk.host.registry.timings);
  auto slot = remote::host_slot(*later_state, desk.saved_host);
  ASSERT_TRUE(slot) << slot.error();
  const auto linked = [&] {
    std::lock_guard lock((*slot)->mutex);
    return (*slot)->link != nullptr;
  };
  ASSERT_FALSE(linked());
  test_support::TestApp app;
  auto later = testing_support::make_manager(app, std::make_shared<OutputChannels>(), std::nullopt, desk.db);
  later->set_remote_registry(later_state);
  later->rejoin_sessions({});
  EXPECT_TRUE(linked()) << "the host's link is up";
  EXPECT_TRUE(later->list_sessions().empty());
  remote::shutdown_remote(*later_state);
}

// A terminal rejoined after a restart has no process number at all here; the
// agent its kept hooks report still takes a waiting report.
TEST(SshTerminal, ARejoinedTerminalsAgentTakesTextWithoutAProcessIdHere) {
  HostDesk desk;
  std::string id;
  {
    test_support::TestApp app;
    auto manager = desk.manager(app);
    auto info = manager->create_terminal(desk.worktree, std::nullopt, 100, 30, MemberBinding::automatic());
    ASSERT_TRUE(info) << info.error().message();
    id = info->id;
    manager->drain_at_exit();
  }

  test_support::TestApp later_app;
  auto hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("ssh-rejoin-hub"));
  later_app.state.manage(hub);
  auto later = desk.manager(later_app);
  later->rejoin_sessions({});
  ASSERT_TRUE(later->session_info(id));
  EXPECT_FALSE((*later->live_session(id))->pid());
  for (const char* event : {"UserPromptSubmit", "Stop"}) {
    const tarn_core::json::Value payload(tarn_core::json::Object{{"hook_event_name", tarn_core::json::Value(event)}});
    ASSERT_TRUE(hub->route_hook_request(id, {tarn_core::agents::HarnessId::Claude, payload}));
  }
  ASSERT_TRUE(eventually([&] {
    return later->session_info(id)->agent_status == tarn_core::agents::AgentStatus::Done;
  }));
  EXPECT_TRUE(agent_in_foreground(*later, id));

  ASSERT_TRUE(later->close_session(id));
  hub->stop();
}

// Floods of numbered lines in a terminal on a host behind a real sshd: what
// reaches the screen, as a page draws it (a full reset clears it), holds
// every number in order; where the host's spool no longer kept what the
// screen missed, one line says how many bytes were dropped and what the host
// kept follows.
constexpr int kFloodLines = 300'000;
constexpr std::size_t kPad = 90;  // each line is "n<k> " and the pad: about a hundred bytes
const std::string kDroppedLine = " bytes of older output were dropped]";

// The page stand-in: every chunk of output as it comes; the first `slow`
// chunks are taken a tenth of a second apart, as a busy desktop takes them.
// With a drawing rate it takes chunks at once, as the window's channel does,
// and draws them at that rate: more than 2 MiB waiting would have ended the
// channel (its page then draws anew, dropping what waited), and a sender that
// asks for room waits while 1 MiB does.
struct Page {
  static constexpr std::size_t kEndsAt = 2 << 20;
  static constexpr std::size_t kRoomBelow = 1 << 20;
  std::mutex mutex;
  std::string bytes;
  int slow = 0;
  double draw_rate = 0;  // bytes a second; 0: drawn as taken
  std::size_t waiting = 0;
  std::size_t most_waiting = 0;
  std::chrono::steady_clock::time_point drawn_at = std::chrono::steady_clock::now();
  // Under the lock: what was drawn since the last look leaves the backlog.
  void draw() {
    const auto now = std::chrono::steady_clock::now();
    const auto drawn = static_cast<std::size_t>(std::chrono::duration<double>(now - drawn_at).count() * draw_rate);
    waiting -= std::min(waiting, drawn);
    drawn_at = now;
  }
  bool take(std::span<const std::uint8_t> message) {
    bool busy = false;
    {
      std::lock_guard lock(mutex);
      busy = slow > 0;
      if (busy) --slow;
    }
    if (busy) std::this_thread::sleep_for(100ms);
    std::lock_guard lock(mutex);
    bytes.append(reinterpret_cast<const char*>(message.data()) + 4, message.size() - 4);
    if (draw_rate > 0) {
      draw();
      waiting += message.size();
      most_waiting = std::max(most_waiting, waiting);
    }
    return true;
  }
  bool room(std::chrono::milliseconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (true) {
      {
        std::lock_guard lock(mutex);
        if (draw_rate <= 0) return true;
        draw();
        if (waiting <= kRoomBelow) return true;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  bool ever_ended() {
    std::lock_guard lock(mutex);
    return most_waiting > kEndsAt;
  }
  // The line the flood's last command prints, not the typed command's echo,
  // which names it too and comes first when the host is slow to answer.
  bool ends_with_flood() {
    std::lock_guard lock(mutex);
    return bytes.find("\nflood-done\r", bytes.size() > 400 ? bytes.size() - 400 : 0) != std::string::npos;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return bytes.size();
  }
  // What the screen and its scrollback hold: everything since the last full reset.
  std::string screen() {
    std::lock_guard lock(mutex);
    const auto reset = bytes.rfind("\x1b" "c");
    return reset == std::string::npos ? bytes : bytes.substr(reset + 2);
  }
  std::string before_reset() {
    std::lock_guard lock(mutex);
    return bytes.substr(0, std::min(bytes.size(), bytes.rfind("\x1b" "c")));
  }
};

// The flood's numbers in `text`, whole lines only, and the dropped lines' counts.
struct Read {
  std::vector<int> numbers;
  std::vector<std::uint64_t> dropped;
};
Read read_flood(const std::string& text) {
  Read read;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = std::string_view(text).substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // What a carriage return left of the row (the shell's own sequences before the first line).
    if (const auto back = line.rfind('\r'); back != std::string_view::npos) line.remove_prefix(back + 1);
    if (line.size() > 1 && line[0] == 'n' && std::isdigit(static_cast<unsigned char>(line[1])) &&
        line.ends_with(" " + std::string(kPad, '.'))) {
      read.numbers.push_back(std::atoi(std::string(line.substr(1)).c_str()));
    } else if (const auto mark = line.find(kDroppedLine); line.starts_with("[") && mark != std::string::npos) {
      std::string digits;
      for (const char c : line.substr(1, mark - 1)) {
        if (c != ',') digits += c;
      }
      read.dropped.push_back(std::stoull(digits));
    }
    at = end + 1;
  }
  return read;
}

bool consecutive(const std::vector<int>& numbers) {
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] != numbers[i - 1] + 1) return false;
  }
  return true;
}

struct FloodedHost : testing::Test {
  // A cut ends the link in a second, unless a link of other timings is asked for.
  explicit FloodedHost(sc::Millis ping = 500ms, sc::Millis silence = 1500ms) : made(start_real_host(ping, silence)) {}
  std::unique_ptr<remote::test_hosts::SshdHost> made;
  remote::test_hosts::SshdHost* sshd = made.get();
  fs::path host_home = made ? made->host_home() : fs::path();
  std::optional<HostDesk> desk;
  test_support::TestApp app;
  std::shared_ptr<OutputChannels> channels = std::make_shared<OutputChannels>();
  std::shared_ptr<TerminalManager> manager;
  std::shared_ptr<Page> page = std::make_shared<Page>();
  std::string id;
  std::optional<std::uint64_t> spool;  // none: the default

  void SetUp() override {
    ASSERT_TRUE(made) << "no private sshd here (needs root, openssh-server, unshare, nsenter and ip)";
    desk.emplace(std::move(made));
    manager = testing_support::make_manager(app, channels, std::nullopt, desk->db, std::nullopt, std::nullopt,
                                            "/bin/sh", spool);
    manager->set_remote_registry(desk->state);
    auto info = manager->create_terminal(desk->worktree, std::nullopt, 200, 40, MemberBinding::automatic());
    ASSERT_TRUE(info) << info.error().message();
    id = info->id;
    channels->attach(
        id, 1, [page = page](std::span<const std::uint8_t> message) { return page->take(message); },
        [page = page](std::chrono::milliseconds most) { return page->room(most); });
  }
  void TearDown() override {
    if (manager && !id.empty()) (void)manager->close_session(id);
    manager.reset();
    desk.reset();
    // The host's daemon outlives the link by design.
    if (!host_home.empty()) test_support::kill_processes_with_env("HOME=" + host_home.string());
  }
  // Starts the flood once the shell is at its prompt; `done` appears on the
  // host when the program has printed all of it.
  void flood(const fs::path& done) {
    ASSERT_TRUE(eventually([&] { return screen(*manager, id).find("proj") != std::string::npos; }, 30s))
        << screen(*manager, id);
    ASSERT_TRUE(manager->write_input(id, fmt::format("seq -f 'n%.0f {}' 1 {}; : > {}; echo flood-done\r",
                                                     std::string(kPad, '.'), kFloodLines, done.string())));
  }
  // Floods, cuts the link once the screen has the flood's start, and restores
  // it when the program has printed everything; waits for the flood's end.
  void flood_through_a_cut() {
    const fs::path done = host_home / "flood-done";
    ASSERT_NO_FATAL_FAILURE(flood(done));
    ASSERT_TRUE(eventually([&] { return read_flood(page->screen()).numbers.size() >= 1000; }, 30s));
    ASSERT_TRUE(sshd->sshd().cut());
    const bool printed = eventually([&] { return fs::exists(done); }, 120s);
    ASSERT_TRUE(sshd->sshd().restore());
    ASSERT_TRUE(printed);
    ASSERT_TRUE(eventually([&] { return page->ends_with_flood(); }, 60s)) << page->size() << " bytes came";
  }
};

TEST_F(FloodedHost, ADesktopThatTakesItsOutputSlowlyPacesTheProgramAndMissesNothing) {
  // Six seconds of a slow desktop: the host's program makes far more than
  // every queue on the way holds meanwhile.
  page->slow = 60;
  flood(host_home / "flood-done");
  ASSERT_TRUE(eventually([&] { return page->ends_with_flood(); }, 120s)) << page->size() << " bytes came";
  const Read read = read_flood(page->screen());
  EXPECT_EQ(page->before_reset().size(), page->size()) << "the screen was never reset";
  ASSERT_FALSE(read.numbers.empty());
  EXPECT_EQ(read.numbers.front(), 1);
  EXPECT_EQ(read.numbers.back(), kFloodLines);
  EXPECT_TRUE(consecutive(read.numbers));
  EXPECT_EQ(read.dropped, std::vector<std::uint64_t>{});
}

// The screen took every number of the flood once, in order, and was never reset.
void expect_whole_flood(Page& page) {
  const Read read = read_flood(page.screen());
  EXPECT_EQ(page.before_reset().size(), page.size()) << "the screen was never reset";
  ASSERT_FALSE(read.numbers.empty());
  EXPECT_EQ(read.numbers.front(), 1);
  EXPECT_EQ(read.numbers.back(), kFloodLines);
  EXPECT_EQ(read.numbers.size(), static_cast<std::size_t>(kFloodLines));
  EXPECT_TRUE(consecutive(read.numbers));
  EXPECT_EQ(read.dropped, std::vector<std::uint64_t>{});
}

// The ssh processes this process started: the desktop's end of its links.
std::vector<pid_t> ssh_children() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string stat = test_support::read_file(entry.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == "ssh") found.push_back(std::stoi(name));
  }
  return found;
}

TEST_F(FloodedHost, ACutDuringAFloodLosesNothingTheHostSpooled) {
  // The host spools what the desktop missed.
  ASSERT_NO_FATAL_FAILURE(flood_through_a_cut());
  expect_whole_flood(*page);
}

TEST_F(FloodedHost, ADesktopSideStoppedDuringAFloodLosesNothing) {
  const fs::path done = host_home / "flood-done";
  flood(done);
  ASSERT_TRUE(eventually([&] { return read_flood(page->screen()).numbers.size() >= 1000; }, 30s));
  const std::vector<pid_t> stopped = ssh_children();
  ASSERT_FALSE(stopped.empty());
  for (const pid_t pid : stopped) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // Longer than the host waits for a stalled reader: it reads on into the spool.
  const bool printed = eventually([&] { return fs::exists(done); }, 120s);
  for (const pid_t pid : stopped) (void)::kill(pid, SIGCONT);
  ASSERT_TRUE(printed);
  ASSERT_TRUE(eventually([&] { return page->ends_with_flood(); }, 60s)) << page->size() << " bytes came";
  expect_whole_flood(*page);
}

// A link with the product's timings, which outlives a desktop stopped for
// seconds.
struct FloodedHostOnAPatientLink : FloodedHost {
  FloodedHostOnAPatientLink() : FloodedHost(5s, 15s) {}
};

// A page that draws slower than the host sends, through two 8 s stops of the
// desktop's side of the link: longer than the host holds its program back
// for a reader that takes nothing, so the program prints on into the spool,
// and what the stops held in the link's buffers comes in a burst. The page
// is never so far behind that its channel ends, and takes every byte.
TEST_F(FloodedHostOnAPatientLink, AFloodThroughStopsOfTheDesktopReachesASlowPageWhole) {
  page->draw_rate = 20e6;
  const fs::path done = host_home / "flood-done";
  flood(done);
  for (const std::size_t lines : {1'000u, 60'000u}) {
    ASSERT_TRUE(eventually([&] { return read_flood(page->screen()).numbers.size() >= lines; }, 60s));
    const std::vector<pid_t> stopped = ssh_children();
    ASSERT_FALSE(stopped.empty());
    for (const pid_t pid : stopped) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // The stop's length is what is tested, not a wait.
    std::this_thread::sleep_for(8s);
    for (const pid_t pid : stopped) (void)::kill(pid, SIGCONT);
  }
  ASSERT_TRUE(eventually([&] { return page->ends_with_flood(); }, 60s)) << page->size() << " bytes came";
  EXPECT_TRUE(fs::exists(done));
  EXPECT_FALSE(page->ever_ended()) << page->most_waiting << " bytes waited for the page at most";
  expect_whole_flood(*page);
}

// A spool far smaller than the flood.
struct FloodedHostWithASmallSpool : FloodedHost {
  FloodedHostWithASmallSpool() { spool = std::uint64_t{2} << 20; }
};

TEST_F(FloodedHostWithASmallSpool, ACutThatOutlastsWhatTheHostKeepsSaysExactlyWhatWasDroppedThenGivesAllItKept) {
  // The host keeps only the end.
  ASSERT_NO_FATAL_FAILURE(flood_through_a_cut());

  EXPECT_EQ(page->before_reset().size(), page->size()) << "the screen was never reset";
  const std::string all = page->screen();
  const Read read = read_flood(all);
  ASSERT_EQ(read.dropped.size(), 1u);
  ASSERT_FALSE(read.numbers.empty());
  EXPECT_EQ(read.numbers.front(), 1);
  EXPECT_EQ(read.numbers.back(), kFloodLines);
  const auto jump =
      std::adjacent_find(read.numbers.begin(), read.numbers.end(), [](int a, int b) { return b != a + 1; });
  ASSERT_NE(jump, read.numbers.end());
  EXPECT_TRUE(consecutive(std::vector<int>(jump + 1, read.numbers.end()))) << "every line the host kept, in order";

  // The page took the flood's first part, the line, then the end the host
  // kept; the count is the bytes between, to the byte.
  const std::string pad(kPad, '.');
  std::string whole;
  for (int k = 1; k <= kFloodLines; ++k) whole += fmt::format("n{} {}\r\n", k, pad);
  const std::size_t begin = all.find(fmt::format("n1 {}\r\n", pad));
  const std::string last = fmt::format("n{} {}\r\n", kFloodLines, pad);
  const std::size_t end = all.find(last);
  const std::string line = dropped_output_line(read.dropped[0]);
  const std::size_t at = all.find(line, begin);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  ASSERT_NE(at, std::string::npos);
  const std::string after = all.substr(at + line.size(), end + last.size() - at - line.size());
  const std::string before = all.substr(begin, at - begin);
  EXPECT_TRUE(whole.ends_with(after)) << "the flood's end, whole";
  // The flood's start, whole, and the count the bytes between: the line may
  // follow a line break of the desktop's, when the output before it ended inside a line.
  std::vector<std::string> starts{before};
  if (before.ends_with("\r\n")) starts.push_back(before.substr(0, before.size() - 2));
  EXPECT_TRUE(std::ranges::any_of(starts, [&](const std::string& start) {
    return whole.starts_with(start) && start.size() + read.dropped[0] + after.size() == whole.size();
  })) << read.dropped[0] << " bytes said dropped, " << before.size() << " before the line, " << after.size()
      << " after it, of " << whole.size();
}

// A link that counts as stalled soon after a cut but outlives the cut.
struct SshTerminalCut : testing::Test {
  // The cut ends before the link would.
  std::unique_ptr<remote::test_hosts::SshdHost> made = start_real_host(200ms, 30s, 1s);
  remote::test_hosts::SshdHost* sshd = made.get();
  fs::path host_home = made ? made->host_home() : fs::path();
  std::optional<HostDesk> desk;
  test_support::TestApp app;
  std::shared_ptr<TerminalManager> manager;
  std::string id;
  std::shared_ptr<sc::Link> cut_link;

  void SetUp() override {
    TARN_NEED_PRIVATE_SSHD(true);
    ASSERT_TRUE(made) << "the private sshd did not start";
    desk.emplace(std::move(made));
    manager = desk->manager(app);
    auto info = manager->create_terminal(desk->worktree, std::nullopt, 100, 30, MemberBinding::automatic());
    ASSERT_TRUE(info) << info.error().message();
    id = info->id;
    ASSERT_TRUE(manager->write_input(id, "echo before-$((6*7))\r"));
    ASSERT_TRUE(eventually([&] { return screen(*manager, id).find("before-42") != std::string::npos; }, 30s))
        << screen(*manager, id);
    std::lock_guard lock(desk->slot->mutex);
    cut_link = desk->slot->link;
    ASSERT_TRUE(cut_link);
  }
  void TearDown() override {
    if (manager && !id.empty()) (void)manager->close_session(id);
    manager.reset();
    desk.reset();
    // The host's daemon outlives the link by design.
    if (!host_home.empty()) test_support::kill_processes_with_env("HOME=" + host_home.string());
  }
  // Cuts the network until the cut link's ping has waited long enough that
  // TCP's next resend is seconds away, then brings it back.
  void stall_through_cut(const std::function<void()>& during_cut = [] {}) {
    ASSERT_TRUE(sshd->sshd().cut());
    during_cut();
    const bool stalled = eventually(
        [&] {
          std::lock_guard lock(cut_link->state->mutex);
          const auto& since = cut_link->state->unanswered_ping;
          return since && sc::Clock::now() - *since >= 3500ms;
        },
        20s);
    ASSERT_TRUE(sshd->sshd().restore());
    ASSERT_TRUE(stalled);
    EXPECT_TRUE(sc::link_stalled(*cut_link));
  }
};

// A cut the link outlives: the ping it sent meanwhile waits in TCP, whose
// resends back off, so a key typed after it would wait seconds behind them.
TEST_F(SshTerminalCut, AKeyTypedOnALinkThatStalledInACutGoesOnAFreshLink) {
  stall_through_cut();
  ASSERT_TRUE(manager->write_input(id, "echo after-$((6*7))\r"));
  EXPECT_FALSE(sc::link_alive(*cut_link)) << "the stalled link was dropped at the key";
  ASSERT_TRUE(eventually([&] { return screen(*manager, id).find("after-42") != std::string::npos; }, 30s))
      << screen(*manager, id);
  std::lock_guard lock(desk->slot->mutex);
  EXPECT_NE(desk->slot->link, cut_link);
}

// Keys typed early in a cut went out on the link that is then dropped, and
// the host never had them; those that did arrive must not come twice.
TEST_F(SshTerminalCut, KeysTypedOnALinkDroppedAfterACutReachTheHostOnceAndInOrder) {
  const fs::path typed = host_home / "typed";
  ASSERT_TRUE(manager->write_input(id, fmt::format("cat > {}\r", typed.string())));
  // Keys typed while the shell still reads its line would be the shell's.
  ASSERT_TRUE(eventually([&] { return fs::exists(typed); }, 30s)) << screen(*manager, id);
  ASSERT_TRUE(manager->write_input(id, "k1\r"));
  ASSERT_TRUE(eventually([&] { return test_support::read_file(typed) == "k1\n"; }, 30s)) << screen(*manager, id);
  stall_through_cut([&] {
    for (const auto* keys : {"k2\r", "k3", "\r"}) ASSERT_TRUE(manager->write_input(id, keys));
    EXPECT_TRUE(sc::link_alive(*cut_link)) << "the keys went on the link that was cut";
  });
  // After the Ctrl-D the shell runs the echo, so every key before it was taken.
  for (const auto* keys : {"k4\r", "\x04", "echo done-$((6*7))\r"}) ASSERT_TRUE(manager->write_input(id, keys));
  ASSERT_TRUE(eventually([&] { return screen(*manager, id).find("done-42") != std::string::npos; }, 30s))
      << screen(*manager, id);
  EXPECT_EQ(test_support::read_file(typed), "k1\nk2\nk3\nk4\n");
}

}  // namespace
}  // namespace tarn::terminal
