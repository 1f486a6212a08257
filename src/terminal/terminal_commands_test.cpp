/*
 * Drives the terminal commands through the dispatcher with JSON arguments and checks the JSON
 * replies, the app events and the bytes a recording sink collects for each channel. The main
 * fixture joins a manager, a temporary database and a local daemon. Real shells run in the
 * sessions, so output is polled for with a time limit. A second fixture runs the daemon as a
 * separate process, which a test can stop by signal to see what is still served. One test uses the
 * channel registry alone.
 */
#include "terminal/terminal_commands.hpp"

#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <string_view>

#include "app/command_list.hpp"
#include "core/json.hpp"
#include "terminal/terminal_test_support.hpp"
#include "support/proc_files.hpp"

namespace tarn::terminal {
namespace {

using namespace testing_support;
namespace json = tarn_core::json;

// Member order matters, as destruction runs from the bottom up: the dispatcher, which was given
// the app's handle, goes before the app, and the daemon, declared first, goes last.
class TerminalCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = open_test_database(test_support::make_temp_dir("db") / "app.db");
    manager = make_manager(app, channels, daemon.folder(), db);
    // The commands receive the manager and the channels as managed state, so both must be
    // registered before the first call. The manager was given the same channels object, so what
    // attach registers is what sessions send to.
    app.state.manage(manager);
    app.state.manage(channels);
  }
  // Sessions report to the app's sinks: end them before the app goes.
  void TearDown() override {
    manager->drain_at_exit();
    // Pins a leftover session thread on the test that caused it, not on a later one.
    EXPECT_TRUE(session_threads_ended());
  }

  // Opens a shell through the command and answers its info.
  TerminalInfo create(std::string_view args_tail = "") {
    // args_tail is pasted in right after the rows value, so it must be empty or begin with a
    // comma. Doubled braces are fmt's escape for a literal brace.
    const std::string args = fmt::format(R"({{"worktreePath":{},"cols":80,"rows":24{}}})",
                                         json::to_json(worktree.string()), args_tail);
    auto reply = call(dispatcher, "create_terminal", args);
    EXPECT_TRUE(reply.ok) << reply.json;
    auto info = json::from_json<TerminalInfo>(reply.json);
    EXPECT_TRUE(info.has_value()) << reply.json;
    // gtest's ASSERT macros need a void function, so a failed create is recorded by EXPECT and
    // answered with an empty info. Callers that cannot go on without a session check the id.
    return info ? *info : TerminalInfo{};
  }

  // The number in the channel string is picked by the test and is the key under which channel_text
  // finds the output. `drawn` is left out, so the snapshot comes back without a reset in front.
  ipc::InvokeReply attach(const std::string& id, std::uint32_t channel) {
    return call(dispatcher, "terminal_attach",
                fmt::format(R"({{"id":{},"onOutput":"__CHANNEL__:{}"}})", json::to_json(id), channel));
  }

  ipc::InvokeReply write(const std::string& id, std::string_view data) {
    return call(dispatcher, "write_terminal",
                fmt::format(R"({{"id":{},"data":{}}})", json::to_json(id), json::to_json(std::string(data))));
  }

  pty_daemon::testing_support::LocalDaemon daemon;
  std::filesystem::path worktree = test_support::make_temp_dir("worktree");
  test_support::TestApp app;
  std::shared_ptr<OutputChannels> channels = std::make_shared<OutputChannels>();
  std::shared_ptr<persistence::AppDatabase> db;
  std::shared_ptr<TerminalManager> manager;
  ipc::Dispatcher dispatcher{app.handle, command_list()};
};

