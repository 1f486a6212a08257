#pragma once
// The user guides of docs/en and docs/pt, built into the program.

#include <span>
#include <string_view>

namespace tarn::orchestration {

struct GuideFile {
  std::string_view id;        // "en/agents/team"
  std::string_view markdown;  // the whole document, front matter included
};

/// Every built-in guide, sorted by id.
std::span<const GuideFile> guide_files();

}  // namespace tarn::orchestration
