/*
 * Runs TerminalManager end to end with real shells, held either inside the process or by a
 * LocalDaemon. Results are read back from channel text, app events and database rows. One Desktop
 * stands for one run of the app: ending it and building another over the same daemon folder and
 * database plays a restart, and those two carry the state from run to run. A restart test opens
 * shells, sets whether sessions are kept, drains, then calls rejoin_sessions() on the next manager
 * before it looks at sessions. Output and exits arrive from other threads, so checks on them poll
 * with eventually() or wait for an event.
 */
#include "terminal/terminal_manager.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "agents/session_title.hpp"
#include "app/command_list.hpp"
#include "support/no_new_threads.hpp"
#include "terminal/terminal_test_support.hpp"
#include "support/proc_files.hpp"

namespace tarn::terminal {
namespace {

using namespace testing_support;
using pty_daemon::testing_support::LocalDaemon;

// One app with its manager; drained before the app goes.
struct Desktop {
  // A folder makes the manager use the daemon found there; with std::nullopt its sessions run in
  // this process. The app and channels are passed to make_manager here, so both must be declared
  // before the manager.
  Desktop(std::optional<std::filesystem::path> folder, std::shared_ptr<persistence::AppDatabase> db)
      : manager(make_manager(app, channels, std::move(folder), std::move(db))) {}
  // Keeping is switched on first, so a daemon session outlives the end of a scope unless the test
  // has already drained with keeping off. Such a test drains twice, so drain_at_exit() has to bear
  // a second call. The thread check runs while the app still exists, because members are destroyed
  // after this body.
  ~Desktop() {
    manager->set_keep_sessions(true);
    manager->drain_at_exit();
    EXPECT_TRUE(session_threads_ended());
  }
  // Declared first so that it is destroyed last: the manager and the channel callbacks both reach
  // into it.
  test_support::TestApp app;
  std::shared_ptr<OutputChannels> channels = std::make_shared<OutputChannels>();
  std::shared_ptr<TerminalManager> manager;

  // Opens an automatic shell and returns its id once the shell has proved that it runs commands. A
  // failed create gives an empty id, since a gtest ASSERT cannot be used in a function that
  // returns a value.
  std::string shell(const std::filesystem::path& worktree, std::uint32_t channel, std::string_view marker) {
    auto info = manager->create_terminal(worktree.string(), std::nullopt, 80, 24, MemberBinding::automatic());
    EXPECT_TRUE(info) << (info ? "" : info.error().message());
    if (!info) return {};
    // The callback holds this desktop's address, so the desktop must not move or go away while the
    // channel is attached.
    channels->attach(info->id, channel, [this, channel](std::span<const std::uint8_t> bytes) {
      return app.channels.send(channel, bytes);
    });
    // The marker is typed in two halves around an empty pair of quotes. For "one" the terminal
    // echoes one-''-one while the shell prints one--one, so finding the joined form proves that
    // the command ran and not just that the typing was echoed.
    EXPECT_TRUE(manager->write_input(info->id, fmt::format("echo {}-''-{}\n", marker, marker)));
    const std::string expected = fmt::format("{}--{}", marker, marker);
    EXPECT_TRUE(eventually([&] { return channel_text(app.channels, channel).find(expected) != std::string::npos; }));
    return info->id;
  }
};

// A failed load and a missing row both come back as none, so a caller that needs the row asserts
// on the result before reading it.
std::optional<SessionRecord> row_of(persistence::AppDatabase& db, const std::string& id) {
  auto row = persistence::load_terminal_session(db, id);
  return row ? *row : std::nullopt;
}

// Whether a `sleep <marker>` runs anywhere: the exec after a command's stty.
bool sleep_runs(const std::string& marker) {
  // The kernel ends each argument in cmdline with a NUL. Comparing the whole text therefore
  // matches exactly these two arguments, and not a shell whose own command line merely mentions
  // the sleep, nor a longer number that begins with the marker.
  const std::string wanted = std::string("sleep") + '\0' + marker + '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string cmdline = test_support::proc_text(entry.path() / "cmdline");
    if (cmdline == wanted) return true;
  }
  return false;
}

// No list at all counts as not holding the id, so a true result means that the daemon answered and
// named the session.
bool contains(const std::optional<std::vector<std::string>>& ids, const std::string& id) {
  return ids && std::find(ids->begin(), ids->end(), id) != ids->end();
}

/// The role of the Team member that holds `session` in the desktop's Team, or none.
std::optional<std::string> member_role(Desktop& desktop, const std::string& session) {
  auto members = desktop.app.state.try_get<team::TeamService>()->snapshot();
  if (!members) return std::nullopt;
  for (const auto& member : *members) {
    if (member.session_id == session) return member.role;
  }
  return std::nullopt;
}

// Each test gets its own worktree and database. The database stays open across every Desktop of a
// test, which lets rows be checked or altered between two runs. db is opened from db_path, so it
// has to stay below it.
class TerminalManagerTest : public ::testing::Test {
 protected:
  std::filesystem::path worktree = test_support::make_temp_dir("worktree");
  std::filesystem::path db_path = test_support::make_temp_dir("db") / "app.db";
  std::shared_ptr<persistence::AppDatabase> db = open_test_database(db_path);
};

TEST_F(TerminalManagerTest, EndThemEndsEveryDaemonSessionAndStopsTheDaemon) {
  LocalDaemon daemon;
  std::string first, second;
  {
    Desktop desktop(daemon.folder(), db);
    first = desktop.shell(worktree, 1, "one");
    second = desktop.shell(worktree, 2, "two");
    EXPECT_EQ(desktop.manager->daemon_status().sessions, 2u);
    // Drained here and not left to the destructor, which would turn keeping back on. It also
    // leaves the app alive for the event check that follows.
    desktop.manager->set_keep_sessions(false);
    desktop.manager->drain_at_exit();
    EXPECT_FALSE(desktop.app.events.wait_for("terminal-exit", 1, 300ms)) << "ending at quit is not reported";
  }
  // The check is for no answer at all; a daemon still running with nothing to hold would give an
  // empty list, which counts as a value.
  EXPECT_FALSE(daemon_host::list_daemon_sessions(daemon.folder())) << "the daemon was told to shut down";
  for (const auto& id : {first, second}) {
    auto row = row_of(*db, id);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->open_at_quit) << "offered for restore when it can be";
  }
}

