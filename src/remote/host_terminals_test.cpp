// Host terminals on real pseudo-terminals, with plain programs standing in
// for ssh: numbered output under the acknowledgement window, the exit code
// after the last output, input and size, the table's limits and refusals.

#include "remote/host_terminals.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "remote/fake_host_for_tests.hpp"

namespace tarn::remote::host_terminals {
namespace {

using namespace std::chrono_literals;
using test_hosts::wait_for;

struct Events {
  std::mutex mutex;
  std::vector<RemoteTerminalEvent> seen;
  bool refuse = false;
  EventSink sink() {
    return [this](const RemoteTerminalEvent& event) {
      std::lock_guard lock(mutex);
      if (refuse) return false;
      seen.push_back(event);
      return true;
    };
  }
  std::vector<RemoteTerminalEvent> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
  std::string text() {
    std::string out;
    for (const auto& event : all()) {
      if (const auto* data = std::get_if<event::Data>(&event)) out.append(data->bytes.begin(), data->bytes.end());
    }
    return out;
  }
  std::optional<event::Exit> exit() {
    for (const auto& event : all()) {
      if (const auto* ended = std::get_if<event::Exit>(&event)) return *ended;
    }
    return std::nullopt;
  }
};

TerminalCommand shell(const std::string& script) { return {"/bin/sh", {"-c", script}, {{"PATH", "/usr/bin:/bin"}}}; }

std::shared_ptr<RemoteTerminalRegistry> fast_table() {
  return std::make_shared<RemoteTerminalRegistry>(PumpTimings{20ms, 1s, 1s});
}

TEST(HostTerminals, OutputIsNumberedAndTheExitCodeComesLast) {
  auto table = fast_table();
  Events events;
  auto id = open_remote_terminal(table, "host:a", shell("printf 'one\\n'; printf 'two\\n'; exit 3"), 80, 24,
                                 events.sink());
  ASSERT_TRUE(id) << id.error().text();
  ASSERT_TRUE(wait_for([&] { return events.exit().has_value(); }, 10s));
  EXPECT_EQ(events.exit()->code, 3u);
  EXPECT_NE(events.text().find("one\r\ntwo\r\n"), std::string::npos) << events.text();
  std::uint32_t expected = 1;
  for (const auto& event : events.all()) {
    if (const auto* data = std::get_if<event::Data>(&event)) {
      EXPECT_EQ(data->seq, expected++);
    }
  }
  EXPECT_TRUE(std::holds_alternative<event::Exit>(events.all().back()));
  EXPECT_FALSE(find_remote_terminal(*table, *id)) << "an ended run leaves the table";
}

TEST(HostTerminals, EightFramesWaitForTheViewAndSilenceEndsTheRun) {
  auto table = fast_table();
  Events events;
  // One line at a time, so each is its own frame.
  auto id = open_remote_terminal(table, "host:a", shell("i=0; while [ $i -lt 40 ]; do i=$((i+1)); echo $i; sleep 0.02; done"),
                                 80, 24, events.sink());
  ASSERT_TRUE(id);
  ASSERT_TRUE(wait_for([&] { return events.all().size() >= 8; }));
  // A while of no ninth frame is what is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events.all().size(), 8u) << "no ninth frame before an acknowledgement";
  EXPECT_EQ(ack_remote_terminal(*table, *id, 9).error().text(), "Unknown remote terminal output frame");
  ASSERT_TRUE(ack_remote_terminal(*table, *id, 8));
  ASSERT_TRUE(wait_for([&] { return events.all().size() >= 16; }));
  // No more acknowledgements: more than one whole second later the run ends without a code.
  ASSERT_TRUE(wait_for([&] { return events.exit().has_value(); }, 10s));
  EXPECT_EQ(events.exit()->code, std::nullopt);
  EXPECT_EQ(events.all().size(), 17u);
}

TEST(HostTerminals, InputAndSizeReachTheProgram) {
  auto table = fast_table();
  Events events;
  auto id = open_remote_terminal(table, "host:a", shell("read line; stty size; echo got-$line"), 100, 30,
                                 events.sink());
  ASSERT_TRUE(id);
  // A view that acknowledges what it has drawn, at its own pace.
  auto acks = std::thread([&] {
    while (!events.exit()) {
      (void)ack_remote_terminal(*table, *id, static_cast<std::uint32_t>(events.all().size()));
      std::this_thread::sleep_for(10ms);
    }
  });
  ASSERT_TRUE(resize_remote_terminal(*table, *id, 120, 40));
  ASSERT_TRUE(write_remote_terminal(*table, *id, "hello\n"));
  EXPECT_TRUE(wait_for([&] { return events.text().find("got-hello") != std::string::npos; })) << events.text();
  EXPECT_NE(events.text().find("40 120"), std::string::npos) << events.text();
  acks.join();
  EXPECT_EQ(write_remote_terminal(*table, *id, "x").error().text(), "This remote terminal is no longer attached");
}

TEST(HostTerminals, RefusalsLeaveTheTableAsItWas) {
  auto table = fast_table();
  Events events;
  const auto text = [](const auto& failed) { return failed ? std::string("ok") : failed.error().text(); };
  EXPECT_EQ(text(open_remote_terminal(table, "host:a", shell("sleep 5"), 0, 24, events.sink())),
            "Terminal dimensions must be between 1 and 4096");
  EXPECT_EQ(text(open_remote_terminal(table, "host:a", shell("sleep 5"), 80, 4097, events.sink())),
            "Terminal dimensions must be between 1 and 4096");
  auto first = open_remote_terminal(table, "host:a", shell("sleep 5"), 4096, 1, events.sink());
  ASSERT_TRUE(first);
  EXPECT_EQ(text(open_remote_terminal(table, "host:a", shell("sleep 5"), 80, 24, events.sink())),
            "This remote workspace already has an attached terminal");
  EXPECT_EQ(text(write_remote_terminal(*table, *first, std::string(65'537, 'x'))),
            "Send at most 65536 bytes of terminal input at a time");
  EXPECT_TRUE(write_remote_terminal(*table, *first, std::string(65'536, 'x')));
  close_remote_terminal(*table, *first);
  close_remote_terminal(*table, "no-such-session");
  // The key is free at once, while the first run is still stopping.
  auto second = open_remote_terminal(table, "host:a", shell("sleep 5"), 80, 24, events.sink());
  ASSERT_TRUE(second) << second.error().text();
  std::vector<std::string> ids;
  for (int i = 0; ids.size() < kMaxRemoteTerminals - 2; ++i) {
    auto more = open_remote_terminal(table, "setup:" + std::to_string(i), shell("sleep 5"), 80, 24, events.sink());
    ASSERT_TRUE(more) << more.error().text();
    ids.push_back(*more);
  }
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(table->mutex);
    return table->by_id.size() == kMaxRemoteTerminals - 1;
  }));
  ASSERT_TRUE(open_remote_terminal(table, "setup:last", shell("sleep 5"), 80, 24, events.sink()));
  EXPECT_EQ(text(open_remote_terminal(table, "setup:over", shell("sleep 5"), 80, 24, events.sink())),
            "At most 16 remote terminals can be attached at once");
  shutdown_remote_terminals(*table);
  EXPECT_EQ(text(open_remote_terminal(table, "host:b", shell("true"), 80, 24, events.sink())),
            "Tarn is closing its remote connections");
  EXPECT_FALSE(events.exit()) << "closed runs send no exit";
}

TEST(HostTerminals, HostShellCommandRunsTheLoginShellInHome) {
  EXPECT_EQ(host_shell_command("not-a-uuid", "box"), std::unexpected(std::string("Invalid SSH host")));
  auto command = host_shell_command("6f1c2d3e-0000-4000-8000-00000000000a", "box");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, "ssh");
  const std::vector<std::string> tail(command->args.end() - 8, command->args.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-o", "ClearAllForwardings=yes", "-tt", "-e", "none", "--", "box",
                                            R"(cd "$HOME" || exit 1; exec "${SHELL:-/bin/sh}" -l)"}));
  EXPECT_EQ(host_shell_command("6f1c2d3e-0000-4000-8000-00000000000a", "-oProxyCommand=x").error(),
            "Enter a plain SSH host alias (letters, digits, dots, underscores or hyphens)");
}

TEST(HostTerminals, EventsAreTaggedByKindForTheView) {
  EXPECT_EQ(tarn_core::json::to_json(RemoteTerminalEvent{event::Data{3, {104, 105}}}),
            R"({"kind":"data","seq":3,"bytes":[104,105]})");
  EXPECT_EQ(tarn_core::json::to_json(RemoteTerminalEvent{event::Exit{std::nullopt}}),
            R"({"kind":"exit","code":null})");
}

}  // namespace
}  // namespace tarn::remote::host_terminals
