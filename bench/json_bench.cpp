// Reading and writing about 1 MB of typical records through the mapping layer,
// next to plain nlohmann parse/dump of the same text.

#include "core/json_record.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The record types mix strings, numbers, a flag, optionals, a nested record, lists and a map, so
// one document takes the mapping through each of these kinds.
struct Author {
  std::string login;
  std::optional<std::string> name;
};

struct Check {
  std::string name;
  std::string status;
  std::optional<std::string> details_url;
};

struct Pull {
  std::uint32_t number = 0;
  std::string title;
  std::string head_branch;
  bool is_draft = false;
  double score = 0;
  Author author;
  std::vector<std::string> labels;
  std::vector<Check> checks;
  std::map<std::string, std::int64_t> counts;
};

}  // namespace

namespace tarn_core::json {
// These specializations stand before the first `to_json` call on the records, because a template
// can't be specialized after it has been used. Each field pairs a JSON key with a member pointer.
template <>
struct Mapping<Author> {
  static constexpr std::string_view name = "Author";
  static constexpr auto fields = std::tuple{field("login", &Author::login), field("name", &Author::name)};
};
template <>
struct Mapping<Check> {
  static constexpr std::string_view name = "Check";
  // The key need not match the member: `details_url` is written and read as `detailsUrl`.
  static constexpr auto fields =
      std::tuple{field("name", &Check::name), field("status", &Check::status), field("detailsUrl", &Check::details_url)};
};
template <>
struct Mapping<Pull> {
  static constexpr std::string_view name = "Pull";
  static constexpr auto fields = std::tuple{
      field("number", &Pull::number),         field("title", &Pull::title),   field("headBranch", &Pull::head_branch),
      field("isDraft", &Pull::is_draft),      field("score", &Pull::score),   field("author", &Pull::author),
      field("labels", &Pull::labels),         field("checks", &Pull::checks), field("counts", &Pull::counts),
  };
};
}  // namespace tarn_core::json

namespace {

// Makes the same records on every run, with no random values. Record 3, for example, has number
// 1003, is a draft, scores 0.75, has login `dev3` and a name, and counts 123 additions.
std::vector<Pull> make_pulls() {
  std::vector<Pull> pulls;
  std::size_t bytes = 0;
  // Stops at the first record that brings the sum to 1,000,000 bytes or more. The sum covers the
  // records alone; the list's brackets and separators come on top.
  for (std::uint32_t i = 0; bytes < 1'000'000; ++i) {
    Pull p;
    p.number = 1000 + i;
    // The quotes in the title have to be escaped in the JSON, so reading and writing both meet
    // escapes.
    p.title = "Fix the \"flaky\" reconnect path in terminal " + std::to_string(i);
    p.head_branch = "feature/reconnect-" + std::to_string(i);
    p.is_draft = i % 3 == 0;
    p.score = i * 0.25;
    // Odd records get a name and even ones none, so both states of the optional occur equally
    // often.
    p.author = {"dev" + std::to_string(i % 17), i % 2 ? std::optional<std::string>("Ana Lima") : std::nullopt};
    p.labels = {"bug", "terminal", "needs-review"};
    p.checks = {{"build", "success", "https://ci.example/run/" + std::to_string(i)},
                {"lint", "failure", std::nullopt}};
    p.counts = {{"additions", 120 + i}, {"deletions", 7}, {"files", 4}};
    pulls.push_back(std::move(p));
    // Measures `pulls.back()` because `p` has already been moved from.
    bytes += tarn_core::json::to_json(pulls.back()).size();
  }
  return pulls;
}

// Built on the first call and shared afterwards, so all benchmarks work on the same records.
const std::vector<Pull>& pulls() {
  static const std::vector<Pull> p = make_pulls();
  return p;
}

// Serialized once from `pulls()`; the read benchmarks parse this text, and its size is the byte
// count behind every throughput figure here.
const std::string& document() {
  static const std::string text = tarn_core::json::to_json(pulls());
  return text;
}

// Goes from text all the way to typed `Pull` records. `DoNotOptimize` keeps the compiler from
// dropping a result nobody reads.
void BM_MappingRead(benchmark::State& state) {
  for (auto _ : state) {
    auto read = tarn_core::json::from_json<std::vector<Pull>>(document());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

// Stops at the generic value and fills no records, so it shows the cost of parsing without the
// typed result.
void BM_ValueParse(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = tarn_core::json::parse(document());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(document());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

// Produces the same text as `document()`, so the document's size is also the number of bytes
// written in each iteration.
void BM_MappingWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto text = tarn_core::json::to_json(pulls());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  // Parsed before the loop, so only `dump` is timed. It writes from nlohmann's own tree, not from
  // the `Pull` records that `BM_MappingWrite` starts from.
  const nlohmann::json parsed = nlohmann::json::parse(document());
  for (auto _ : state) {
    auto text = parsed.dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

BENCHMARK(BM_MappingRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MappingWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace
