// The cost of Tarn's MCP client on a tool call: a "tools/call" round trip
// through an open session to the standard-stream fake server, against the
// same JSON-RPC line written straight to the fake's pipes and its answer line
// read back. BM_McpToolCall reports both times and their ratio as counters.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_folder.hpp"
#include "bots/mcp/mcp_session.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

namespace {

namespace json = tarn_core::json;
namespace mcp = tarn::bots::mcp;
namespace process = tarn_core::process;
using Clock = std::chrono::steady_clock;

// The script path is fixed at build time from TARN_SOURCE_DIR, so the benchmark can be started
// from any folder.
const std::string kFake = std::string(TARN_SOURCE_DIR) + "/tests/fakes/fake_mcp_server.py";

// The fake started by hand: a line out, a line back, nothing else.
class DirectPipes {
 public:
  // Starts the fake and completes the handshake before any timing. The answer to `initialize` is
  // read through exchange and dropped. The `initialized` notification gets no answer, so it goes
  // through write_line: exchange would wait for a line that does not come.
  DirectPipes() {
    auto child = process::spawn({.program = "python3", .args = {kFake, "stdio"}},
                                {.in = process::Stdio::Pipe, .out = process::Stdio::Pipe, .err = process::Stdio::Null,
                                 .own_group = true, .extra_fds = {}});
    if (!child) std::abort();
    child_ = std::move(*child);
    in_ = child_.take_stdin();
    out_ = child_.take_stdout();
    exchange(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
             R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  // The process tree is killed before the wait, because both pipes are still open here and a
  // server waiting for input has no reason to end by itself. The two descriptors were taken out of
  // child_, so they are closed here.
  ~DirectPipes() {
    child_.kill_tree();
    (void)child_.wait();
    ::close(in_);
    ::close(out_);
  }
  // Sends one line and returns the next one without its newline. Whatever was read past the
  // newline stays in buffer_ for the next call: "abc\nde" returns "abc" and keeps "de". Answers
  // are matched by order, not by id.
  std::string exchange(const std::string& line) {
    write_line(line);
    std::string answer;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        answer = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return answer;
      }
      char chunk[8192];
      const auto n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) std::abort();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  void write_line(std::string line) {
    line += '\n';
    // A partial write counts as failure, since nothing here would send the rest.
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
  }
  process::Child child_;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

void BM_McpToolCall(benchmark::State& state) {
  std::atomic<bool> stop{false};
  // A function, not one value: each call gets a fresh deadline, where a shared one could run out
  // during the 2000 rounds.
  const auto limits = [&] { return mcp::Limits{.stop = stop, .deadline = Clock::now() + mcp::kCallTime}; };
  json::Object entry{{"command", "python3"}, {"args", json::Array{json::Value(kFake), json::Value("stdio")}}};
  auto session = mcp::open_session(json::Value(entry), tarn_bench::bench_folder(), limits());
  if (!session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  DirectPipes direct;
  double client_us = 0;
  double direct_us = 0;
  std::uint32_t id = 100;
  for (auto _ : state) {
    auto start = Clock::now();
    auto result = mcp::call_tool(*session, "echo", json::Object{{"text", "ping"}}, limits());
    client_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    // The line is built before the clock is started again, so the direct time holds only the
    // write, the fake's work and the read. The client's time holds everything call_tool does.
    const auto line = json::write(json::Value(json::Object{
        {"jsonrpc", "2.0"},
        {"id", id++},
        {"method", "tools/call"},
        {"params", json::Object{{"name", "echo"}, {"arguments", json::Object{{"text", "ping"}}}}}}));
    start = Clock::now();
    benchmark::DoNotOptimize(direct.exchange(line));
    direct_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["client_us"] = client_us / n;
  state.counters["direct_us"] = direct_us / n;
  // The ratio of the sums equals the ratio of the means, as both are divided by the same n: 300 us
  // against 200 us gives 1.5.
  state.counters["ratio"] = client_us / direct_us;
}
BENCHMARK(BM_McpToolCall)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
