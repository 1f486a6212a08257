#include "core/git.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::git {
namespace {

// Output beyond this is a failure, not silently shortened text.
constexpr std::size_t kOutputCap = 256u << 20;

// A background read takes no optional lock and finds no hook: even a
// `git diff` may write the index it refreshed, which runs post-index-change.
constexpr std::array<std::string_view, 3> kBackgroundRead = {"--no-optional-locks", "-c", "core.hooksPath=/dev/null"};

// What a repository's configuration could otherwise make any run start
// besides its own hooks and filters: a file-system monitor, and runs of git
// inside the repositories below it, which recurse into submodules to check
// them out, fetch or push them, diff or summarise them, or stash the working
// tree before a pull (a stash looks into theirs too).
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kKeptToItself = {{
    {"core.fsmonitor", "false"},
    {"submodule.recurse", "false"},
    {"fetch.recurseSubmodules", "false"},
    {"push.recurseSubmodules", "no"},
    {"diff.submodule", "short"},
    {"status.submoduleSummary", "false"},
    {"rebase.autoStash", "false"},
    {"merge.autoStash", "false"},
}};

// Options for the subcommands that would start more. Those that compare a
// working tree look into a submodule's own for changes by running git there,
// with its filters and monitor; "dirty" keeps them to the commit it stands
// at, whatever .gitmodules says. Those that print diffs run no program in
// place of git's own diff.
struct SubcommandGuard {
  std::string_view name;
  std::array<std::string_view, 3> options;
};
constexpr std::string_view kOwnCommitsOnly = "--ignore-submodules=dirty";
constexpr std::array<SubcommandGuard, 7> kSubcommandGuards = {{
    {"status", {kOwnCommitsOnly}},
    {"diff", {kOwnCommitsOnly, "--no-ext-diff", "--no-textconv"}},
    {"diff-files", {kOwnCommitsOnly, "--no-ext-diff", "--no-textconv"}},
    {"diff-index", {kOwnCommitsOnly, "--no-ext-diff", "--no-textconv"}},
    {"diff-tree", {"--no-ext-diff", "--no-textconv"}},
    {"log", {"--no-ext-diff", "--no-textconv"}},
    {"show", {"--no-ext-diff", "--no-textconv"}},
}};

// Where the subcommand stands: after git's own options, some of which take
// the next argument as their value.
std::size_t subcommand_place(std::span<const std::string> arguments) {
  std::size_t i = 0;
  while (i < arguments.size() && arguments[i].starts_with('-')) {
    const std::string& option = arguments[i];
    const bool takes_value = option == "-c" || option == "-C" || option == "--git-dir" || option == "--work-tree" ||
                             option == "--namespace" || option == "--config-env";
    i += takes_value ? 2 : 1;
  }
  return i;
}

// Every key that names a program git runs on a file's bytes, or requires one.
constexpr std::string_view kFilterKeys = "^filter\\..*\\.(clean|smudge|process|required)$";

std::string join_args(const std::vector<std::string>& args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  return joined;
}

GitError io_error(std::error_code code, std::string text) {
  GitError error;
  error.kind = GitError::Kind::Io;
  error.io = code;
  error.io_text = std::move(text);
  return error;
}

// Config given through the environment is numbered on from any that this
// process was given the same way, which stays in force.
std::size_t inherited_config_count() {
  const char* text = std::getenv("GIT_CONFIG_COUNT");
  std::size_t count = 0;
  if (!text) return 0;
  const std::string_view view(text);
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), count);
  return ec == std::errc{} && end == view.data() + view.size() ? count : 0;
}

// The number of config entries `run` gives git so far, those it set (whose
// count is taken out, to be set anew) or else those it inherits.
std::size_t take_config_count(process::Command& run) {
  for (auto it = run.env.set.begin(); it != run.env.set.end(); ++it) {
    if (it->first != "GIT_CONFIG_COUNT") continue;
    std::size_t count = 0;
    std::from_chars(it->second.data(), it->second.data() + it->second.size(), count);
    run.env.set.erase(it);
    return count;
  }
  return run.inherit_env ? inherited_config_count() : 0;
}

template <typename Pairs>
void add_configs(process::Command& run, const Pairs& configs) {
  if (configs.empty()) return;
  const std::size_t first = take_config_count(run);
  for (std::size_t i = 0; i < configs.size(); ++i) {
    run.env.set.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", first + i), std::string(configs[i].first));
    run.env.set.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", first + i), std::string(configs[i].second));
  }
  run.env.set.emplace_back("GIT_CONFIG_COUNT", std::to_string(first + configs.size()));
}

}  // namespace

GitCommand::GitCommand(std::filesystem::path folder) : folder_(std::move(folder)) {}

