#pragma once
// The model catalogue of the "claude" provider: Claude Code is asked for its
// sign-in state, then for its models through its control protocol.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/model_catalog.hpp"

namespace tarn::bots::claude {

enum class ClaudeProbeError { NotInstalled, SignedOut, NoCatalog, NoAnswer, NotStarted };

/// The sentence the model picker shows for `error`.
std::string_view probe_error_text(ClaudeProbeError error);

/// The models of the first control response to "tarn-models" in `output`
/// (one JSON object a line); NoCatalog without a usable one.
std::expected<std::vector<ModelOption>, ClaudeProbeError> parse_claude_models(std::string_view output);

struct ProbeLimits {
  std::chrono::milliseconds auth{5000};
  std::chrono::milliseconds models{10000};
};

/// Runs `program` twice in a fresh temporary folder: its sign-in status, then
/// the initialize request; the models or why there are none.
std::expected<std::vector<ModelOption>, ClaudeProbeError> probe_claude_models(std::string_view program = "claude",
                                                                              ProbeLimits limits = {});

/// The catalogue for "claude": ready with the probe's models, else signedOut
/// or unavailable with the probe's sentence.
BotModelCatalog claude_model_catalog(std::string_view program = "claude", ProbeLimits limits = {});

}  // namespace tarn::bots::claude