TEST_F(TerminalManagerTest, KeptSessionsAreRejoinedWithTheirScrollbackByTheNextDesktop) {
  LocalDaemon daemon;
  std::string first, second;
  {
    Desktop desktop(daemon.folder(), db);
    first = desktop.shell(worktree, 1, "kept");
    second = desktop.shell(worktree, 2, "also");
    desktop.manager->set_keep_sessions(true);
    desktop.manager->drain_at_exit();
    // Until it ends, the quitting desktop still answers them as running (a Team's
    // worker check asks), also once its links to them are gone.
    for (const auto& id : {first, second}) {
      // The snapshot failing is the sign that the link is gone. Only after that does
      // session_info() show what the manager answers without one.
      EXPECT_TRUE(eventually([&] { return !desktop.manager->snapshot(id); })) << "its link to the daemon ended";
      auto info = desktop.manager->session_info(id);
      ASSERT_TRUE(info) << info.error().message();
      EXPECT_TRUE(info->running) << id;
    }
  }
  auto held = daemon_host::list_daemon_sessions(daemon.folder());
  EXPECT_TRUE(contains(held, first) && contains(held, second));

  Desktop next(daemon.folder(), db);
  // The fresh manager knows the sessions only from the database rows and the daemon's list, which
  // this call brings together.
  next.manager->rejoin_sessions({});
  auto listed = next.manager->list_sessions();
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& info : listed) EXPECT_TRUE(info.running) << info.id;
  // Its Team starts empty: each rejoined session gets a member of its own.
  EXPECT_EQ(member_role(next, first), "Shell");
  EXPECT_EQ(member_role(next, second), "Shell");
  // The replay arrives after rejoin_sessions() has returned, so the text is polled for and not
  // read once.
  ASSERT_TRUE(eventually([&] {
    auto snapshot = next.manager->snapshot(first);
    return snapshot && snapshot->data.find("kept--kept") != std::string::npos;
  })) << "the daemon's replay comes back as scrollback";
  EXPECT_EQ(next.manager->count_daemon_sessions(), 2u);
  // Channel 7 is new to this desktop, so it holds nothing from the first run. The split quotes in
  // the next input again keep the echoed typing from passing as output.
  next.channels->attach(first, 7, [&](std::span<const std::uint8_t> bytes) { return next.app.channels.send(7, bytes); });
  ASSERT_TRUE(next.manager->write_input(first, "echo after''-rejoin\n"));
  EXPECT_TRUE(eventually([&] { return channel_text(next.app.channels, 7).find("after-rejoin") != std::string::npos; }));
}