GitCommand& GitCommand::arg(std::string_view value) {
  args_.emplace_back(value);
  return *this;
}

GitCommand& GitCommand::args(std::initializer_list<std::string_view> values) {
  for (auto value : values) args_.emplace_back(value);
  return *this;
}

GitCommand& GitCommand::args(std::span<const std::string> values) {
  args_.insert(args_.end(), values.begin(), values.end());
  return *this;
}

GitCommand& GitCommand::stdin_bytes(std::string bytes) {
  stdin_ = std::move(bytes);
  return *this;
}

GitCommand& GitCommand::time_limit(std::chrono::milliseconds limit) {
  limit_ = limit;
  return *this;
}

GitCommand& GitCommand::literal_pathspecs() {
  literal_ = true;
  return *this;
}

GitCommand& GitCommand::index_file(std::filesystem::path file) {
  index_ = std::move(file);
  return *this;
}

GitCommand& GitCommand::background_read() {
  background_ = true;
  return *this;
}

GitCommand& GitCommand::stored_objects_only() {
  stored_objects_ = true;
  return *this;
}

GitCommand& GitCommand::config(std::string key, std::string value) {
  configs_.emplace_back(std::move(key), std::move(value));
  return *this;
}

std::string GitError::message() const {
  switch (kind) {
    case Kind::NotInstalled:
      return "git executable not found; install git and make sure it is on PATH";
    case Kind::Failed:
      return fmt::format("git {} failed: {}", args, stderr);
    case Kind::Io:
      return fmt::format("could not run git: {}", io_text);
    case Kind::TimedOut:
      return fmt::format("git {} did not finish in time", args);
  }
  return {};
}

bool GitError::stderr_contains(std::string_view text) const {
  return kind == Kind::Failed && stderr.find(text) != std::string::npos;
}

void keep_to_itself(process::Command& run) {
  add_configs(run, kKeptToItself);
  const std::size_t place = subcommand_place(run.args);
  if (place == run.args.size()) return;
  for (const SubcommandGuard& guard : kSubcommandGuards) {
    if (guard.name != run.args[place]) continue;
    std::vector<std::string> options;
    for (std::string_view option : guard.options) {
      if (!option.empty()) options.emplace_back(option);
    }
    run.args.insert(run.args.begin() + static_cast<std::ptrdiff_t>(place) + 1, options.begin(), options.end());
  }
}

