#include "pty_daemon/session.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <expected>
#include <fstream>
#include <iterator>
#include <string_view>

#include "pty_daemon/daemon_test_support.hpp"
#include "support/proc_files.hpp"
#include "support/wait_for.hpp"

namespace pty_daemon {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// Waits until the daemon has read output number `seq` of session `id`, asked
// on `probe` without attaching it.
bool wait_for_output(Peer& probe, const std::string& id, uint32_t seq) {
  return test_support::wait_for([&] {
    probe.send(request::SnapshotThrough{id, seq});
    auto answer = probe.next();
    return answer && std::holds_alternative<message::Snapshot>(*answer);
  });
}

// Output collected from a snapshot and the output messages up to the exit.
struct Transcript {
  std::string text;
  std::vector<message::Output> outputs;
  std::optional<message::Snapshot> snapshot;
  std::optional<message::Exit> exit;
};

Transcript read_to_exit(Peer& peer, std::chrono::nanoseconds timeout = 10s) {
  Transcript t;
  const auto deadline = Clock::now() + timeout;
  while (!t.exit && Clock::now() < deadline) {
    auto message = peer.next(deadline - Clock::now());
    if (!message) break;
    if (auto* s = std::get_if<message::Snapshot>(&*message)) {
      t.snapshot = *s;
      t.text += s->data;
    } else if (auto* o = std::get_if<message::Output>(&*message)) {
      t.outputs.push_back(*o);
      t.text += o->data;
    } else if (auto* e = std::get_if<message::Exit>(&*message)) {
      t.exit = *e;
    }
  }
  return t;
}

TEST(Session, RunsAProgramAndReportsItsOutputAndExitCode) {
  LocalDaemon daemon;
  Peer peer = connect(daemon.folder());
  request::Create create = shell_command("", "printf hi; exit 3");
  peer.send(create);
  peer.send(request::Attach{"s1"});
  auto created = peer.until<message::Created>();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, "s1");
  EXPECT_TRUE(created->pid.has_value());
  const Transcript t = read_to_exit(peer);
  ASSERT_TRUE(t.snapshot);
  EXPECT_EQ(t.text, "hi");
  // Chunk 1 is "hi", whether it came live or already inside the snapshot.
  if (t.snapshot->last_seq == 0) {
    ASSERT_EQ(t.outputs.size(), 1u);
    EXPECT_EQ(t.outputs[0].seq, 1u);
    EXPECT_EQ(t.outputs[0].data, "hi");
  } else {
    EXPECT_EQ(t.snapshot->last_seq, 1u);
  }
  ASSERT_TRUE(t.exit);
  EXPECT_EQ(t.exit->code, 3);

  // Ended sessions stay listed and attachable until killed.
  peer.send(request::List{});
  auto listed = peer.until<message::Sessions>();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->ids, std::vector<std::string>{"s1"});
  peer.send(request::Attach{"s1"});
  const Transcript again = read_to_exit(peer);
  EXPECT_EQ(again.text, "hi");
  ASSERT_TRUE(again.exit);
  EXPECT_EQ(again.exit->code, 3);
  peer.send(request::Write{"s1", "x"});
  auto refused = peer.until<message::Error>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "the session has ended");
}

TEST(Session, RefusesBadCreates) {
  LocalDaemon daemon;
  Peer peer = connect(daemon.folder());
  struct Case {
    request::Create create;
    std::string message;
  };
  request::Create zero = shell_command("z", "true");
  zero.cols = 0;
  request::Create nowhere = shell_command("n", "true");
  nowhere.cwd = "/no/such/folder";
  request::Create missing = shell_command("m", "true");
  missing.program = "/no/such/program";
  const Case cases[] = {
      {zero, "size must be above zero"},
      {nowhere, "not a folder: /no/such/folder"},
      {missing, "No such file or directory"},
  };
  for (const Case& c : cases) {
    peer.send(c.create);
    auto error = peer.until<message::Error>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, c.message);
  }
  peer.send(request::Kill{"nobody"});
  EXPECT_EQ(peer.until<message::Error>()->message, "no session nobody");
}