// Tabs come back as they were opened, each with its agent's name, whether
// the daemon kept the session or it only waits to be restored.
TEST_F(TerminalManagerTest, ListTerminalsAfterARestartGivesTheOpeningOrderAndTheSavedTitles) {
  LocalDaemon daemon;
  // Opened within one second, and not in id order.
  const std::vector<std::string> opened = {"session-b", "session-c", "session-a", "session-d"};
  {
    Desktop desktop(daemon.folder(), db);
    // create_session() takes the caller's id, which makes it possible to choose ids whose sorted
    // order differs from the order of opening.
    for (const auto& id : opened) {
      auto info = desktop.manager->create_session(id, worktree.string(), std::nullopt, 80, 24, MemberBinding::automatic());
      ASSERT_TRUE(info) << info.error().message();
    }
    struct Named {
      std::string id, harness, conversation, title;
    };
    // A title is stored for a session together with its conversation, so the harness and resume id
    // are written to the row first. The other two sessions stay plain shells.
    for (const Named& named : {Named{"session-b", "codex", "conv-b", "Fix the build"},
                               Named{"session-c", "claude", "conv-c", "Write the docs"}}) {
      ASSERT_TRUE(session_records::set_harness(*db, named.id, named.harness));
      ASSERT_TRUE(session_records::set_resume_id(*db, named.id, named.conversation));
      ASSERT_TRUE(agents::store_agent_title(*db, named.id, named.conversation, named.title).value_or(false));
    }
    desktop.manager->set_keep_sessions(true);
    desktop.manager->drain_at_exit();
  }
  // One agent's session went away meanwhile: it comes back as a record to restore.
  daemon_host::kill_daemon_sessions(daemon.folder(), {"session-c"});
  // The kill is not waited for by the call itself, and the next desktop must not find session-c
  // still in the daemon, or it would be rejoined as running.
  ASSERT_TRUE(eventually([&] { return !contains(daemon_host::list_daemon_sessions(daemon.folder()), "session-c"); }));

  Desktop next(daemon.folder(), db);
  next.manager->rejoin_sessions({});
  // The command is dispatched through the app handle, so the manager has to be in the app's state
  // before list_terminals is called.
  next.app.state.manage(next.manager);
  ipc::Dispatcher dispatcher{next.app.handle, command_list()};
  auto reply = call(dispatcher, "list_terminals", "{}");
  ASSERT_TRUE(reply.ok) << reply.json;
  auto listed = tarn_core::json::from_json<std::vector<TerminalInfo>>(reply.json);
  ASSERT_TRUE(listed) << reply.json;
  std::vector<std::string> ids;
  for (const auto& info : *listed) ids.push_back(info.id);
  // Sorting by id would put session-a first, and start times within one second cannot settle the
  // order, so this holds only if the order of opening itself is kept.
  EXPECT_EQ(ids, opened);
  ASSERT_EQ(listed->size(), opened.size());
  EXPECT_EQ((*listed)[0].title, "Fix the build") << "a kept session shows its saved title";
  EXPECT_TRUE((*listed)[0].running);
  // Index 1 is session-c, the one killed in between: its title can come only from the saved row,
  // as no live session is left to give it.
  EXPECT_EQ((*listed)[1].title, "Write the docs");
  EXPECT_FALSE((*listed)[1].running);
  EXPECT_TRUE((*listed)[1].restorable);
  // session-a never had a harness or a saved title, so its title stays unset and is not filled
  // with a default.
  EXPECT_EQ((*listed)[2].title, std::nullopt);
  EXPECT_EQ(next.manager->session_info("session-b")->title, "Fix the build") << "one title for both answers";
}

// Closing is the end: an agent terminal closed by the user is not offered for
// restore by the next start, and an exited one leaves the daemon's table.
TEST_F(TerminalManagerTest, ClosedTerminalsStayClosedAndLeaveTheDaemon) {
  LocalDaemon daemon;
  std::string agent;
  {
    Desktop desktop(daemon.folder(), db);
    agent = desktop.shell(worktree, 1, "agent");
    {
      // The inner block gives the connection lock back before set_resume_id() works on the same
      // database.
      auto connection = db->lock();
      // The harness and the resume id below dress a plain shell up as an agent's session, the kind
      // a restart would offer for restore. Without them the empty list at the end would prove
      // little about closing.
      ASSERT_TRUE(connection->execute("UPDATE terminal_sessions SET harness = 'claude' WHERE id = ?1", agent));
    }
    ASSERT_TRUE(session_records::set_resume_id(*db, agent, "conversation-1"));
    ASSERT_TRUE(desktop.manager->close_and_dismiss(agent));
    EXPECT_TRUE(row_of(*db, agent)->ended_at) << "the row ends with the close";

    const std::string exited = desktop.shell(worktree, 2, "exits");
    ASSERT_TRUE(desktop.manager->write_input(exited, "exit\n"));
    // The exit reaches the manager from the daemon some time after the input was taken, so the
    // stopped state is polled for before the daemon's table is checked.
    ASSERT_TRUE(eventually([&] {
      auto info = desktop.manager->session_info(exited);
      return info && !info->running;
    }));
    EXPECT_TRUE(contains(daemon_host::list_daemon_sessions(daemon.folder()), exited)) << "kept until closed";
    ASSERT_TRUE(desktop.manager->close_session(exited));
    EXPECT_FALSE(contains(daemon_host::list_daemon_sessions(daemon.folder()), exited));
  }
  Desktop next(daemon.folder(), db);
  next.manager->rejoin_sessions({});
  // Neither way of closing leaves anything behind: the agent's row has ended, and the exited shell
  // is gone from the daemon too.
  EXPECT_TRUE(next.manager->list_sessions().empty());
}