// Both commands must refuse the same sizes with the same words. 0 and 4097 lie just outside the
// range, 1 and 4096 are its accepted ends, and each side has its own message.
TEST_F(TerminalCommandsTest, OneSizeRuleForCreateAndResize) {
  const std::string too_small = R"({"kind":"terminal","message":"terminal size must be at least 1x1"})";
  const std::string too_large = R"({"kind":"terminal","message":"Terminal dimensions must be between 1 and 4096"})";
  struct Size {
    int cols;
    int rows;
    std::string refusal;  // empty: accepted
  };
  const Size refused[] = {{0, 24, too_small}, {80, 0, too_small}, {4097, 24, too_large}, {80, 4097, too_large}};
  for (const auto& size : refused) {
    const std::string args = fmt::format(R"({{"worktreePath":{},"cols":{},"rows":{}}})",
                                         json::to_json(worktree.string()), size.cols, size.rows);
    auto reply = call(dispatcher, "create_terminal", args);
    EXPECT_FALSE(reply.ok) << size.cols << "x" << size.rows;
    EXPECT_EQ(reply.json, size.refusal);
  }
  // A refused create must leave nothing behind: no live session, no stored record and no event.
  EXPECT_TRUE(manager->list_sessions().empty());
  auto rows = session_records::list_open_records(*db);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty()) << "no row for a refused size";
  EXPECT_FALSE(app.events.wait_for("terminal-created", 1, 0ms));

  const TerminalInfo info = create();
  // 65535 is the largest value a 16-bit argument holds, so it is the size rule that refuses it and
  // not the decoding. The accepted sizes come last and end at 1x1, which the snapshot below reads
  // back.
  const Size resizes[] = {{0, 24, too_small}, {65535, 65535, too_large}, {4097, 30, too_large},
                          {4096, 4096, ""}, {1, 1, ""}};
  for (const auto& size : resizes) {
    auto reply = call(dispatcher, "resize_terminal",
                      fmt::format(R"({{"id":"{}","cols":{},"rows":{}}})", info.id, size.cols, size.rows));
    EXPECT_EQ(reply.ok, size.refusal.empty()) << size.cols << "x" << size.rows;
    if (!size.refusal.empty()) {
      EXPECT_EQ(reply.json, size.refusal);
    }
  }
  auto snapshot = json::from_json<TerminalSnapshot>(attach(info.id, 4).json);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->cols, 1);
}

TEST_F(TerminalCommandsTest, UnknownIdsAnswerTerminalNotFoundAndLeaveNoChannel) {
  auto attached = attach("no-such-id", 9);
  EXPECT_FALSE(attached.ok);
  EXPECT_EQ(attached.json, R"({"kind":"terminalNotFound","message":"terminal not found: no-such-id"})");
  // Attach registers its channel before asking for the snapshot, so even an unknown id has one for
  // a moment. The failed snapshot has to take it away again.
  EXPECT_FALSE(channels->attached("no-such-id"));
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"write_terminal", R"({"id":"no-such-id","data":"x"})"},
           {"resize_terminal", R"({"id":"no-such-id","cols":80,"rows":24})"},
           {"close_terminal", R"({"id":"no-such-id"})"},
           {"hibernate_terminal", R"({"id":"no-such-id"})"}}) {
    auto reply = call(dispatcher, command, args);
    EXPECT_EQ(reply.json, R"({"kind":"terminalNotFound","message":"terminal not found: no-such-id"})") << command;
  }
}

TEST_F(TerminalCommandsTest, CreateAttachWriteEchoesThroughTheDaemon) {
  const TerminalInfo info = create();
  ASSERT_FALSE(info.id.empty());
  EXPECT_TRUE(info.running);
  EXPECT_EQ(info.shell, "sh");
  EXPECT_EQ(manager->count_daemon_sessions(), 1u) << "the session runs in the daemon";
  ASSERT_TRUE(app.events.wait_for("terminal-created", 1, 1s));

  auto attached = attach(info.id, 5);
  ASSERT_TRUE(attached.ok) << attached.json;
  auto snapshot = json::from_json<TerminalSnapshot>(attached.json);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->cols, 80);
  EXPECT_EQ(snapshot->rows, 24);

  // The terminal echoes the typed line with the quotes in it, so an unbroken hello can only come
  // from the shell running the command.
  ASSERT_TRUE(write(info.id, "echo hel''lo\n").ok);
  EXPECT_TRUE(eventually([&] { return channel_text(app.channels, 5).find("hello") != std::string::npos; }))
      << channel_text(app.channels, 5);
  // Every chunk after the snapshot carries a later sequence number.
  for (const auto& [id, bytes] : app.channels.chunks()) {
    // The first four bytes are the number, lowest byte first: 01 01 00 00 is 1 + 256 = 257. The
    // top byte is made unsigned before the shift, since 128 or more shifted by 24 does not fit a
    // signed int.
    const std::uint32_t seq = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
    EXPECT_GT(seq, 0u);
  }

  auto resized = call(dispatcher, "resize_terminal", fmt::format(R"({{"id":"{}","cols":100,"rows":0}})", info.id));
  EXPECT_EQ(resized.json, R"({"kind":"terminal","message":"terminal size must be at least 1x1"})");
  ASSERT_TRUE(call(dispatcher, "resize_terminal", fmt::format(R"({{"id":"{}","cols":100,"rows":30}})", info.id)).ok);
  // A second attach under another channel number, without `drawn`, gets the kept output from its
  // start, including what channel 5 has already received.
  auto again = json::from_json<TerminalSnapshot>(attach(info.id, 6).json);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->cols, 100);
  EXPECT_NE(again->data.find("hello"), std::string::npos) << "the scrollback holds the earlier output";
  EXPECT_GE(again->last_seq, 1u);

  ASSERT_TRUE(call(dispatcher, "close_terminal", fmt::format(R"({{"id":"{}"}})", info.id)).ok);
  EXPECT_FALSE(channels->attached(info.id));
  EXPECT_TRUE(manager->list_sessions().empty());
  // An exit event sent by mistake could trail the reply, so this waits a while before taking
  // silence as proof.
  EXPECT_FALSE(app.events.wait_for("terminal-exit", 1, 300ms)) << "a close the user asked for is not an exit";
}