TEST(Session, DuplicateIdsNeverStartASecondProcess) {
  LocalDaemon daemon;
  // Two connections race creates of one id: exactly one wins.
  std::vector<Peer> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(connect(daemon.folder()));
  for (auto& peer : peers) peer.send(shell_command("same", "sleep 30"));
  int created = 0;
  int refused = 0;
  for (auto& peer : peers) {
    auto reply = peer.next();
    ASSERT_TRUE(reply);
    if (std::holds_alternative<message::Created>(*reply)) ++created;
    if (auto* e = std::get_if<message::Error>(&*reply)) {
      EXPECT_EQ(e->message, "session same already exists");
      ++refused;
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 3);
  peers[0].send(request::Kill{"same"});
}

TEST(Session, ReattachAfterASequenceReplaysExactlyWhatWasMissed) {
  LocalDaemon daemon;
  // Each word waits for its gate file, so the order holds however slow the machine is.
  const std::filesystem::path gates = daemon.folder() / "gates";
  std::filesystem::create_directories(gates);
  const auto gate = [&](const std::string& name) { std::ofstream(gates / name).put('x'); };
  std::string script;
  for (const char* word : {"one", "two", "three"}) {
    script += "while [ ! -e '" + (gates / word).string() + "' ]; do sleep 0.02; done; printf " + word + "; ";
  }
  script += "touch '" + (gates / "printed").string() + "'; sleep 30";
  uint32_t seen = 0;
  {
    Peer first = connect(daemon.folder());
    first.send(shell_command("r", script));
    first.send(request::Attach{"r"});
    ASSERT_TRUE(first.until<message::Snapshot>());
    gate("one");
    auto output = first.until<message::Output>();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->data, "one");
    seen = output->seq;
  }  // the client goes away; "two" comes while nobody watches
  gate("two");
  Peer probe = connect(daemon.folder());
  ASSERT_TRUE(wait_for_output(probe, "r", seen + 1));
  Peer second = connect(daemon.folder());
  second.send(request::AttachAfter{"r", seen});
  auto replayed = second.next();
  ASSERT_TRUE(replayed);
  const auto* two = std::get_if<message::Output>(&*replayed);
  ASSERT_NE(two, nullptr) << "expected a replayed output, not a snapshot";
  EXPECT_EQ(two->seq, seen + 1);
  EXPECT_EQ(two->data, "two");
  gate("three");
  auto live = second.until<message::Output>();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->seq, seen + 2);
  EXPECT_EQ(live->data, "three");
  for (int i = 0; i < 500 && !std::filesystem::exists(gates / "printed"); ++i) std::this_thread::sleep_for(10ms);

  // Nothing to replay from 0 or from beyond the last chunk: a snapshot instead.
  for (uint32_t after : {0u, seen + 100}) {
    Peer third = connect(daemon.folder());
    third.send(request::AttachAfter{"r", after});
    auto snapshot = third.next();
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(std::holds_alternative<message::Snapshot>(*snapshot)) << after;
    EXPECT_EQ(std::get<message::Snapshot>(*snapshot).data, "onetwothree");
  }

  // The snapshot right after a chunk leaves the later ones out; a chunk not
  // there yet is an error.
  Peer fourth = connect(daemon.folder());
  for (uint32_t through : {0u, seen, seen + 1, seen + 2, seen + 3}) {
    fourth.send(request::SnapshotThrough{"r", through});
    auto answer = fourth.next();
    ASSERT_TRUE(answer);
    if (through == seen + 3) {
      EXPECT_TRUE(std::holds_alternative<message::Error>(*answer));
      continue;
    }
    const auto* snapshot = std::get_if<message::Snapshot>(&*answer);
    ASSERT_NE(snapshot, nullptr) << through;
    EXPECT_EQ(snapshot->last_seq, through);
    const std::string expected = std::string("onetwothree").substr(0, through == 0 ? 0 : (through - seen) * 3 + 3);
    EXPECT_EQ(snapshot->data, through == seen + 2 ? "onetwothree" : expected) << through;
  }
  second.send(request::Kill{"r"});
}