namespace {

// "submodule.<name>.ignore=dirty" for each submodule .gitmodules in `folder`
// names: its working tree is not looked into.
std::expected<std::vector<std::pair<std::string, std::string>>, GitError> submodules_left_alone(
    const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::string>> left;
  std::error_code ec;
  if (!std::filesystem::exists(folder / ".gitmodules", ec)) return left;
  GitCommand list(folder);
  list.args({"config", "--file", ".gitmodules", "--null", "--name-only", "--get-regexp", "^submodule\\..*\\.path$"});
  auto keys = run_command(list);
  if (!keys) {
    if (keys.error().kind == GitError::Kind::Failed && keys.error().stderr.empty()) return left;
    return std::unexpected(std::move(keys.error()));
  }
  constexpr std::string_view kPrefix = "submodule.";
  constexpr std::string_view kSuffix = ".path";
  for (std::string_view key : text::nul_pieces(*keys)) {
    if (key.size() <= kPrefix.size() + kSuffix.size()) continue;
    key.remove_prefix(kPrefix.size());
    key.remove_suffix(kSuffix.size());
    left.emplace_back(fmt::format("submodule.{}.ignore", key), "dirty");
  }
  return left;
}

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, GitError> filters_off(
    const std::filesystem::path& folder) {
  GitCommand list(folder);
  list.args({"config", "--null", "--name-only", "--get-regexp", kFilterKeys});
  auto keys = run_command(list);
  std::vector<std::pair<std::string, std::string>> off;
  if (!keys) {
    // git says nothing when no key matches.
    if (keys.error().kind == GitError::Kind::Failed && keys.error().stderr.empty()) return off;
    return std::unexpected(std::move(keys.error()));
  }
  for (std::string_view key : text::nul_pieces(*keys)) {
    if (key.empty()) continue;
    off.emplace_back(key, key.ends_with(".required") ? "false" : "");
  }
  return off;
}

// What names a repository's place to git, of the variables `git rev-parse
// --local-env-vars` lists: one this process was started with (from a hook,
// say) would point every run at that repository instead of the folder's.
// The config ones stay in force, as add_configs keeps them.
constexpr std::array<const char*, 11> kRepositoryPlaces = {
    "GIT_DIR",         "GIT_WORK_TREE",      "GIT_IMPLICIT_WORK_TREE",
    "GIT_INDEX_FILE",  "GIT_COMMON_DIR",     "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",      "GIT_GRAFT_FILE",
    "GIT_SHALLOW_FILE", "GIT_PREFIX",        "GIT_INTERNAL_SUPER_PREFIX"};

std::expected<std::string, GitError> run_command(const GitCommand& command) {
  std::error_code ec;
  if (!std::filesystem::is_directory(command.folder(), ec)) {
    return std::unexpected(io_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                    fmt::format("directory does not exist: {}", command.folder().string())));
  }
  process::Command run;
  run.program = "git";
  if (command.background()) run.args.assign(kBackgroundRead.begin(), kBackgroundRead.end());
  run.args.insert(run.args.end(), command.arguments().begin(), command.arguments().end());
  run.cwd = command.folder();
  run.env.unset.assign(kRepositoryPlaces.begin(), kRepositoryPlaces.end());
  run.env.set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"LC_ALL", "C"}};
  if (command.literal()) {
    run.env.set.emplace_back("GIT_LITERAL_PATHSPECS", "1");
  }
  if (command.index()) run.env.set.emplace_back("GIT_INDEX_FILE", command.index()->string());
  std::vector<std::pair<std::string, std::string>> configs = command.configs();
  if (command.background() && !command.stored_objects()) {
    // A filter named in the repository's attributes runs on every file git
    // reads again to compare, so a view would start it over and over.
    auto off = filters_off(command.folder());
    if (!off) return std::unexpected(std::move(off.error()));
    configs.insert(configs.end(), off->begin(), off->end());
  }
  if (const std::size_t place = subcommand_place(command.arguments());
      place < command.arguments().size() && command.arguments()[place] == "merge") {
    // A merge stashes the working tree first, and the stash looks into each
    // submodule whose entry in .gitmodules asks for that, which only a
    // setting of the submodule's own name outweighs.
    auto left = submodules_left_alone(command.folder());
    if (!left) return std::unexpected(std::move(left.error()));
    configs.insert(configs.end(), left->begin(), left->end());
  }
  add_configs(run, configs);
  keep_to_itself(run);
  run.stdin_bytes = command.input();
  run.time_limit = command.limit();
  run.output_cap = kOutputCap;

  auto done = process::run(run);
  if (!done) {
    switch (done.error().kind) {
      case process::ErrorKind::NotFound: {
        GitError error;
        error.kind = GitError::Kind::NotInstalled;
        return std::unexpected(error);
      }
      case process::ErrorKind::TimedOut: {
        GitError error;
        error.kind = GitError::Kind::TimedOut;
        error.args = join_args(command.arguments());
        return std::unexpected(error);
      }
      case process::ErrorKind::Io:
        return std::unexpected(io_error(done.error().code, done.error().message));
    }
  }
  if (!done->success()) {
    GitError error;
    error.kind = GitError::Kind::Failed;
    error.args = join_args(command.arguments());
    error.stderr = std::string(text::trim(lossy_utf8(done->stderr_bytes)));
    return std::unexpected(error);
  }
  if (done->stdout_truncated) {
    return std::unexpected(io_error(std::make_error_code(std::errc::file_too_large),
                                    fmt::format("the output of git {} is larger than {} bytes",
                                                join_args(command.arguments()), kOutputCap)));
  }
  return std::move(done->stdout_bytes);
}

std::expected<std::string, GitError> output_text(const GitCommand& command) {
  auto bytes = run_command(command);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text = lossy_utf8(*bytes);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::expected<std::string, GitError> output_text(const std::filesystem::path& folder,
                                                 std::initializer_list<std::string_view> arguments) {
  GitCommand command(folder);
  command.args(arguments);
  return output_text(command);
}

std::expected<std::string, GitError> read_text(const std::filesystem::path& folder,
                                               std::initializer_list<std::string_view> arguments) {
  GitCommand command(folder);
  command.args(arguments).background_read();
  return output_text(command);
}

std::optional<std::filesystem::path> find_git_folder(const std::filesystem::path& worktree) {
  const std::filesystem::path entry = worktree / ".git";
  std::error_code ec;
  if (std::filesystem::is_directory(entry, ec)) return entry;
  if (!std::filesystem::is_regular_file(entry, ec)) return std::nullopt;
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  if (!in || !content.starts_with("gitdir:")) return std::nullopt;
  content.erase(0, 7);
  const auto first = content.find_first_not_of(" \t\r\n");
  const auto last = content.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  std::filesystem::path named = content.substr(first, last - first + 1);
  return named.is_absolute() ? named : worktree / named;
}

}  // namespace tarn_core::git