// Input refused by the daemon (the program reads none) is that write's
// answer, not the daemon cutting the session off.
TEST_F(TerminalManagerTest, RefusedInputLeavesTheSessionRunning) {
  // The daemon gives up on the program sooner than its ten seconds.
  test_support::ScopedEnv stall("TARN_INPUT_STALL_MS", "1500");
  // Started after the variable above is set, so that the shorter limit is already in the
  // environment when the daemon comes up.
  LocalDaemon daemon;
  Desktop desktop(daemon.folder(), db);
  const std::string id = desktop.shell(worktree, 1, "deaf");
  // The process id varies the marker between 524242 and 534241, so test processes running side by
  // side are unlikely to see each other's sleep. Process 12345 gives 524242 + 2345 = 526587.
  const std::string marker = std::to_string(524242 + ::getpid() % 10000);
  // exec puts sleep in the shell's place, so no program is left that reads the terminal. Raw mode
  // without echo leaves the input waiting there instead of being handled line by line or sent
  // back.
  ASSERT_TRUE(desktop.manager->write_input(id, "stty raw -echo; exec sleep " + marker + "\n"));
  ASSERT_TRUE(eventually([&] { return sleep_runs(marker); })) << "stty has run";
  const std::string block(64 * 1024, 'x');
  std::expected<void, TerminalError> last;
  // The rounds offer 24 times 64 KiB, or 1.5 MiB, over at least 2.4 seconds, which is longer than
  // the 1.5 second limit. Early writes may be accepted; only the last answer is checked.
  for (int i = 0; i < 24; ++i) {
    last = desktop.manager->write_input(id, block);
    std::this_thread::sleep_for(100ms);  // each write its own request, as keys come
  }
  ASSERT_FALSE(last) << "more than the waiting room holds was taken";
  EXPECT_EQ(last.error().message(), "terminal I/O failed: the terminal is not reading its input");
  // Waits as long as the stall limit once more, so an exit reported late because of the refusal
  // would still be caught.
  EXPECT_FALSE(desktop.app.events.wait_for("terminal-exit", 1, 1500ms)) << "the program still runs";
  EXPECT_TRUE(desktop.manager->session_info(id)->running);
  EXPECT_FALSE(row_of(*db, id)->ended_at);
}

TEST_F(TerminalManagerTest, UnreadableRowsSkipTheOrphanStepSoLiveSessionsSurvive) {
  LocalDaemon daemon;
  std::string id;
  {
    Desktop desktop(daemon.folder(), db);
    id = desktop.shell(worktree, 1, "alive");
  }
  {
    auto connection = db->lock();
    // With the table renamed, reading the rows fails, which differs from reading them and finding
    // none. Taken as an empty table, it would make the live session look like one that nobody
    // claims.
    ASSERT_TRUE(connection->execute_batch("ALTER TABLE terminal_sessions RENAME TO terminal_sessions_gone"));
  }
  Desktop next(daemon.folder(), db);
  next.manager->rejoin_sessions({});
  EXPECT_TRUE(contains(daemon_host::list_daemon_sessions(daemon.folder()), id)) << "not killed as an orphan";
}

TEST_F(TerminalManagerTest, ADaemonThatDoesNotListLeavesOpenRowsAlone) {
  // A daemon folder whose socket accepts but never greets.
  const auto folder = test_support::make_temp_dir("silent");
  const std::string socket_path = (folder / "s").string();
  // The socket listens but nothing ever calls accept. The kernel still completes a connection from
  // its queue, so the client gets through and then hears nothing.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the field holds keeps the final zero of the cleared struct, so the
  // path stays terminated whatever its length.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  test_support::write_file(folder / "address", socket_path);
  test_support::write_file(folder / "token", "t");

  SessionRecord row;
  row.id = "held-elsewhere";
  row.worktree_path = worktree.string();
  row.shell = "/bin/sh";
  row.started_at = 1;
  // The row has no end time and no harness: a plain shell that looks open, and that would be ended
  // if the daemon's silence were read as an empty list.
  ASSERT_TRUE(session_records::insert_record(*db, row));
  {
    Desktop desktop(folder, db);
    desktop.manager->rejoin_sessions({});
  }
  auto kept = row_of(*db, "held-elsewhere");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->ended_at) << "a silent daemon may still hold it";
  EXPECT_FALSE(kept->open_at_quit);
  ::close(listener);
}

TEST_F(TerminalManagerTest, StartUpKillsUnclaimedDaemonSessionsAndOffersLostAgentsForRestore) {
  LocalDaemon daemon;
  {
    // The test talks to the daemon directly, past the manager, so this session gets no row in the
    // database.
    auto peer = pty_daemon::testing_support::connect(daemon.folder());
    peer.send(pty_daemon::testing_support::shell_command("unclaimed", "sleep 30"));
    // Waiting for Created makes sure that the session exists before the desktop starts; otherwise
    // there might be nothing to kill yet.
    ASSERT_TRUE(peer.until<pty_daemon::message::Created>());
  }
  SessionRecord row;
  row.id = "lost-agent";
  row.worktree_path = worktree.string();
  row.harness = "codex";
  row.command = "codex";
  row.shell = "/bin/sh";
  // The quote in the id tests how the resume command is built: conv'1 must become 'conv'\''1',
  // which closes the quotes, adds an escaped quote and opens them again.
  row.resume_id = "conv'1";
  row.started_at = 5;
  ASSERT_TRUE(session_records::insert_record(*db, row));

  Desktop desktop(daemon.folder(), db);
  desktop.manager->rejoin_sessions({});
  EXPECT_FALSE(contains(daemon_host::list_daemon_sessions(daemon.folder()), "unclaimed"));
  auto listed = desktop.manager->list_sessions();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "lost-agent");
  EXPECT_FALSE(listed[0].running);
  EXPECT_TRUE(listed[0].restorable);
  // A session waiting to be restored is listed but has no program, so input to it is answered as
  // for one that has exited.
  EXPECT_EQ(desktop.manager->write_input("lost-agent", "x").error(), TerminalError::exited());
  EXPECT_EQ(member_role(desktop, "lost-agent"), "Codex") << "a restorable session keeps its place in the Team";

  // A member removed meanwhile comes back with the restored session.
  ASSERT_TRUE(desktop.app.state.try_get<team::TeamService>()->dismiss_session_member("lost-agent"));
  auto restored = desktop.manager->restore_session("lost-agent", false, {});
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(member_role(desktop, "lost-agent"), "Codex");
  EXPECT_TRUE(restored->running);
  // The resume id is typed into a shell, so it goes in quoted.
  EXPECT_EQ(restored->command, "codex resume 'conv'\\''1'");
  auto live_row = row_of(*db, "lost-agent");
  ASSERT_TRUE(live_row);
  EXPECT_FALSE(live_row->ended_at);
  EXPECT_FALSE(live_row->open_at_quit);
  // The first restore made the session live, so a second one is refused and no other program is
  // started for the same id.
  EXPECT_EQ(desktop.manager->restore_session("lost-agent", false, {}).error().message(),
            "terminal lost-agent cannot be restored");
}

