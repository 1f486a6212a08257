#pragma once
// The git runner: every git call goes through here, with a fixed environment
// that keeps git from prompting or taking optional locks, with the options
// that keep each run to the repository it was started in, and with every way
// of failing turned into one GitError.

#include <chrono>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/process.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::git {

/// A prepared git invocation, built by the caller and consumed by one run.
class GitCommand {
 public:
  explicit GitCommand(std::filesystem::path folder);

  /// Appends one argument, passed to git exactly as given.
  GitCommand& arg(std::string_view value);
  /// Appends arguments in order.
  GitCommand& args(std::initializer_list<std::string_view> values);
  GitCommand& args(std::span<const std::string> values);
  /// Sets the bytes written to git's standard input, replacing earlier ones.
  GitCommand& stdin_bytes(std::string bytes);
  /// Kills git (its whole process group) once it ran longer than `limit`.
  GitCommand& time_limit(std::chrono::milliseconds limit);
  /// Adds GIT_LITERAL_PATHSPECS=1, for calls that pass user-chosen paths.
  GitCommand& literal_pathspecs();
  /// Points git at another index file (GIT_INDEX_FILE), an absolute path.
  GitCommand& index_file(std::filesystem::path file);
  /// Marks one of Tarn's own reads, which the user did not ask for: git runs
  /// with "--no-optional-locks", without the repository's hooks and its
  /// content filters (`filters_off`), so looking at a repository starts none
  /// of its programs. Actions the user asks for (stage, commit, pull, push)
  /// leave it off: they run the repository's own hooks and filters.
  GitCommand& background_read();
  /// Marks a background read that prints objects as stored (`git show
  /// <revision>:<path>` of a file): git runs no content filter or text
  /// converter there, so they are not looked up to be switched off.
  GitCommand& stored_objects_only();
  /// Sets the config `key` to `value` for this run only. It reaches git
  /// through its environment, so a key whose subsection holds "=" stays whole.
  GitCommand& config(std::string key, std::string value);

  const std::filesystem::path& folder() const { return folder_; }
  const std::vector<std::string>& arguments() const { return args_; }
  const std::optional<std::string>& input() const { return stdin_; }
  const std::optional<std::chrono::milliseconds>& limit() const { return limit_; }
  bool literal() const { return literal_; }
  const std::optional<std::filesystem::path>& index() const { return index_; }
  bool background() const { return background_; }
  bool stored_objects() const { return stored_objects_; }
  const std::vector<std::pair<std::string, std::string>>& configs() const { return configs_; }

 private:
  std::filesystem::path folder_;
  std::vector<std::string> args_;
  std::optional<std::string> stdin_;
  std::optional<std::chrono::milliseconds> limit_;
  bool literal_ = false;
  std::optional<std::filesystem::path> index_;
  bool background_ = false;
  bool stored_objects_ = false;
  std::vector<std::pair<std::string, std::string>> configs_;
};

struct GitError {
  enum class Kind { NotInstalled, Failed, Io, TimedOut };
  Kind kind = Kind::Io;
  std::string args;    // Failed, TimedOut: the command's own arguments joined with single spaces
  std::string stderr;  // Failed: git's standard error, lossy UTF-8, trimmed
  std::error_code io;  // Io: the system error
  std::string io_text; // Io: the system error's text

  /// The display text shown to the user.
  std::string message() const;
  /// True only for Failed whose stderr contains `text` (case-sensitive).
  bool stderr_contains(std::string_view text) const;
};

/// The config values that switch off every content filter that git would
/// find for `folder` (its clean, smudge and process commands blank, none
/// required), for `GitCommand::config`; the GitError when git cannot list them.
std::expected<std::vector<std::pair<std::string, std::string>>, GitError> filters_off(
    const std::filesystem::path& folder);

/// The worktree's git folder: its ".git" folder, or the one a ".git" file
/// names after "gitdir:" (relative to the worktree when not absolute).
std::optional<std::filesystem::path> find_git_folder(const std::filesystem::path& worktree);

/// Makes `run`, a run of git whose arguments are git's own options, the
/// subcommand and its options, one that no repository's configuration can
/// make start more than the repository's own hooks and filters: git asks no
/// file-system monitor, runs no external diff or text converter, and never
/// steps into another repository below this one (a submodule, or a folder
/// that is a repository of its own) to run what that one's configuration
/// names: it does not check out, fetch, push, stash or diff their working
/// trees, and reads only the commits they stand at. The settings reach git
/// through its environment, after any `run` already has there, and pass on
/// to every git it starts. Every git that Tarn runs goes through here.
void keep_to_itself(process::Command& run);

/// Runs git and answers its raw standard output, or the GitError.
std::expected<std::string, GitError> run_command(const GitCommand& command);

/// Runs git and answers its output as lossy UTF-8 text without trailing
/// line feeds and carriage returns.
std::expected<std::string, GitError> output_text(const GitCommand& command);

/// Shorthand: `output_text` of git with `arguments` in `folder`, no limit.
std::expected<std::string, GitError> output_text(const std::filesystem::path& folder,
                                                 std::initializer_list<std::string_view> arguments);

/// Shorthand: `output_text` of a background read of git with `arguments` in
/// `folder`, no limit.
std::expected<std::string, GitError> read_text(const std::filesystem::path& folder,
                                               std::initializer_list<std::string_view> arguments);

/// Bytes as UTF-8 text with invalid sequences replaced by U+FFFD.
using text::lossy_utf8;

}  // namespace tarn_core::git