// Every chunk the channels got, by sequence number; a number sent twice fails the test.
std::map<std::uint32_t, std::string> chunks_by_seq(const test_support::RecordingChannelSink& sink) {
  std::map<std::uint32_t, std::string> out;
  for (const auto& [channel, bytes] : sink.chunks()) {
    // A chunk shorter than the four-byte number has nothing to file it under.
    if (bytes.size() < 4) continue;
    const std::uint32_t seq = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24;
    // emplace refuses a key that is already there, so a false `second` means one number arrived
    // twice, on one channel or on two.
    EXPECT_TRUE(out.emplace(seq, std::string(bytes.begin() + 4, bytes.end())).second) << "chunk " << seq << " sent twice";
  }
  return out;
}

TEST_F(TerminalCommandsTest, AttachesAmidStreamingOutputMissAndRepeatNothing) {
  const TerminalInfo info = create();
  // About 40 KB in bursts with pauses, so that the attaches fall amid the stream.
  ASSERT_TRUE(write(info.id,
                    "i=0; while [ $i -lt 3000 ]; do printf 'line %05d\\n' $i; i=$((i+1)); "
                    "case $i in *00) sleep 0.1;; esac; done; echo stream-''-end\n")
                  .ok);
  // The program sleeps 0.1 s whenever the counter reaches a multiple of 100, 30 times or about 3 s
  // in all. Up to 100 attaches at least 100 ms apart outlast that, each on a channel of its own.
  std::vector<TerminalSnapshot> attached;
  for (std::uint32_t channel = 1; channel <= 100; ++channel) {
    auto reply = attach(info.id, channel);
    ASSERT_TRUE(reply.ok) << reply.json;
    auto snapshot = json::from_json<TerminalSnapshot>(reply.json);
    ASSERT_TRUE(snapshot);
    attached.push_back(std::move(*snapshot));
    // The command was typed as stream-''-end, so its echo cannot match; only the finished program
    // prints this text.
    if (attached.back().data.find("stream--end") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  const TerminalSnapshot& last = attached.back();
  ASSERT_NE(last.data.find("stream--end"), std::string::npos) << "the program ran to its end";

  // What the program printed, each line once and in order.
  const std::regex line_re("line (\\d{5})\r\n");
  int next = 0;
  for (auto it = std::sregex_iterator(last.data.begin(), last.data.end(), line_re); it != std::sregex_iterator(); ++it) {
    ASSERT_EQ(std::stoi((*it)[1]), next) << "after line " << next - 1;
    ++next;
  }
  EXPECT_EQ(next, 3000);

  // Each attach's snapshot, then the chunks numbered after it, is that output
  // byte for byte: no chunk lost in the gap, none in both.
  std::map<std::uint32_t, std::string> chunks;
  // Chunks may reach the sink after the snapshot that covers them. If the first snapshot ends at
  // chunk 3 and the last at 40, this waits until 4 to 40 are all there.
  ASSERT_TRUE(eventually([&] {
    chunks = chunks_by_seq(app.channels);
    for (std::uint32_t seq = attached.front().last_seq + 1; seq <= last.last_seq; ++seq) {
      if (!chunks.contains(seq)) return false;
    }
    return true;
  })) << "every chunk after the first attach reached a channel";
  int amid = 0;
  for (const auto& snapshot : attached) {
    std::string joined = snapshot.data;
    // upper_bound finds the first chunk above the snapshot's own number: a snapshot ending at 10
    // is joined with 11 onwards. It stops at the last snapshot's number, because later output is
    // not in last.data.
    for (auto it = chunks.upper_bound(snapshot.last_seq); it != chunks.end() && it->first <= last.last_seq; ++it) {
      joined += it->second;
    }
    EXPECT_EQ(joined, last.data) << "attached at chunk " << snapshot.last_seq;
    // Counts snapshots that hold the first line but not yet the last, which are the ones taken
    // while output was flowing.
    if (snapshot.data.find("line 00000") != std::string::npos && snapshot.data.find("line 02999") == std::string::npos) {
      ++amid;
    }
  }
  // Without this the comparison could pass on attaches that all fell before or after the stream.
  EXPECT_GE(amid, 2) << "attaches fell amid the stream";
}

// A view whose channel was ended (its page fell far behind) attaches again
// with what it drew: the screen starts over, with one line for the output it
// missed that is no longer kept, while the view would still hold some of it;
// a view that missed nothing, or only what the snapshot's own rows would have
// pushed out of its scrollback, gets the reset alone.
TEST_F(TerminalCommandsTest, AViewAttachingAgainStartsOverAndIsToldWhatWasDropped) {
  const TerminalInfo info = create();
  auto first = json::from_json<TerminalSnapshot>(attach(info.id, 5).json);
  ASSERT_TRUE(first);
  // Prints 3,000,000 bytes, well over the MiB that is kept, then waits for the marker. The shell
  // works out $((6*7)), so "long-42" appears in its output and not in the echoed command. An
  // ASSERT in here leaves the lambda only, not the test.
  const auto flood = [&](std::string_view line, std::string_view marker, std::uint32_t channel) {
    ASSERT_TRUE(write(info.id, fmt::format("yes {} | head -c 3000000; echo {}-$((6*7))\n", line, marker)).ok);
    const std::string drawn = fmt::format("{}-42", marker);
    ASSERT_TRUE(eventually([&] { return channel_text(app.channels, channel).find(drawn) != std::string::npos; }, 60s));
  };
  const auto again = [&](std::uint32_t channel, std::uint64_t drawn) {
    return json::from_json<TerminalSnapshot>(
        call(dispatcher, "terminal_attach",
             fmt::format(R"({{"id":{},"onOutput":"__CHANNEL__:{}","drawn":{}}})", json::to_json(info.id), channel, drawn))
            .json);
  };
  // 400-byte lines: the kept MiB is fewer rows than the 5,000 of scrollback.
  flood(std::string(400, 'w'), "long", 5);
  // first->end_offset lies before the flood, so the view claims to have drawn none of it. A line
  // takes 402 bytes with its \r\n, so the kept 1,048,576 bytes are about 2,600 lines, below the
  // limit of 5,024, and the notice is due.
  auto missed = again(6, first->end_offset);
  ASSERT_TRUE(missed);
  // ESC c is the terminal's full reset. The literal is split because c is a hex digit and would
  // otherwise be read as part of the \x escape.
  EXPECT_EQ(missed->data.substr(0, 2), "\x1b" "c");
  EXPECT_NE(missed->data.find(" bytes of older output were dropped]"), std::string::npos);
  // Offsets count all the output since the session began, not just what is kept, so this passes
  // 3,000,000 while the data stays near a MiB.
  EXPECT_GT(missed->end_offset, 3'000'000u);
  // Passing the end of the previous snapshot says that the view is up to date: it still gets the
  // reset, but no notice.
  auto whole = again(7, missed->end_offset);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->data.substr(0, 2), "\x1b" "c");
  EXPECT_EQ(whole->data.find("older output were dropped"), std::string::npos);
  // 17-byte lines: the kept MiB alone is more rows than the view keeps.
  flood("0123456789abcdef", "short", 7);
  // At 18 bytes a line the kept MiB is about 58,000 lines, far beyond the 5,024 the view holds, so
  // whatever it missed would have scrolled out anyway.
  auto beyond = again(8, whole->end_offset);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->data.substr(0, 2), "\x1b" "c");
  // Shows that far more was printed than is kept, so the missing notice below is not down to
  // nothing having been dropped.
  EXPECT_GT(beyond->end_offset, whole->end_offset + 3'000'000u);
  EXPECT_EQ(beyond->data.find("older output were dropped"), std::string::npos);
}

