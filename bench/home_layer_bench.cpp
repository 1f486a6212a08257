// What a bot's views cost with the home they lay the bot's layer over: a
// turn's engine view started (Tarn's sealed mode, the sandbox with the
// commands' home laid out in it, /bin/true) and a command's nested view in
// it (the one bind of that home, /bin/true), for an empty home, a home like
// a Debian account's after some years and a home with 200 folders at its
// top. Neither grows with the home: its folders are no mounts of their own.
// BM_EngineViewStart: the median start of the engine's view, for each home
// (counters `<home>_ms`) and the differences from the Debian-like one.
// BM_NestedView: inside the engine's view, the median of a command through
// the engine's shell prefix, which makes its nested view, over the command
// through the shell alone, for each home.
// Needs bwrap and python3.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_folder.hpp"
#include "bots/isolation/engine_shell.hpp"
#include "bots/isolation/home_layer.hpp"
#include "bots/isolation/host_view.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
namespace process = tarn_core::process;
namespace isolation = tarn::bots::isolation;

const fs::path kTarnIde = fs::path(TARN_BINARY_DIR) / "apps/tarn-ide/tarn-ide";
constexpr int kRuns = 40;

[[noreturn]] void fail(std::string_view why) {
  std::fprintf(stderr, "home_layer_bench: %.*s\n", static_cast<int>(why.size()), why.data());
  std::abort();
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) fail("could not write " + path.string());
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// The homes compared, each made once.
struct Homes {
  fs::path folder = tarn_bench::bench_folder();
  fs::path tarn_home = folder / "tarn-home";
  fs::path run = tarn_home / "bots/lia/.run/t-1";
  fs::path layer = isolation::home_layer::layer_of(tarn_home / "bots/lia");
  std::vector<std::pair<std::string, fs::path>> homes;

  Homes() {
    fs::create_directories(run / "work");
    if (auto placed = isolation::place_engine_shell(run, kTarnIde, "/usr/bin/bwrap"); !placed) fail(placed.error());
    const fs::path empty = folder / "empty";
    fs::create_directories(empty);
    // /etc/skel's files, the desktop's and the tools' folders of a few years.
    const fs::path debian = folder / "debian";
    for (const char* file : {".bashrc", ".profile", ".bash_logout", ".bash_history", ".gitconfig", ".claude.json",
                             ".viminfo", ".lesshst", ".wget-hsts", ".python_history", ".sudo_as_admin_successful"}) {
      write_text(debian / file, "kept\n");
    }
    for (const char* place : {".cache", ".config", ".local/share", ".local/state", ".local/bin", ".ssh", ".gnupg",
                              ".mozilla", ".npm", ".cargo", ".rustup", ".vscode", ".claude", ".codex", ".docker",
                              ".java", ".gradle", ".m2", ".pki", ".thunderbird", ".var", ".vim", "bin", "snap",
                              "Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates",
                              "Videos", "src", "work", "notes", "go", ".ipython", ".jupyter", ".kube", ".aws",
                              ".terraform.d", ".minikube", ".android", ".dotnet", ".nuget", ".yarn", ".pyenv"}) {
      fs::create_directories(debian / place);
    }
    const fs::path wide = folder / "wide";
    for (int i = 0; i < 200; ++i) fs::create_directories(wide / ("folder-" + std::to_string(i)));
    homes = {{"empty", empty}, {"debian", debian}, {"wide", wide}};
  }

  // The engine's view of a turn, for its commands nested in it.
  std::vector<std::string> engine_view() const {
    auto line = isolation::host_view_args({.hidden = {tarn_home},
                                           .shown = {run},
                                           .writable = {run / "work"},
                                           .layer = layer,
                                           .commands_home = isolation::commands_home(run),
                                           .folder = run / "work",
                                           .nestable = true},
                                          {.sealer = isolation::view_program(kTarnIde)});
    if (!line) fail(line.error().text);
    return *line;
  }
};

Homes& homes() {
  static Homes* made = new Homes;
  return *made;
}

double run_ms(const std::vector<std::string>& argv) {
  process::Command command{.program = argv.front()};
  command.args.assign(argv.begin() + 1, argv.end());
  command.cwd = "/";
  const auto start = std::chrono::steady_clock::now();
  auto ran = process::run(command);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!ran || !ran->success()) fail("a view failed: " + (ran ? ran->stderr_bytes : ran.error().message));
  return ms;
}

void BM_EngineViewStart(benchmark::State& state) {
  Homes& h = homes();
  std::vector<std::pair<std::string, double>> medians;
  for (auto _ : state) {
    medians.clear();
    for (const auto& [name, home] : h.homes) {
      setenv("HOME", home.c_str(), 1);
      std::vector<std::string> line = h.engine_view();
      line.emplace_back("/bin/true");
      std::vector<double> times;
      for (int i = 0; i < kRuns; ++i) times.push_back(run_ms(line));
      medians.emplace_back(name, median(std::move(times)));
    }
  }
  for (const auto& [name, ms] : medians) state.counters[name + "_ms"] = ms;
  state.counters["wide_over_debian_ms"] = medians[2].second - medians[1].second;
  state.counters["debian_over_empty_ms"] = medians[1].second - medians[0].second;
}
BENCHMARK(BM_EngineViewStart)->Unit(benchmark::kMillisecond)->Iterations(1);

// Times, inside the view, a command through the engine's shell prefix and
// through the shell alone.
constexpr std::string_view kTimer = R"(
import json, subprocess, sys, time
prefix = sys.argv[1]
runs = int(sys.argv[2])
times = {"alone": [], "nested": []}
for _ in range(runs):
    for name, argv in (("alone", ["/bin/bash", "-c", "true"]), ("nested", [prefix, "true"])):
        start = time.perf_counter()
        subprocess.run(argv, check=True)
        times[name].append((time.perf_counter() - start) * 1000)
for t in times.values():
    t.sort()
print(json.dumps({name: t[len(t) // 2] for name, t in times.items()}))
)";

void BM_NestedView(benchmark::State& state) {
  Homes& h = homes();
  std::vector<std::pair<std::string, double>> costs;
  for (auto _ : state) {
    costs.clear();
    for (const auto& [name, home] : h.homes) {
      setenv("HOME", home.c_str(), 1);
      write_text(h.run / "timer.py", kTimer);
      std::vector<std::string> line = h.engine_view();
      line.insert(line.end(), {"/usr/bin/python3", (h.run / "timer.py").string(),
                               (h.run / isolation::kEngineShellName).string(), std::to_string(kRuns)});
      process::Command command{.program = line.front()};
      command.args.assign(line.begin() + 1, line.end());
      command.cwd = "/";
      auto ran = process::run(command);
      if (!ran || !ran->success()) fail("the timer failed: " + (ran ? ran->stderr_bytes : ran.error().message));
      auto medians = json::parse(ran->stdout_bytes);
      if (!medians || !medians->as_object()) fail("the timer printed " + ran->stdout_bytes);
      const auto at = [&](std::string_view key) { return *medians->as_object()->find(key)->as_double(); };
      costs.emplace_back(name, at("nested") - at("alone"));
    }
  }
  for (const auto& [name, ms] : costs) state.counters[name + "_prefix_and_nested_view_ms"] = ms;
  state.counters["wide_over_empty_ms"] = costs[2].second - costs[0].second;
}
BENCHMARK(BM_NestedView)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
