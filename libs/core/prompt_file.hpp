#pragma once
// Prompt files: a long task for an agent is written to a file on the machine
// where the agent runs, and the agent is told to read it. The folder is the
// user's own ("tarn-prompts-<uid>" in the temporary folder, mode 0700), so
// no other user can put a file or a link where an agent is sent to read.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarn_core::file_image {

inline constexpr std::size_t kPromptLimit = 500'000;

struct PromptFileError {
  enum class Kind { TooLong, Io };
  Kind kind = Kind::Io;
  std::string detail;  // the I/O error, for Io

  /// "the prompt is too long", or "could not write the prompt file: " and the error.
  std::string message() const;
};

/// The prompt folder inside `temp_root`.
std::filesystem::path prompt_folder(const std::filesystem::path& temp_root);

/// Writes `prompt` unchanged to a new "prompt-<uuid>.md" in the prompt folder
/// of `temp_root` (the system temporary folder when empty), after removing
/// every entry there a day old or older, and answers its path. TooLong past
/// 500,000 bytes (nothing written); Io when the folder is not this user's
/// private folder or the file cannot be written.
std::expected<std::filesystem::path, PromptFileError> write_prompt_file(std::string_view prompt,
                                                                        const std::filesystem::path& temp_root = {});

/// The same, in `folder` itself (created when missing, made private).
std::expected<std::filesystem::path, PromptFileError> write_prompt_to_folder(std::string_view prompt,
                                                                             const std::filesystem::path& folder);

}  // namespace tarn_core::file_image