// A session with a spool replays every chunk after any position its reader
// has not acknowledged, far past the scrollback, once and in order; what the
// reader acknowledged it no longer has, and a full attach stands in.
TEST(Session, ASpooledSessionReplaysWhatNoReaderAcknowledgedPastItsScrollback) {
  LocalDaemon daemon;
  const std::filesystem::path gate = daemon.folder() / "gate";
  const std::filesystem::path printed = daemon.folder() / "printed";
  request::Create create = shell_command(
      "p", "printf start; while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done; seq 1 400000; touch '" +
               printed.string() + "'; sleep 30");
  create.spool_bytes = 16u << 20;
  uint32_t seen = 0;
  {
    Peer first = connect(daemon.folder());
    first.send(create);
    first.send(request::Attach{"p"});
    auto snapshot = first.until<message::Snapshot>();
    ASSERT_TRUE(snapshot);
    // A slow start prints after the attach, a quick one before it.
    if (snapshot->data == "start") {
      seen = snapshot->last_seq;
    } else {
      auto output = first.until<message::Output>();
      ASSERT_TRUE(output);
      EXPECT_EQ(output->data, "start");
      seen = output->seq;
    }
  }  // nobody watches while it prints
  std::ofstream(gate).put('x');
  ASSERT_TRUE(test_support::wait_for([&] { return std::filesystem::exists(printed); }, 60s));
  std::string expected;
  for (int i = 1; i <= 400000; ++i) expected += std::to_string(i) + "\r\n";
  ASSERT_GT(expected.size(), 2 * kScrollbackLimit);

  Peer second = connect(daemon.folder());
  second.send(request::AttachAfter{"p", seen});
  std::string text;
  uint32_t last = seen;
  while (text.size() < expected.size()) {
    auto message = second.next();
    ASSERT_TRUE(message) << text.size() << " of " << expected.size() << " bytes came";
    const auto* output = std::get_if<message::Output>(&*message);
    ASSERT_NE(output, nullptr) << "a replay, not a snapshot";
    ASSERT_EQ(output->seq, last + 1);
    last = output->seq;
    text += output->data;
  }
  EXPECT_EQ(text, expected);

  Peer third = connect(daemon.folder());
  third.send(request::Acknowledge{"p", last});
  auto acknowledged = third.next();
  ASSERT_TRUE(acknowledged);
  EXPECT_TRUE(std::holds_alternative<message::Ok>(*acknowledged));
  third.send(request::AttachAfter{"p", seen});
  auto snapshot = third.next();
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(std::holds_alternative<message::Snapshot>(*snapshot));
  third.send(request::Kill{"p"});
}

// Past a spool's bound: a reader whose position is older than the oldest
// chunk held is told, as a gap, exactly how many bytes it missed, then gets
// every held chunk once, in order, then live output.
TEST(Session, AReaderOlderThanWhatTheSpoolHoldsLearnsExactlyWhatWasDroppedThenGetsEveryHeldChunk) {
  LocalDaemon daemon;
  const std::filesystem::path gate = daemon.folder() / "gate";
  const std::filesystem::path printed = daemon.folder() / "printed";
  request::Create create = shell_command(
      "p", "printf start; while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done; seq 1 400000; touch '" +
               printed.string() + "'; read line; echo \"after $line\"; sleep 30");
  create.spool_bytes = kSpoolMinimumBytes;
  uint32_t seen = 0;
  uint64_t offset = 0;  // where what the reader took ends
  {
    Peer first = connect(daemon.folder());
    first.send(create);
    first.send(request::Attach{"p"});
    auto snapshot = first.until<message::Snapshot>();
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(snapshot->end_offset);
    offset = *snapshot->end_offset;
    std::string taken = snapshot->data;
    seen = snapshot->last_seq;
    while (taken != "start") {
      auto output = first.until<message::Output>();
      ASSERT_TRUE(output);
      taken += output->data;
      offset += output->data.size();
      seen = output->seq;
    }
  }  // nobody watches while it prints
  std::ofstream(gate).put('x');
  ASSERT_TRUE(test_support::wait_for([&] { return std::filesystem::exists(printed); }, 60s));
  std::string flood;
  for (int i = 1; i <= 400000; ++i) flood += std::to_string(i) + "\r\n";
  ASSERT_GT(flood.size(), 2 * kSpoolMinimumBytes);

  Peer second = connect(daemon.folder());
  second.send(request::AttachAfter{"p", seen});
  auto first_message = second.next();
  ASSERT_TRUE(first_message);
  const auto* gap = std::get_if<message::Snapshot>(&*first_message);
  ASSERT_NE(gap, nullptr);
  EXPECT_TRUE(gap->gap);
  EXPECT_EQ(gap->data, "");
  ASSERT_TRUE(gap->start_offset);
  EXPECT_EQ(gap->end_offset, gap->start_offset);
  EXPECT_GT(gap->last_seq, seen);
  const uint64_t dropped = *gap->start_offset - offset;
  ASSERT_GT(dropped, 0u);
  ASSERT_LT(dropped, flood.size());
  const std::string held = flood.substr(dropped);
  EXPECT_GE(held.size(), kSpoolMinimumBytes - 2 * kReadBlock);
  std::string text;
  uint32_t last = gap->last_seq;
  while (text.size() < held.size()) {
    auto message = second.next();
    ASSERT_TRUE(message) << text.size() << " of " << held.size() << " bytes came";
    const auto* output = std::get_if<message::Output>(&*message);
    ASSERT_NE(output, nullptr) << "every held chunk, and nothing else";
    ASSERT_EQ(output->seq, last + 1);
    last = output->seq;
    text += output->data;
  }
  EXPECT_EQ(text, held);
  // Then live.
  second.send(request::Write{"p", "x\r"});
  std::string live;
  while (live.find("after x") == std::string::npos) {
    auto output = second.until<message::Output>();
    ASSERT_TRUE(output) << live;
    ASSERT_EQ(output->seq, last + 1);
    last = output->seq;
    live += output->data;
  }
  second.send(request::Kill{"p"});
}