TEST_F(TerminalManagerTest, AnOutsideSessionIsShownByTheNextStartNotEndedAsAnOrphan) {
  LocalDaemon daemon;
  // The session is made without a manager, so no desktop has stored a row for it. It is the
  // daemon's list of outside sessions that sets it apart from an unclaimed one.
  auto id = daemon_host::create_outside_session(daemon.folder(), std::nullopt, worktree.string(), "echo typed-''-in");
  ASSERT_TRUE(id) << id.error();
  auto outside = daemon_host::list_outside_sessions(daemon.folder());
  ASSERT_TRUE(outside && outside->size() == 1);
  EXPECT_EQ((*outside)[0].id, *id);
  EXPECT_EQ((*outside)[0].cwd, worktree.string());

  Desktop desktop(daemon.folder(), db);
  desktop.manager->rejoin_sessions({});
  EXPECT_TRUE(contains(daemon_host::list_daemon_sessions(daemon.folder()), *id)) << "killed as an orphan";
  auto info = desktop.manager->session_info(*id);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->running);
  EXPECT_TRUE(eventually([&] {
    auto snapshot = desktop.manager->snapshot(*id);
    return snapshot && snapshot->data.find("typed--in") != std::string::npos;
  })) << "the command was typed into the shell";
}

TEST(DaemonRequests, ACreateHoldingANulIsRefusedAndStartsNothing) {
  LocalDaemon daemon;
  auto peer = pty_daemon::testing_support::connect(daemon.folder());
  // The length is given because the constructor that takes only a pointer would stop at the NUL
  // and make an empty string.
  const std::string nul("\0", 1);
  std::vector<pty_daemon::request::Create> creates(4, pty_daemon::testing_support::shell_command("s", "true"));
  // The four requests carry the NUL in a different place each: program, argument, folder and
  // environment. Handed on as a C string, the text would end at the NUL, so what starts would
  // differ from what was asked for.
  creates[0].program = "/bin/sh" + nul + "-evil";
  creates[1].args[1] = "true" + nul + "; rm -rf x";
  creates[2].cwd += nul + "x";
  creates[3].env = {{"A", "b" + nul}};
  for (std::size_t i = 0; i < creates.size(); ++i) {
    // Distinct ids rule out a refusal for a repeated id, and the message check below ties each
    // refusal to the NUL.
    creates[i].id = "s" + std::to_string(i);
    peer.send(creates[i]);
    // Each refusal is read on the same connection before the next request goes out, so a bad
    // request must leave the connection usable.
    auto refused = peer.until<pty_daemon::message::Error>();
    ASSERT_TRUE(refused) << i;
    EXPECT_NE(refused->message.find("must not contain NUL characters"), std::string::npos) << refused->message;
  }
  auto held = daemon_host::list_daemon_sessions(daemon.folder());
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty());
}

// An agent's row left from a run whose terminals are gone: restorable at start.
SessionRecord lost_agent(const std::filesystem::path& worktree, std::string id, std::int64_t started_at) {
  SessionRecord row;
  row.id = std::move(id);
  row.worktree_path = worktree.string();
  row.harness = "codex";
  row.command = "codex";
  row.shell = "/bin/sh";
  // A harness, a resume id and no end time together make the row one that can be restored.
  row.resume_id = "conversation";
  row.started_at = started_at;
  return row;
}

