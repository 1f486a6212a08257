#pragma once
// The title of a Claude Code conversation, read from its transcript file as
// the file grows: the latest custom title the user gave, else the latest
// title Claude Code generated.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarn::agents {

class ClaudeTranscriptTitle {
 public:
  /// Reads the complete lines appended since the last call (from the start
  /// again when the file shrank) and answers the current title; a file that
  /// cannot be opened answers the title known so far.
  std::optional<std::string> read(const std::filesystem::path& transcript);

 private:
  void take_line(std::string_view line);

  std::optional<std::string> custom_title_;
  std::optional<std::string> ai_title_;
  std::uint64_t offset_ = 0;
};

}  // namespace tarn::agents