TEST(OutputChannels, AFailedEarlierAttachLeavesALaterOneAttached) {
  OutputChannels channels;
  auto sent = std::make_shared<int>(0);
  const auto first = channels.attach("s", 1, [sent](std::span<const std::uint8_t>) { return ++*sent > 0; });
  const auto second = channels.attach("s", 2, [sent](std::span<const std::uint8_t>) { return ++*sent > 0; });
  // The second attach under "s" has replaced the first, so the first token no longer matches and
  // this must change nothing. The send proves that a channel is left, and the second token then
  // removes it.
  channels.remove_attached("s", first);
  EXPECT_TRUE(channels.send("s", 1, "x"));
  channels.remove_attached("s", second);
  EXPECT_FALSE(channels.attached("s"));
}

TEST_F(TerminalCommandsTest, WritingToAHibernatedSessionResumesIt) {
  const TerminalInfo info = create();
  ASSERT_TRUE(attach(info.id, 3).ok);
  ASSERT_TRUE(write(info.id, "echo ready\n").ok);
  ASSERT_TRUE(eventually([&] { return channel_text(app.channels, 3).find("ready\r\n") != std::string::npos; }));

  auto slept = call(dispatcher, "hibernate_terminal", fmt::format(R"({{"id":"{}"}})", info.id));
  ASSERT_TRUE(slept.ok) << slept.json;
  auto listed = call(dispatcher, "list_terminals", "{}");
  EXPECT_NE(listed.json.find(R"("hibernated":true)"), std::string::npos) << listed.json;

  ASSERT_TRUE(write(info.id, "echo wo''ke\n").ok);
  // Read without polling: the write has to resume the session before it answers.
  EXPECT_FALSE(manager->session_info(info.id)->hibernated);
  EXPECT_TRUE(eventually([&] { return channel_text(app.channels, 3).find("woke") != std::string::npos; }))
      << channel_text(app.channels, 3);
}

