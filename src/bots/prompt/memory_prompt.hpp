#pragma once
// The parts of a turn's prompts read from the bot's memory: notes recalled
// from its topics for the message at hand, the `MEMORY.md` excerpt and the
// list of topics. Built anew for every turn; a missing or unreadable file
// counts as empty and an unreadable topic is left out.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots::prompt {

inline constexpr std::size_t kRecallNotes = 4;
inline constexpr std::size_t kRecallNoteChars = 700;
inline constexpr std::size_t kRecallBytes = 6000;
inline constexpr std::size_t kTopicsListed = 40;
inline constexpr std::size_t kTopicsBytes = 2000;

/// The search words of a message: lower-cased runs of letters and digits of
/// at least 4 characters, each once, in order of first appearance.
std::vector<std::string> recall_terms(std::string_view message);

/// The notes of a topic file's body: each line that does not start with a
/// space opens one, indented lines continue it, blank lines are skipped.
std::vector<std::string> topic_notes(std::string_view body);

/// Up to 4 topic notes that share the message's words, best first, under the
/// recall header; none for a message under 8 characters or without a match.
std::optional<std::string> memory_recall_block(const std::filesystem::path& bot_dir, std::string_view message);

/// The `MEMORY.md` block of the system prompt, with a note when the file was cut; none when blank.
std::optional<std::string> memory_excerpt(const std::filesystem::path& bot_dir);

/// The list of the bot's memory topics for the system prompt; none without topics.
std::optional<std::string> memory_topics_block(const std::filesystem::path& bot_dir);

/// `text` without white space at its end.
std::string_view trim_end(std::string_view text);

}  // namespace tarn::bots::prompt