TEST_F(TerminalManagerTest, StoredStartTimesOutsideThirtyTwoBitsReadAsZero) {
  // The limit is 4294967295, which the second row meets exactly. A plain narrowing of 5000000000
  // would give 705032704, a believable but wrong time, where zero is expected.
  ASSERT_TRUE(session_records::insert_record(*db, lost_agent(worktree, "far", 5'000'000'000)));
  ASSERT_TRUE(session_records::insert_record(*db, lost_agent(worktree, "near", 4'294'967'295)));
  Desktop desktop(std::nullopt, db);
  desktop.manager->rejoin_sessions({});
  std::map<std::string, std::uint32_t> started;
  for (const auto& info : desktop.manager->list_sessions()) started[info.id] = info.started_at;
  EXPECT_EQ(started, (std::map<std::string, std::uint32_t>{{"far", 0}, {"near", 4'294'967'295u}}));
}

TEST_F(TerminalManagerTest, ARestoreIsListedOnceAndListingNeverBlocksTheRejoin) {
  // Twenty rows are stored but only the first ten are restored below, so the listing always has
  // both moving and resting sessions to go through.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(session_records::insert_record(*db, lost_agent(worktree, "agent-" + std::to_string(i), 5)));
  }
  Desktop desktop(std::nullopt, db);
  desktop.manager->rejoin_sessions({});
  ASSERT_EQ(desktop.manager->list_sessions().size(), 20u);

  // Detached, so a lock-order deadlock fails the test instead of hanging it.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The counters and promises are shared pointers because the detached threads may outlive this
  // function's locals.
  auto twice = std::make_shared<std::atomic<int>>(0);
  auto listings = std::make_shared<std::atomic<int>>(0);
  auto listed = std::make_shared<std::promise<void>>();
  auto lister_ended = listed->get_future();
  std::thread([manager = desktop.manager, stop, twice, listings, listed] {
    while (!*stop) {
      std::set<std::string> seen;
      for (const auto& info : manager->list_sessions()) {
        // An id that is already in the set was listed twice within one listing. Each pass starts
        // with a new set, so repeats between listings do not count.
        if (!seen.insert(info.id).second) ++*twice;
      }
      ++*listings;
    }
    listed->set_value();
  }).detach();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([manager = desktop.manager, done] {
    for (int i = 0; i < 10; ++i) {
      (void)manager->restore_session("agent-" + std::to_string(i), false, {});
      // Each restore is followed at once by a rejoin, so both run against the listing thread again
      // and again and not just once.
      manager->rejoin_sessions({});
    }
    done->set_value();
  }).detach();
  const bool ended = finished.wait_for(60s) == std::future_status::ready;
  *stop = true;
  if (!ended) {
    ADD_FAILURE() << "the rejoin and the listing took the manager's locks in opposite orders";
    // Returning would run the desktop's destructor, which drains a manager whose threads are still
    // stuck, so the process is ended instead.
    std::abort();
  }
  EXPECT_EQ(*twice, 0) << "a terminal was listed twice while its restore moved it";
  // Without at least one finished listing, the zero count of repeats would mean nothing.
  EXPECT_GT(*listings, 0);
  // The lister lets go of the manager before the desktop goes.
  EXPECT_EQ(lister_ended.wait_for(10s), std::future_status::ready);
}

TEST_F(TerminalManagerTest, WithoutTheDaemonSessionsRunInProcessAndExitsAreRecorded) {
  Desktop desktop(std::nullopt, db);
  const std::string id = desktop.shell(worktree, 1, "local");
  EXPECT_EQ(desktop.manager->count_daemon_sessions(), 0u);
  EXPECT_EQ(desktop.manager->hibernate_session(id).error().message(),
            "only a terminal in the background process can sleep");
  ASSERT_TRUE(desktop.manager->write_input(id, "exit 3\n"));
  ASSERT_TRUE(desktop.app.events.wait_for("terminal-exit", 1, 10s));
  EXPECT_EQ(desktop.app.events.events().back().payload_json, fmt::format(R"({{"id":"{}","exitCode":3,"reconnectable":false}})", id));
  // The row is read straight after the event without polling, so the exit must be stored before it
  // is announced.
  auto row = row_of(*db, id);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->ended_at);
  EXPECT_EQ(row->exit_code, 3);
  EXPECT_EQ(desktop.manager->write_input(id, "x").error(), TerminalError::exited());
  EXPECT_EQ(desktop.manager->create_terminal((worktree / "missing").string(), std::nullopt, 80, 24,
                                             MemberBinding::automatic())
                .error()
                .kind,
            TerminalError::Kind::MissingDirectory);
}

TEST_F(TerminalManagerTest, ASessionWorksForItsWorktreesBrowserPagesUntilItCloses) {
  // Built by hand because a Desktop makes its manager at once, which leaves no moment to put the
  // owners into the app's state first.
  test_support::TestApp app;
  auto owners = std::make_shared<browser::SessionOwners>();
  app.state.manage(owners);
  auto manager = make_manager(app, std::make_shared<OutputChannels>(), std::nullopt, db);
  auto info = manager->create_terminal(worktree.string(), std::nullopt, 80, 24, MemberBinding::automatic());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(owners->owner_of(info->id), browser::PageOwner::workspace(worktree.string()));
  EXPECT_FALSE(manager->create_terminal((worktree / "missing").string(), std::nullopt, 80, 24,
                                        MemberBinding::automatic()));
  ASSERT_TRUE(manager->close_session(info->id));
  EXPECT_EQ(owners->owner_of(info->id), std::nullopt);
  // No Desktop destructor stands behind this manager, so the test has to drain it itself while the
  // app still exists.
  manager->drain_at_exit();
}

TEST_F(TerminalManagerTest, AnAgentMonitorThatCannotStartKeepsItsTerminalFromStarting) {
  test_support::TestApp app;
  auto owners = std::make_shared<browser::SessionOwners>();
  app.state.manage(owners);
  auto manager = make_manager(app, std::make_shared<OutputChannels>(), std::nullopt, nullptr);
  // Starts out with an error other than the one expected below, so the test cannot pass on the
  // initial value.
  std::expected<TerminalInfo, TerminalError> refused = std::unexpected(TerminalError::exited());
  {
    // The limit holds only within this block; the second attempt further down needs its threads.
    test_support::NoNewThreads limit;
    refused = manager->create_terminal(worktree.string(), std::nullopt, 80, 24, MemberBinding::ephemeral());
  }
  ASSERT_FALSE(refused);
  // This is the system's text for EAGAIN, the error thread creation gives when no more threads are
  // allowed.
  EXPECT_EQ(refused.error(), TerminalError::io("Resource temporarily unavailable")) << refused.error().message();
  EXPECT_TRUE(manager->list_sessions().empty());
  EXPECT_TRUE(app.events.events().empty()) << "nothing was announced";

  // The same call now succeeds, which shows that the refused attempt left nothing behind that
  // blocks a later start.
  auto started = manager->create_terminal(worktree.string(), std::nullopt, 80, 24, MemberBinding::ephemeral());
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(owners->owner_of(started->id), browser::PageOwner::workspace(worktree.string()));
  manager->drain_at_exit();
}

// Gone, or ended and waiting to be reaped.
bool process_ended(pid_t pid) {
  // The program name stands in parentheses and may itself hold spaces or a closing one, so the
  // last one is searched for. In "42 (sh) Z 1" the state letter is two characters after it. An
  // empty text means that the process is gone.
  const std::string text = test_support::proc_text(fmt::format("/proc/{}/stat", pid));
  const auto paren = text.rfind(')');
  return text.empty() || (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z');
}

// The forced kill of a hang-up comes from a thread of the desktop's own: at
// exit the desktop waits for it, or the program outlives the desktop.
TEST_F(TerminalManagerTest, AtExitAProgramThatIgnoresTheHangUpOfItsInProcessTerminalIsKilledFirst) {
  Desktop desktop(std::nullopt, db);
  auto info = desktop.manager->create_terminal(worktree.string(), std::nullopt, 80, 24, MemberBinding::automatic());
  ASSERT_TRUE(info) << info.error().message();
  desktop.channels->attach(info->id, 1, [&](std::span<const std::uint8_t> bytes) { return desktop.app.channels.send(1, bytes); });
  // The inner shell ignores the hang-up and prints its own process id, as the single quotes keep
  // the outer shell from expanding $$. The empty quotes inside the word keep the echoed typing
  // from containing "ignorer-".
  ASSERT_TRUE(desktop.manager->write_input(info->id, "sh -c 'trap \"\" HUP; echo ign\"\"orer-$$; while :; do sleep 0.1; done'\n"));
  pid_t pid = 0;
  ASSERT_TRUE(eventually([&] {
    const std::string text = channel_text(desktop.app.channels, 1);
    const auto at = text.find("ignorer-");
    if (at == std::string::npos) return false;
    // Skips the eight characters of "ignorer-". If the digits have not arrived yet, atoi gives 0
    // and the polling goes on.
    pid = static_cast<pid_t>(std::atoi(text.c_str() + at + 8));
    return pid > 0;
  }));
  desktop.manager->set_keep_sessions(false);
  desktop.manager->drain_at_exit();
  // Checked once and without polling, because the process must already be dead when
  // drain_at_exit() returns.
  EXPECT_TRUE(process_ended(pid));
}

// An agent hangs up with its terminal at exit and its end hook arrives late:
// once the exit steps have run, no monitor is left to report it into an app
// that is already gone.
TEST_F(TerminalManagerTest, AHookAfterTheExitStepsReachesNoMonitorOfTheGoneApp) {
  auto hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("hub"));
  // Held by pointer so that the app can be destroyed before the manager, an order that Desktop
  // does not allow.
  auto app = std::make_unique<test_support::TestApp>();
  events::install_event_set(app->state, events::build_event_set(events::kEventNames));
  ManagerOptions options;
  options.configured_shell = [] { return std::optional<std::string>("/bin/sh"); };
  options.sink = std::make_shared<AppEventSink>(app->handle, std::make_shared<OutputChannels>());
  options.version = "test";
  options.hub = hub;
  auto manager = std::make_shared<TerminalManager>(std::move(options));
  auto info = manager->create_terminal(worktree.string(), std::nullopt, 80, 24, MemberBinding::ephemeral());
  ASSERT_TRUE(info) << info.error().message();
  const auto hook = [](std::string_view name) {
    return tarn_core::agents::HookEvent{HarnessId::Claude, *tarn_core::json::parse(fmt::format(R"({{"hook_event_name":"{}"}})", name))};
  };
  // An accepted hook, and the status events after it, show that the monitor is connected, which
  // gives the later refusal its meaning.
  ASSERT_TRUE(hub->route_hook_request(info->id, hook("UserPromptSubmit")));
  ASSERT_TRUE(app->events.wait_for("agent-status-changed", 2, 10s));

  manager->drain_at_exit();
  app.reset();
  // The manager is still alive here, so the refusal has to come from the exit steps having removed
  // the monitor and not from the manager's destructor.
  EXPECT_FALSE(hub->route_hook_request(info->id, hook("SessionEnd")));
  manager.reset();
  hub->stop();
}

}  // namespace
}  // namespace tarn::terminal

namespace tarn::terminal {
namespace {

// Shuts down this process's connected, unnamed Unix sockets: the client ends
// of daemon connections (the in-process daemon's own sockets carry its path).
int drop_client_sockets() {
  std::map<std::string, bool> unnamed_connected;  // inode -> true
  std::ifstream table("/proc/net/unix");
  std::string line;
  // The first line holds the column headings.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
    // State 03 is a connected socket. An unnamed one has no last column, so the path stays empty
    // after the read.
    if (state == "03" && path.empty()) unnamed_connected[inode] = true;
  }
  int dropped = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor can close while the folder is being walked; the error code turns that into a
    // skipped entry instead of an exception.
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with("socket:[")) continue;
    // Cuts the number out of the link text: "socket:[12345]" has 14 characters, so 5 are taken
    // from position 8.
    const std::string inode = target.substr(8, target.size() - 9);
    // The table lists sockets of other processes too, so only inodes also found among this
    // process's descriptors are touched. Shutting down instead of closing leaves each descriptor
    // valid for its owner, which sees the connection end.
    if (unnamed_connected.contains(inode) && ::shutdown(std::stoi(entry.path().filename()), SHUT_RDWR) == 0) {
      ++dropped;
    }
  }
  return dropped;
}

TEST_F(TerminalManagerTest, ADroppedDaemonConnectionIsAttachedAgain) {
  ::signal(SIGPIPE, SIG_IGN);  // a write racing the drop must fail, not kill the test
  LocalDaemon daemon;
  Desktop desktop(daemon.folder(), db);
  const std::string id = desktop.shell(worktree, 1, "before");
  ASSERT_FALSE(id.empty());
  // If no socket were dropped, the rest would pass on the old connection and prove nothing.
  ASSERT_GT(drop_client_sockets(), 0);
  // Writes reach the session again once the connection is replaced.
  EXPECT_TRUE(eventually([&] {
    (void)desktop.manager->write_input(id, "echo after-''-drop\n");
    // Input sent while the connection is being replaced may be lost, so each round sends it again
    // and gives the answer a moment to arrive.
    std::this_thread::sleep_for(100ms);
    return channel_text(desktop.app.channels, 1).find("after--drop") != std::string::npos;
  }));
  // The first and last positions are equal only if the text occurs once; shell() has already
  // waited for it to appear.
  EXPECT_EQ(channel_text(desktop.app.channels, 1).find("before--before"),
            channel_text(desktop.app.channels, 1).rfind("before--before"))
      << "output seen before the drop is not sent again";
  EXPECT_FALSE(desktop.app.events.wait_for("terminal-exit", 1, 300ms)) << "the session did not end";
}

TEST_F(TerminalManagerTest, ADaemonBackedSnapshotComesFromTheDaemonAndOutlivesTheSession) {
  LocalDaemon daemon;
  Desktop desktop(daemon.folder(), db);
  const std::string id = desktop.shell(worktree, 1, "first");
  ASSERT_FALSE(id.empty());
  // The daemon's replay ends where the batches numbered up to last_seq end:
  // the snapshot then the later batches hold each output once.
  auto snapshot = desktop.manager->snapshot(id);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_NE(snapshot->data.find("first--first"), std::string::npos);
  EXPECT_GT(snapshot->last_seq, 0u);
  // Output and exit come from one line, so the last output is followed at once by the end of the
  // session, the case in which a final snapshot could miss it.
  auto wrote = desktop.manager->write_input(id, "echo second-''-second; exit 3\n");
  ASSERT_TRUE(wrote) << wrote.error().message();
  ASSERT_TRUE(desktop.app.events.wait_for("terminal-exit", 1, 10s));
  // The daemon lets the ended session go; the desktop kept its last scrollback
  // before it told of the exit.
  auto ended = desktop.manager->snapshot(id);
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_FALSE(ended->running);
  EXPECT_NE(ended->data.find("first--first"), std::string::npos);
  EXPECT_NE(ended->data.find("second--second"), std::string::npos);
}

TEST(SafeName, TakesOneTo128LettersDigitsDashesDotsAndUnderscores) {
  const std::string longest(128, 'a');
  // "..." is accepted because the rule looks at the characters and the length alone; 128 is the
  // longest length allowed.
  for (const std::string& name : {std::string("a"), std::string("Tool-1.2_x"), std::string("..."), longest}) {
    EXPECT_TRUE(is_safe_name(name)) << name;
  }
  // The escaped bytes are one accented letter in UTF-8, so only ASCII letters count. The last name
  // is given its length to keep the NUL inside it, which a check that stops at the NUL would take
  // for "a".
  for (const std::string& name : {std::string(), longest + "a", std::string("a b"), std::string("a/b"),
                                  std::string("a:b"), std::string("\xc3\xa9"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_safe_name(name)) << name;
  }
}

}  // namespace
}  // namespace tarn::terminal
