// The approval gate's decision cost with its store full: 64 calls held across
// eight conversations, then the decisions a turn makes — a tool the rules do
// not name, a call already held, a new call refused by the full store, and
// an approved call spent (approved again outside the timing).

#include "bots/approvals/mcp_gate.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <string>

namespace {

namespace json = tarn_core::json;
using tarn::bots::approvals::McpGate;

// Arguments of the size a search or fetch call carries.
json::Value arguments(int n) {
  auto parsed = json::parse(fmt::format(
      R"({{"query":"release notes {}","options":{{"limit":20,"sort":"recent","filters":["docs","api"]}},"page":{}}})", n, n));
  return parsed ? *parsed : json::Value();
}

json::Value hook(std::string_view tool, int n) {
  json::Object object;
  object.append("tool_name", json::Value(std::string("mcp__docs__") + std::string(tool)));
  object.append("tool_input", arguments(n));
  return object;
}

struct FullGate {
  std::shared_ptr<McpGate> gate = McpGate::create();
  std::vector<std::unique_ptr<McpGate::Registration>> turns;

  FullGate() {
    auto config = json::parse(R"({"type":"http","url":"https://docs.example.com/mcp","headers":{"X":"y"}})");
    for (int s = 0; s < 8; ++s) {
      const std::string session = fmt::format("bot:b:t{}", s);
      turns.push_back(gate->register_turn(
          session, tarn::bots::approvals::build_server_checks(
                       {{"docs", {.mode = tarn::bots::RuleMode::Tools, .tools = {"search", "fetch"}}}},
                       {{"docs", *config}})));
      for (int i = 0; i < 8; ++i) gate->decide_tool_call(session, hook("search", s * 8 + i));
    }
    if (gate->held_calls("bot:b:t0", gate->now()).size() != 8) throw std::runtime_error("the store did not fill");
  }
};

// The same call decided again and again in conversation t0: `tool` "list" is
// not named, "search" with argument 3 is already held, "fetch" is new.
void BM_Decide(benchmark::State& state, std::string_view tool, int n) {
  FullGate full;
  const json::Value call = hook(tool, n);
  for (auto _ : state) benchmark::DoNotOptimize(full.gate->decide_tool_call("bot:b:t0", call));
}
BENCHMARK_CAPTURE(BM_Decide, ToolNotNamed, "list", 0);
BENCHMARK_CAPTURE(BM_Decide, CallAlreadyHeld, "search", 3);
BENCHMARK_CAPTURE(BM_Decide, NewCallWithTheStoreFull, "fetch", 1000);

void BM_ApprovedCallSpent(benchmark::State& state) {
  FullGate full;
  const json::Value call = hook("search", 0);
  const std::string id = full.gate->held_calls("bot:b:t0", full.gate->now()).at(0).fingerprint;
  for (auto _ : state) {
    state.PauseTiming();
    full.gate->answer_held_call("bot:b:t0", id, tarn::bots::ApprovalDecision::Approve, full.gate->now());
    state.ResumeTiming();
    benchmark::DoNotOptimize(full.gate->decide_tool_call("bot:b:t0", call));  // permitted, then held again
  }
}
BENCHMARK(BM_ApprovedCallSpent);

}  // namespace
