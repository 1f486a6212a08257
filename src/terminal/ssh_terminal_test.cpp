// Terminals of SSH worktrees through the terminal manager, against the real
// tarn-server on a shell host (its remote commands run here through a
// stand-in ssh): the terminal runs in the host's daemon, its output and input
// cross the link, it attaches again after a lost link without losing or
// repeating a byte, a new desktop rejoins it, and closing it ends it on the
// host. A browser tool called in it works the agent page of its SSH worktree.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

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
#include "terminal/terminal_test_support.hpp"
#include "terminal/text_delivery.hpp"

namespace tarn::terminal {
namespace {

namespace fs = std::filesystem;
namespace sc = remote::server_connection;
using namespace std::chrono_literals;
using remote::test_hosts::ShellHost;
using testing_support::eventually;

struct HostDesk {
  ShellHost host{remote::test_hosts::fast_timings(), remote::test_hosts::real_builds()};
  fs::path home = test_support::make_temp_dir("ssh-terminal-home");
  std::shared_ptr<persistence::AppDatabase> db = testing_support::open_test_database(home / "app.db");
  std::shared_ptr<remote::RemoteState> state =
      std::make_shared<remote::RemoteState>(home, db, host.registry.resource_folder, host.registry.timings);
  std::string worktree;
  remote::RemoteHost saved_host;
  std::shared_ptr<sc::ConnectionSlot> slot;

  HostDesk() {
    auto saved = remote::registry::save_host(state->registry, std::nullopt, "Box", "shellhost", std::nullopt);
    EXPECT_TRUE(saved);
    if (saved) saved_host = *saved;
    auto found = remote::host_slot(*state, *saved);
    EXPECT_TRUE(found);
    slot = *found;
    const fs::path repo = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("host-repos") / "proj"));
    auto inspected =
        sc::call<remote_wire::RemoteCheckout>(*slot, remote_wire::Request{remote_wire::request::Inspect{repo.string()}});
    EXPECT_TRUE(inspected);
    auto checkout = remote::save_checkout(*state, *saved, *inspected, {});
    EXPECT_TRUE(checkout) << (checkout ? "" : checkout.error());
    worktree = remote::ssh_worktree_id(checkout->id);
  }
  ~HostDesk() { remote::shutdown_remote(*state); }

  std::shared_ptr<TerminalManager> manager(test_support::TestApp& app) {
    auto made = testing_support::make_manager(app, std::make_shared<OutputChannels>(), std::nullopt, db);
    made->set_remote_registry(state);
    return made;
  }
  std::vector<std::string> host_terminals() {
    return sc::send_request(*slot, remote_wire::Request{remote_wire::request::TerminalList{}}).value_or(
        std::vector<std::string>{"(no answer)"});
  }
};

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
      id, fmt::format("'{}' --cli browser_console '{{}}'; echo {}:$?\r", TARN_SERVER_BUILD, mark)));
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

}  // namespace
}  // namespace tarn::terminal
