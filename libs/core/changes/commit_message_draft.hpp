#pragma once
// A commit message for what is staged, written by an installed agent program
// (Claude Code, Codex or OpenCode) run once with the prompt on its standard
// input (see draft_agent.hpp).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/changes/draft_agent.hpp"
#include "core/changes/draft_preferences.hpp"
#include "core/json_record.hpp"

namespace tarn_core::changes {

inline constexpr std::size_t kSummaryLimit = 72;

/// The style texts; `Custom` uses the user's own text.
extern const std::string_view kPlainStyle;
extern const std::string_view kConventionalStyle;

/// A message the user can edit before committing.
struct DraftedMessage {
  std::string summary;
  std::string description;
  std::string agent_label;
  bool operator==(const DraftedMessage&) const = default;
};

/// The style text for `style`; `Custom` without a text of its own is plain.
std::string_view style_text(CommitMessageStyle style, const std::optional<std::string>& custom);

/// The prompt for a staged diff and a style text.
std::string commit_prompt(std::string_view style, std::string_view diff);

/// Drafts a message for what is staged; writes nothing.
std::expected<DraftedMessage, DraftError> draft_commit_message(const std::filesystem::path& folder,
                                                              CommitMessageAgent agent, std::string_view style);

}  // namespace tarn_core::changes

template <>
struct tarn_core::json::Mapping<tarn_core::changes::DraftedMessage> {
  using T = tarn_core::changes::DraftedMessage;
  static constexpr std::string_view name = "DraftedMessage";
  static constexpr std::string_view doc = "A message the user can edit before committing.";
  static constexpr auto fields = std::tuple{field("summary", &T::summary), field("description", &T::description),
                                            field("agentLabel", &T::agent_label)
                                                .doc("Which CLI wrote it, shown to the user.")};
};
