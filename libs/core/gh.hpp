#pragma once
// The gh runner: the GitHub CLI with prompts disabled, always under a time
// limit; each pull-request operation maps the outcome onto its own error.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tarn_core::gh {

struct GhOutcome {
  enum class Kind { NotFound, Io, TimedOut, Exited };
  Kind kind = Kind::Io;
  std::string text;  // Io: the system error's text; Exited: gh's stderr, lossy UTF-8, untrimmed
};

/// Runs gh with `args` (in `folder` when given) under `limit`, writing `input`
/// to its stdin. Answers stdout as lossy UTF-8 text, untrimmed, or the outcome.
std::expected<std::string, GhOutcome> run_gh(std::span<const std::string> args,
                                             const std::optional<std::filesystem::path>& folder,
                                             std::string input, std::chrono::milliseconds limit);

}  // namespace tarn_core::gh
