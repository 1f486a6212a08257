#pragma once
// The plan-usage fakes of tests/fakes/plan_usage first on PATH, a folder for
// their run counts, and a private TMPDIR for the probe folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/temp_env.hpp"

namespace test_support {

struct PlanUsageFakes {
  std::filesystem::path root = make_temp_dir("plan-usage");
  std::filesystem::path runs = root / "runs";
  std::filesystem::path tmp = root / "tmp";
  ScopedEnv path{"PATH", (test_support::source_dir().string() + "/tests/fakes/plan_usage:" + std::getenv("PATH")).c_str()};
  ScopedEnv runs_env{"TARN_FAKE_PLAN_USAGE_RUNS", (std::filesystem::create_directories(runs), runs.c_str())};
  ScopedEnv tmp_env{"TMPDIR", (std::filesystem::create_directories(tmp), tmp.c_str())};

  /// The process ids of the runs of `program` so far, in order.
  std::vector<int> pids(const std::string& program) const {
    std::vector<int> out;
    std::ifstream in(runs / (program + ".runs"));
    for (std::string line; std::getline(in, line);) {
      auto run = tarn_core::json::parse(line);
      out.push_back(static_cast<int>(*run->as_object()->find("pid")->as_i64()));
    }
    return out;
  }
  std::size_t run_count(const std::string& program) const { return pids(program).size(); }
  /// True when every run of `program` has ended and been reaped.
  bool all_reaped(const std::string& program) const {
    for (int pid : pids(program)) {
      if (std::filesystem::exists("/proc/" + std::to_string(pid))) return false;
    }
    return true;
  }
};

}  // namespace test_support