TEST_F(TerminalCommandsTest, StatusCountsDaemonSessionsAndQuitChoiceIsStored) {
  auto idle = call(dispatcher, "pty_daemon_status", "{}");
  EXPECT_EQ(idle.json, R"({"enabled":true,"state":"idle","sessions":0})");
  create();
  create();
  auto status = call(dispatcher, "pty_daemon_status", "{}");
  EXPECT_EQ(status.json, R"({"enabled":true,"state":"connected","sessions":2})");
  // Ending on false shows that a later call can take back an earlier true.
  for (const char* keep : {"true", "false"}) {
    ASSERT_TRUE(call(dispatcher, "prepare_quit", fmt::format(R"({{"keepSessions":{}}})", keep)).ok);
  }
  EXPECT_FALSE(manager->keep_sessions()) << "the last call wins";
}

// The state letter of a process from /proc ('T' once stopped).
char process_state(pid_t pid) {
  const std::string stat = test_support::proc_text("/proc/" + std::to_string(pid) + "/stat");
  // The line reads "pid (name) state ...", and the name may itself hold spaces and brackets, so
  // the search is for the last one. In "42 (a) b) T 1" the state stands two places after the
  // second closing bracket.
  const auto close = stat.rfind(')');
  // A process that is gone gives '?', as does a line too short to hold a state.
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The same commands over a daemon process of their own, which a test can stop.
class SpawnedDaemonCommandsTest : public TerminalCommandsTest {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    // Repeats the base setup instead of calling it, because the manager here needs another folder
    // and the path of a daemon binary to start.
    db = open_test_database(test_support::make_temp_dir("db") / "app.db");
    manager = make_manager(app, channels, folder, db, std::nullopt, test_support::binary_dir() / "apps/tarn-ide/tarn-ide");
    app.state.manage(manager);
    app.state.manage(channels);
  }
  void TearDown() override {
    // A test that failed midway may leave the daemon stopped, and draining the sessions would then
    // wait on a process that cannot answer. Waking a running one does no harm.
    for (pid_t pid : daemons_serving(folder)) ::kill(pid, SIGCONT);
    TerminalCommandsTest::TearDown();
    // A daemon is a process of its own and can outlive the manager, so any that remains is killed
    // here.
    for (pid_t left : daemons_serving(folder)) ::kill(left, SIGKILL);
  }
  std::filesystem::path folder = test_support::make_temp_dir("daemon");
};

