#pragma once
// The link's examples under libs/remote_wire/testdata, for the tests of both
// programs: frames/ holds frame texts as they are written, operations/ the
// operations, answers/ answer values; readable/ holds NAME.in.json texts that
// read and write back as NAME.out.json; refused/ holds NAME.json texts that do
// not read, with a part of the failure's text in NAME.error.txt.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "support/temp_env.hpp"

namespace remote_wire::fixtures {

struct Fixture {
  std::string name;  // the file's name without ".json"
  std::string text;  // its content without the final line feed
};

inline std::filesystem::path folder(const std::string& kind) {
  return test_support::source_dir() / "libs/remote_wire/testdata" / kind;
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

/// Every file of the folder ending in `suffix`, by name.
inline std::vector<Fixture> all(const std::string& kind, const std::string& suffix = ".json") {
  std::vector<Fixture> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder(kind))) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with(suffix)) continue;
    out.push_back({file.substr(0, file.size() - suffix.size()), read_text(entry.path())});
  }
  std::sort(out.begin(), out.end(), [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
  return out;
}

}  // namespace remote_wire::fixtures
