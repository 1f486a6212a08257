// Hook post to `agent-status-changed`: one hook posted to the hub as the relay
// posts it, through the session's agent monitor, to the status report; p50
// and p99. Then the hub's cost with 20 terminals posting hooks at once, and
// the whole relay process for one hook.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "agents/agent_monitor.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/agents/hub_client.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace agents = tarn::agents;
namespace json = tarn_core::json;
namespace hub_client = tarn_core::agents::hub_client;

// Counts status reports and wakes a waiter.
class CountingSink final : public agents::AgentRecordSink {
 public:
  // Ignores which terminal reported and with what status, so the count covers every monitor that
  // shares this sink. Counting and waking happen under the mutex that the waiter's check also
  // takes, so a report can't slip between that check and the sleep.
  void on_agent_status(const std::string&, std::optional<agents::HarnessId>,
                       std::optional<agents::AgentStatus>) override {
    std::lock_guard lock(mutex_);
    ++reports_;
    changed_.notify_all();
  }
  // Resume ids and titles leave the count alone: a waiter wakes for status reports only.
  void on_resume_id(const std::string&, agents::HarnessId, const std::string&) override {}
  void on_title(const std::string&, const std::string&) override {}

  std::uint64_t reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Waits for a total since the sink was made, not for new reports, so a report that came before
  // the call counts too. Returns false when the total is still below `count` after five seconds.
  bool wait_for(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return reports_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by `mutex_` and never reset, so a caller who wants the next report reads the total
  // first and waits for one more.
  std::uint64_t reports_ = 0;
};

// Owns a running hub and its folder for one benchmark. The benchmarks declare it before their
// monitors, so the monitors are destroyed first and the hub is stopped last.
struct BenchHub {
  BenchHub() {
    // The process id keeps two runs at the same time out of each other's folder.
    folder = std::filesystem::temp_directory_path() / ("tarn-hub-bench-" + std::to_string(::getpid()));
    hub = tarn_core::agents::HookHub::start(folder);
  }
  ~BenchHub() {
    // The hub is stopped before its folder goes; the error code keeps a failed removal from
    // throwing out of the destructor.
    hub->stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  // A terminal's monitor registered with the hub; it runs while the answer is kept.
  agents::SpawnedMonitor add_terminal(const std::string& id, std::shared_ptr<CountingSink> sink) {
    auto monitor = agents::spawn_agent_monitor(id, std::make_shared<agents::AgentState>(std::nullopt), sink);
    if (!monitor) throw std::runtime_error(monitor.error());
    // The hub reaches the monitor through its sender, so this line has to come before the monitor
    // is moved out to the caller.
    hub->register_session(id, std::make_shared<agents::MonitorHookSink>(monitor->sender));
    return std::move(*monitor);
  }
  // Builds the whole request text ahead of time, with the session's own token in a header. The
  // benchmarks call it after `add_terminal` for the same id and before their clocks start, so
  // writing the JSON isn't measured.
  std::string request(const std::string& id, std::string_view event) const {
    const std::string body = json::write(json::Value(json::Object{
        {"sessionId", id}, {"harness", "claude"}, {"payload", json::Object{{"hook_event_name", event}}}}));
    return hub_client::build_request("/agent-hook", "Content-Type: application/json",
                                     "X-Tarn-Token: " + hub->session_token(id), body);
  }
  // True only for a 2xx answer; a failed exchange gives false. The last entry of `agent_env`
  // supplies the address, and it is looked up on each post, so the lookup is part of the measured
  // time. One read of at most 16 bytes is enough, as the prefix compared is 10 characters long.
  bool post(const std::string& request) const {
    auto answer = hub_client::exchange(hub->agent_env("x").back().second, request,
                                       {.write_limit = 1s, .read_limit = 1s, .read_at_most = 16, .single_read = true});
    return answer && answer->starts_with("HTTP/1.1 2");
  }

  std::filesystem::path folder;
  std::shared_ptr<tarn_core::agents::HookHub> hub;
};

// Sorts the caller's samples in place and picks by index: 1000 samples give entry 500 for p50 and
// entry 990 for p99, while 30 samples give entry 29, the slowest, for p99. Without samples it sets
// no counters, which happens when the first iteration fails.
void percentiles(benchmark::State& state, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

void BM_HookPostToStatusEvent(benchmark::State& state) {
  BenchHub bench;
  auto sink = std::make_shared<CountingSink>();
  auto sender = bench.add_terminal("t0", sink);
  // Alternating events change the status on every post.
  const std::string working = bench.request("t0", "UserPromptSubmit");
  const std::string needs_you = bench.request("t0", "PermissionRequest");
  // An untimed first hook sets the starting status. Waiting for a total of two reports keeps the
  // second of them from being taken for the answer to the first timed hook.
  if (!bench.post(working) || !sink->wait_for(2)) {
    state.SkipWithError("the hub did not take the first hook");
    return;
  }
  std::vector<double> samples;
  // Starts with `needs_you` because the untimed hook was `working`; the same event twice would
  // break the alternation.
  bool flip = true;
  for (auto _ : state) {
    // Read before posting: if the report arrived before this read, the wait would ask for one
    // report too many.
    const std::uint64_t before = sink->reports();
    const auto start = Clock::now();
    if (!bench.post(flip ? needs_you : working) || !sink->wait_for(before + 1)) {
      state.SkipWithError("a hook was not reported");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    samples.push_back(ms);
    // Samples are kept in milliseconds, but the library takes manual times in seconds.
    state.SetIterationTime(ms / 1000);
    flip = !flip;
  }
  percentiles(state, samples);
}
BENCHMARK(BM_HookPostToStatusEvent)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMillisecond);

// Twenty terminals, each posting 25 hooks as fast as it can, all at once.
void BM_TwentyTerminalsPostingAtOnce(benchmark::State& state) {
  constexpr int kTerminals = 20;
  constexpr int kHooksEach = 25;
  BenchHub bench;
  auto sink = std::make_shared<CountingSink>();
  // Holds the monitors until the benchmark ends, so each terminal stays served through all the
  // rounds.
  std::vector<agents::SpawnedMonitor> senders;
  std::vector<std::array<std::string, 2>> requests;
  for (int i = 0; i < kTerminals; ++i) {
    const std::string id = "t" + std::to_string(i);
    senders.push_back(bench.add_terminal(id, sink));
    requests.push_back({bench.request(id, "UserPromptSubmit"), bench.request(id, "PermissionRequest")});
  }
  std::vector<double> samples;
  std::mutex samples_mutex;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    // A round's time runs from before the first thread is made to after the last join, so it
    // includes thread start. It covers the hub's answers and does not wait for status reports.
    const auto start = Clock::now();
    std::vector<std::thread> posters;
    for (int i = 0; i < kTerminals; ++i) {
      // `i` is captured by value because the loop changes it while threads run; the rest is by
      // reference, which holds because all threads are joined within the iteration.
      posters.emplace_back([&, i] {
        std::vector<double> mine;
        for (int k = 0; k < kHooksEach; ++k) {
          const auto sent = Clock::now();
          if (!bench.post(requests[i][k % 2])) ++failures;
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
        // Each thread merges its times once at the end, so waiting for this lock never falls
        // inside a measured post.
        std::lock_guard lock(samples_mutex);
        samples.insert(samples.end(), mine.begin(), mine.end());
      });
    }
    for (auto& poster : posters) poster.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (failures > 0) state.SkipWithError("some hooks were refused");
  // The library multiplies the 500 hooks of a round by the number of rounds and divides by the
  // total manual time: 20 rounds of 0.05 s would give 10,000 hooks per second.
  state.counters["hooks_per_s"] =
      benchmark::Counter(static_cast<double>(kTerminals * kHooksEach), benchmark::Counter::kIsIterationInvariantRate);
  percentiles(state, samples);
}
BENCHMARK(BM_TwentyTerminalsPostingAtOnce)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The whole relay process for one hook, as an agent waits for it.
void BM_RelayProcess(benchmark::State& state) {
  BenchHub bench;
  auto sink = std::make_shared<CountingSink>();
  auto sender = bench.add_terminal("t0", sink);
  tarn_core::process::Command command;
  command.program = (std::filesystem::path(TARN_BINARY_DIR) / "apps/tarn-ide/tarn-ide").string();
  command.args = {"--agent-hook", "claude", "UserPromptSubmit"};
  // Gives the process the environment of the registered terminal `t0`, whose monitor `sender`
  // keeps alive.
  command.env.set = bench.hub->agent_env("t0");
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto ran = tarn_core::process::run(command);
    // The run counts only if the relay printed exactly an empty JSON object and a newline. The
    // time covers process start to exit, not the status report that follows from the hook.
    if (!ran || ran->stdout_bytes != "{}\n") {
      state.SkipWithError("the relay failed");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  percentiles(state, samples);
}
BENCHMARK(BM_RelayProcess)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