TEST_F(SpawnedDaemonCommandsTest, AStoppedDaemonHoldsTheAttachAnswerNotTheDeliveringThread) {
  const TerminalInfo info = create();
  ASSERT_TRUE(attach(info.id, 1).ok);
  ASSERT_TRUE(write(info.id, "echo bef''ore\n").ok);
  ASSERT_TRUE(eventually([&] { return channel_text(app.channels, 1).find("before") != std::string::npos; }));
  const std::vector<pid_t> daemon = daemons_serving(folder);
  ASSERT_EQ(daemon.size(), 1u);
  ASSERT_EQ(::kill(daemon[0], SIGSTOP), 0);
  // SIGSTOP takes effect some time after kill returns, so the test waits for the state to show it
  // before relying on it.
  ASSERT_TRUE(eventually([&] { return process_state(daemon[0]) == 'T'; }));

  // The call returns at once with the channel attached; only its answer waits.
  auto promise = std::make_shared<std::promise<ipc::InvokeReply>>();
  auto answer = promise->get_future();
  // The resolver shares ownership of the promise, so an answer that comes after the test has given
  // up still has somewhere to go.
  ipc::Resolver resolver = [promise](ipc::InvokeReply reply) { promise->set_value(std::move(reply)); };
  const std::string args = fmt::format(R"({{"id":{},"onOutput":"__CHANNEL__:2"}})", json::to_json(info.id));
  // Invoked on a second thread so that a call which blocks shows up as a timeout instead of
  // hanging the test.
  auto delivered = std::async(std::launch::async, [&] {
    return dispatcher.invoke(ipc::Invoke{"terminal_attach", args, "main", nullptr}, resolver);
  });
  const bool returned = delivered.wait_for(5s) == std::future_status::ready;
  // The future from std::async waits for its task when destroyed, so the daemon must run again
  // before the ASSERT leaves the function, or a blocked call would hang it there.
  if (!returned) ::kill(daemon[0], SIGCONT);
  ASSERT_TRUE(returned) << "the attach held the delivering thread while the daemon was stopped";
  EXPECT_TRUE(delivered.get());
  EXPECT_TRUE(channels->attached(info.id));
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "no snapshot without the daemon";

  // Other calls are served meanwhile.
  EXPECT_TRUE(call(dispatcher, "app_info", "{}").ok);
  auto listed = call(dispatcher, "list_terminals", "{}");
  EXPECT_NE(listed.json.find(info.id), std::string::npos) << listed.json;
  // Still stopped, so the two calls above were answered without the daemon's help.
  EXPECT_EQ(process_state(daemon[0]), 'T');
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);

  ASSERT_EQ(::kill(daemon[0], SIGCONT), 0);
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  const ipc::InvokeReply reply = answer.get();
  ASSERT_TRUE(reply.ok) << reply.json;
  auto snapshot = json::from_json<TerminalSnapshot>(reply.json);
  ASSERT_TRUE(snapshot);
  EXPECT_NE(snapshot->data.find("before"), std::string::npos);
  // The live stream goes on, to the new channel only.
  ASSERT_TRUE(write(info.id, "echo aft''er\n").ok);
  EXPECT_TRUE(eventually([&] { return channel_text(app.channels, 2).find("after") != std::string::npos; }))
      << channel_text(app.channels, 2);
  // Looked at only after channel 2 has the text, so its absence on channel 1 is not a matter of
  // checking too early.
  EXPECT_EQ(channel_text(app.channels, 1).find("after"), std::string::npos);
}

}  // namespace
}  // namespace tarn::terminal
