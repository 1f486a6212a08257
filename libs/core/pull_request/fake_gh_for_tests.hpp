#pragma once
// Test helper only (header, so it stays out of the library): the fake `gh`
// of tests/fakes first on PATH, answering from rules the test writes and
// recording each call's arguments, folder, environment and standard input.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_env.hpp"

namespace fake_gh {

namespace fs = std::filesystem;

struct Call {
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;
  std::string stdin_text;
};

// The fake gh's folder of tests/fakes (fixture files live in gh_fixtures/).
using test_support::fakes_dir;

class FakeGh {
 public:
  /// Puts the fake first on PATH with `rules` (the JSON list of fixtures.json).
  explicit FakeGh(const std::string& rules = "[]")
      : dir_(test_support::make_temp_dir("gh")), folder_("TARN_FAKE_GH_DIR", dir_.c_str()) {
    programs_.link("gh");
    set_rules(rules);
  }

  /// Replaces the rules, forgetting how often the old ones answered.
  void set_rules(const std::string& rules) {
    fs::remove(dir_ / "counts.json");
    test_support::write_file(dir_ / "fixtures.json", rules);
  }

  /// Every call so far, in order.
  std::vector<Call> calls() const {
    std::vector<Call> out;
    std::ifstream in(dir_ / "calls.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto parsed = tarn_core::json::parse(line);
      EXPECT_TRUE(parsed.has_value()) << line;
      if (!parsed) continue;
      const auto& o = *parsed->as_object();
      Call call;
      for (const auto& a : *o.find("args")->as_array()) call.args.push_back(*a.as_string());
      call.cwd = *o.find("cwd")->as_string();
      for (const auto& [k, v] : *o.find("env")->as_object()) call.env[k] = *v.as_string();
      call.stdin_text = *o.find("stdin")->as_string();
      out.push_back(std::move(call));
    }
    return out;
  }

  /// The arguments of every call so far.
  std::vector<std::vector<std::string>> argvs() const {
    std::vector<std::vector<std::string>> out;
    for (auto& c : calls()) out.push_back(c.args);
    return out;
  }

  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  test_support::FakePrograms programs_;
  test_support::ScopedEnv folder_;
};

/// One rule answering `args` exactly with `stdout` (and `exit`, `stderr`).
inline std::string rule(const std::vector<std::string>& args, const std::string& stdout_text, int exit = 0,
                        const std::string& stderr_text = "") {
  tarn_core::json::Array list;
  for (const auto& a : args) list.emplace_back(a);
  return tarn_core::json::write(tarn_core::json::Object{
      {"args", std::move(list)}, {"stdout", stdout_text}, {"stderr", stderr_text}, {"exit", exit}});
}

/// A JSON list of rules.
inline std::string rules(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

/// A fixture file of tests/fakes/gh_fixtures as text.
inline std::string fixture(const std::string& name) {
  return test_support::read_file(fakes_dir() / "gh_fixtures" / name);
}

}  // namespace fake_gh