TEST(Session, SplitUtf8CharacterArrivesWhole) {
  LocalDaemon daemon;
  Peer peer = connect(daemon.folder());
  peer.send(shell_command("u", "printf '\\342\\202'; sleep 0.3; printf '\\254'; printf '\\377'"));
  peer.send(request::Attach{"u"});
  const Transcript t = read_to_exit(peer);
  EXPECT_EQ(t.text, "\xE2\x82\xAC\xEF\xBF\xBD");
  for (const auto& output : t.outputs) EXPECT_NE(output.data, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The state letter of a process from /proc ('T' stopped, 'S' sleeping).
char process_state(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(file, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Waits up to 5 s for the process to run `command`, its arguments joined by spaces.
bool runs_command(pid_t pid, std::string_view command) {
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    std::string line = test_support::proc_text("/proc/" + std::to_string(pid) + "/cmdline");
    if (!line.empty() && line.back() == '\0') line.pop_back();
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line == command) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::optional<int32_t> foreground_of(Peer& peer, const std::string& id) {
  peer.send(request::Foreground{id});
  auto reply = peer.until<message::Foreground>();
  return reply ? reply->group : std::nullopt;
}

TEST(Session, HibernatingAForegroundJobAndWritingResumesIt) {
  LocalDaemon daemon;
  Peer peer = connect(daemon.folder());
  request::Create create;
  create.id = "h";
  create.cwd = test_support::temp_root().string();
  create.program = "/bin/bash";
  create.args = {"--norc", "--noprofile", "-i"};
  create.cols = 80;
  create.rows = 24;
  peer.send(create);
  auto created = peer.until<message::Created>();
  ASSERT_TRUE(created && created->pid);
  const auto shell = static_cast<int32_t>(*created->pid);
  ASSERT_TRUE(wait_for_output(peer, "h", 1)) << "the shell shows its prompt";
  peer.send(request::Write{"h", "sleep 100\r"});
  ASSERT_TRUE(peer.until<message::Ok>());
  std::optional<int32_t> job;
  for (int i = 0; i < 200 && (!job || *job == shell); ++i) {
    std::this_thread::sleep_for(10ms);
    job = foreground_of(peer, "h");
  }
  ASSERT_TRUE(job && *job != shell);

  peer.send(request::Hibernate{"h"});
  ASSERT_TRUE(peer.until<message::Ok>());
  EXPECT_EQ(process_state(*job), 'T');
  EXPECT_EQ(foreground_of(peer, "h"), shell);  // the shell took the terminal back
  peer.send(request::Hibernate{"h"});
  EXPECT_TRUE(peer.until<message::Ok>());  // already hibernated: nothing changes

  peer.send(request::Write{"h", ""});
  ASSERT_TRUE(peer.until<message::Ok>());
  EXPECT_EQ(foreground_of(peer, "h"), job);
  EXPECT_NE(process_state(*job), 'T');
  peer.send(request::Kill{"h"});
}

TEST(Session, KillForcesAChildThatIgnoresHangUp) {
  LocalDaemon daemon;
  Peer peer = connect(daemon.folder());
  peer.send(shell_command("k", "trap '' HUP; printf ready; sleep 100"));
  peer.send(request::Attach{"k"});
  std::string seen;
  while (seen.find("ready") == std::string::npos) {
    auto message = peer.next();
    ASSERT_TRUE(message);
    if (auto* s = std::get_if<message::Snapshot>(&*message)) seen += s->data;
    if (auto* o = std::get_if<message::Output>(&*message)) seen += o->data;
  }
  const auto start = Clock::now();
  peer.send(request::Kill{"k"});
  ASSERT_TRUE(peer.until<message::Ok>());
  auto exit = peer.until<message::Exit>(10s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 128 + SIGKILL);
  EXPECT_GT(seconds, 2.8);
  EXPECT_LT(seconds, 4.5);
  peer.send(request::List{});
  EXPECT_TRUE(peer.until<message::Sessions>()->ids.empty());
}

TEST(Session, UsageCountsTheProcessTreeOfRunningSessions) {
  LocalDaemon daemon;
  Peer peer = connect(daemon.folder());
  peer.send(shell_command("tree", "sh -c 'sleep 30' & sleep 30"));
  ASSERT_TRUE(peer.until<message::Created>());
  peer.send(shell_command("done", "true"));
  ASSERT_TRUE(peer.until<message::Created>());
  // Once "done" has ended and the tree's three processes have started.
  std::expected<client::DaemonUsage, client::IoError> usage;
  test_support::wait_for([&] {
    usage = client::daemon_usage(daemon.folder(), 2s);
    return usage && usage->session_count == 1 && usage->memory_kib > 1000;
  });
  ASSERT_TRUE(usage) << usage.error().message;
  EXPECT_EQ(usage->session_count, 1u);
  EXPECT_GT(usage->memory_kib, 1000u);  // three processes of a few hundred KiB at least
  ASSERT_TRUE(usage->process);
  EXPECT_EQ(usage->process->pid, static_cast<uint32_t>(::getpid()));
  peer.send(request::Kill{"tree"});
}

TEST(Session, SlowClientIsCutWhileAFastOneKeepsReading) {
  LocalDaemon daemon;
  Peer fast = connect(daemon.folder());
  // A client that attaches and never reads: its socket buffer fills, then its
  // queue (1024 messages or its byte bound), and it is cut.
  auto slow = client::connect(daemon.folder());
  ASSERT_TRUE(slow);
  // 20 MB in 100 KB steps at about 5 MB/s: the fast reader has to stall for
  // more than a second to fall a whole queue behind, however loaded the
  // machine is, while the slow one's queue is full within two.
  fast.send(shell_command("flood",
                          "sleep 0.2; i=0; while [ $i -lt 200 ]; do head -c 100000 /dev/zero | tr '\\0' x; "
                          "sleep 0.02; i=$((i+1)); done"));
  ASSERT_TRUE(fast.until<message::Created>());
  ASSERT_TRUE(client::write_request(*slow, request::Attach{"flood"}));
  fast.send(request::Attach{"flood"});
  const Transcript t = read_to_exit(fast, 60s);
  ASSERT_TRUE(t.exit);
  EXPECT_EQ(t.text.size(), 20'000'000u);
  // The slow client reads now: queued output, then the cut notice, then the end.
  client::MessageReceiver lines = client::spawn_reader(*slow);
  std::optional<Message> last;
  size_t count = 0;
  size_t bytes = 0;
  while (true) {
    auto got = lines.receive(10s);
    auto* message = std::get_if<Message>(&got);
    if (message == nullptr) break;
    if (const auto* output = std::get_if<message::Output>(message)) bytes += output->data.size();
    last = *message;
    ++count;
    // Served to the end: nothing follows the exit, so waiting on would only idle.
    if (std::holds_alternative<message::Exit>(*message)) break;
  }
  ASSERT_TRUE(last);
  // The fast client got everything above. How the slow one ends depends on
  // how busy the machine is: cut by its full queue (with the notice), cut by
  // the send time-out, or, when output came in fewer and larger messages, served
  // to the end. Only a notice has a rule to check.
  if (const auto* notice = std::get_if<message::Error>(&*last)) {
    EXPECT_EQ(notice->message, kFellBehind);
    // Either bound was reached: the last line may not have fitted, and each
    // line carries about a hundred bytes besides its text.
    EXPECT_TRUE(count >= kClientQueueCapacity || bytes + 2 * kReadBlock + count * 100 >= kClientQueueBytes)
        << count << " messages, " << bytes << " bytes";
  }
}

}  // namespace
}  // namespace pty_daemon

namespace pty_daemon {
namespace {

using namespace testing_support;

// 64 KiB pasted into a program that never reads its input: the write is
// answered at once, the kill that follows on the same connection is read and
// ends the program. The program's end is news of its own: its exit may come
// before the kill's answer.
TEST(Session, UnreadPasteNeverBlocksTheConnection) {
  LocalDaemon daemon;
  Peer peer = connect(daemon.folder());
  peer.send(shell_command("paste", "stty raw -echo; exec sleep 424242"));
  auto created = peer.until<message::Created>();
  ASSERT_TRUE(created && created->pid);
  peer.send(request::Attach{"paste"});
  ASSERT_TRUE(peer.until<message::Snapshot>());
  ASSERT_TRUE(runs_command(static_cast<pid_t>(*created->pid), "sleep 424242")) << "stty has run";
  peer.send(request::Write{"paste", std::string(65'536, 'p')});
  const bool answered = peer.until<message::Ok>().has_value();
  if (!answered) ::kill(static_cast<pid_t>(*created->pid), SIGKILL);  // unstick the connection
  ASSERT_TRUE(answered) << "the write blocked on the unread input";
  peer.send(request::Kill{"paste"});
  bool killed = false;
  bool exited = false;
  while (!(killed && exited)) {
    auto message = peer.next();
    if (!message) break;
    killed = killed || std::holds_alternative<message::Ok>(*message);
    exited = exited || std::holds_alternative<message::Exit>(*message);
  }
  EXPECT_TRUE(killed) << "the kill was not answered";
  EXPECT_TRUE(exited) << "the program's exit was not told";
}

// Input a program takes only later arrives whole and in order; more than the
// waiting room holds is refused whole, as busy: the writer may send it again.
TEST(Session, UnreadInputWaitsInOrderUntilTheProgramReads) {
  LocalDaemon daemon;
  Peer peer = connect(daemon.folder());
  const auto folder = test_support::make_temp_dir("paste");
  const auto received = folder / "received";
  std::string paste;
  for (size_t i = 0; i < 65'536; ++i) paste += static_cast<char>('a' + i % 26);
  // The program reads only once the test lets it: after both writes.
  peer.send(shell_command("late", "stty raw -echo; touch '" + (folder / "ready").string() + "'; while [ ! -e '" +
                                      (folder / "go").string() + "' ]; do sleep 0.02; done; head -c 65536 > '" +
                                      received.string() + "'"));
  ASSERT_TRUE(peer.until<message::Created>());
  for (int i = 0; i < 500 && !std::filesystem::exists(folder / "ready"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(folder / "ready")) << "stty has run";
  peer.send(request::Write{"late", paste});
  EXPECT_TRUE(peer.until<message::Ok>());
  peer.send(request::Write{"late", std::string(kInputBacklogLimit, 'x')});
  auto refused = peer.until<message::Error>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, kInputBusy);
  test_support::write_file(folder / "go", "");
  peer.send(request::Attach{"late"});
  EXPECT_TRUE(read_to_exit(peer).exit);
  std::ifstream file(received, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(got == paste) << got.size() << " bytes arrived";
}

TEST(Session, ANumberedInputSentAgainIsWrittenOnceForItsWriter) {
  LocalDaemon daemon;
  Peer peer = connect(daemon.folder());
  const auto folder = test_support::make_temp_dir("numbered");
  const auto received = folder / "received";
  peer.send(shell_command("once", "stty raw -echo; touch '" + (folder / "ready").string() + "'; head -c 5 > '" +
                                      received.string() + "'"));
  ASSERT_TRUE(peer.until<message::Created>());
  ASSERT_TRUE(test_support::wait_for([&] { return std::filesystem::exists(folder / "ready"); })) << "stty has run";
  // A resend after a lost link repeats numbers the session has written.
  const std::vector<request::Write> writes = {
      {"once", "a", "desk", 1}, {"once", "a", "desk", 1}, {"once", "b", "desk", 2}, {"once", "c", "other", 1},
      {"once", "b", "desk", 2}, {"once", "d", "desk", 3}, {"once", "e"},
  };
  for (const auto& write : writes) {
    peer.send(write);
    EXPECT_TRUE(peer.until<message::Ok>());
  }
  peer.send(request::Attach{"once"});
  EXPECT_TRUE(read_to_exit(peer).exit);
  std::ifstream file(received, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "abcde");
}

TEST(Session, OverlongIdsAreRefused) {
  LocalDaemon daemon;
  Peer peer = connect(daemon.folder());
  peer.send(shell_command(std::string(kSessionIdLimit + 1, 'i'), "exec yes"));
  auto refused = peer.until<message::Error>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "session id is longer than 256 bytes");
  peer.send(request::List{});
  auto listed = peer.until<message::Sessions>();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->ids.empty());
  peer.send(shell_command(std::string(kSessionIdLimit, 'i'), "exit 0"));
  EXPECT_TRUE(peer.until<message::Created>());
}

}  // namespace
}  // namespace pty_daemon
