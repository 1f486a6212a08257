// What the diff view's command does before the page draws: the two sides of
// a changed 2 MiB file read (the index through git, the working tree from
// disk), again (the index's name and text kept) and from nothing, and the
// lines the view draws made from them.
// Floor: `git show` of the index side alone, its output read through a pipe
// as the runner does.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_folder.hpp"
#include "core/changes/blob_cache.hpp"
#include "core/changes/drawn_diff.hpp"
#include "core/changes/file_diff.hpp"
#include "core/changes/index_names.hpp"
#include "core/git.hpp"
#include "core/process.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTextBytes = 2 * 1024 * 1024 - 4096;

void git(const fs::path& dir, std::initializer_list<std::string_view> args) {
  tarn_core::git::GitCommand command(dir);
  command.args({"-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "-c", "commit.gpgsign=false"});
  command.args(args);
  if (!tarn_core::git::output_text(command)) std::abort();
}

// Code-like lines, committed, then a few of them changed and one added as an
// agent's edit leaves them: the same change as the window's diff bench.
std::string file_text() {
  std::string text;
  for (int n = 0;; ++n) {
    const std::string line = "    let value_" + std::to_string(100000 + n).substr(1) + " = compute(alpha_" +
                             std::to_string(n % 97) + ", beta_" + std::to_string(n % 13) +
                             ") + offset; // step " + std::to_string(n) + " of the run\n";
    if (text.size() + line.size() > kTextBytes) return text;
    text += line;
  }
}

std::string changed(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0;;) {
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  const std::size_t n = lines.size();
  for (std::size_t at : {std::size_t{4}, std::size_t{6}, n / 4, n / 2, 3 * n / 4}) {
    if (auto p = lines[at].find("offset"); p != std::string::npos) lines[at].replace(p, 6, "offset * 2");
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(n / 3), "    // a line the change adds");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

const fs::path& repository() {
  static const fs::path* repo = [] {
    auto* made = new fs::path(tarn_bench::bench_folder() / "repo");
    fs::create_directories(*made);
    git(*made, {"init", "--quiet"});
    const std::string text = file_text();
    std::ofstream(*made / "big.txt", std::ios::binary) << text;
    git(*made, {"add", "big.txt"});
    git(*made, {"commit", "--quiet", "-m", "Start"});
    std::ofstream(*made / "big.txt", std::ios::binary | std::ios::trunc) << changed(text);
    return made;
  }();
  return *repo;
}

const tarn_core::changes::DiffSource kUnstaged = tarn_core::changes::diff_source::Unstaged{};

void BM_GitShowIndexSide(benchmark::State& state) {
  tarn_core::git::GitCommand command(repository());
  command.args({"show", ":big.txt"}).background_read().stored_objects_only();
  for (auto _ : state) {
    auto out = tarn_core::git::run_command(command);
    if (!out || out->size() < kTextBytes / 2) state.SkipWithError("git show failed");
    benchmark::DoNotOptimize(out);
  }
}

void BM_ReadFileDiff(benchmark::State& state) {
  for (auto _ : state) {
    auto diff = tarn_core::changes::read_file_diff(repository(), "big.txt", std::nullopt, kUnstaged);
    if (!diff || !diff->original || !diff->modified) state.SkipWithError("read_file_diff failed");
    benchmark::DoNotOptimize(diff);
  }
}

// Every read from nothing: no stored side or index name kept from an earlier read.
void BM_ReadFileDiffFirstRead(benchmark::State& state) {
  for (auto _ : state) {
    tarn_core::changes::BlobCache::shared().clear();
    tarn_core::changes::IndexNames::shared().clear();
    auto diff = tarn_core::changes::read_file_diff(repository(), "big.txt", std::nullopt, kUnstaged);
    if (!diff || !diff->original || !diff->modified) state.SkipWithError("read_file_diff failed");
    benchmark::DoNotOptimize(diff);
  }
}

void BM_DrawnDiffOfTexts(benchmark::State& state) {
  auto diff = tarn_core::changes::read_file_diff(repository(), "big.txt", std::nullopt, kUnstaged);
  if (!diff) std::abort();
  for (auto _ : state) {
    auto drawn = tarn_core::changes::drawn_diff(*diff);
    benchmark::DoNotOptimize(drawn);
  }
}

}  // namespace

BENCHMARK(BM_GitShowIndexSide)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileDiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileDiffFirstRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawnDiffOfTexts)->Unit(benchmark::kMillisecond)->UseRealTime();
