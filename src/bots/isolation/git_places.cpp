#include "bots/isolation/git_places.hpp"

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/git.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::isolation {
namespace fs = std::filesystem;
namespace {

using stand_ins::Kind;

// How deep submodules within submodules, and includes within includes, are followed.
constexpr int kMostNesting = 8;

void add(Protection& out, const fs::path& path, std::optional<Kind> stand_in) {
  out.places.push_back(ProtectedPlace{resolved_path(path), PlaceRole::RunsLater, stand_in});
}

// The first line of a ".git" file or "commondir", as git reads it.
std::optional<std::string> first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// A path as git reads it from configuration: "~/" is the home, a relative
// one is taken from `base`.
std::optional<fs::path> config_path(std::string_view value, const fs::path& base, const fs::path& home) {
  if (value.empty()) return std::nullopt;
  if (value == "~" || value.starts_with("~/")) {
    if (home.empty()) return std::nullopt;
    return home / std::string(value.substr(value.size() == 1 ? 1 : 2));
  }
  if (value.front() == '~') return std::nullopt;  // another account's home
  const fs::path path{std::string(value)};
  return path.is_absolute() ? path : base / path;
}

// The values of the keys that `pattern` matches in one configuration file
// itself, includes not followed; none when git cannot read it.
std::vector<std::pair<std::string, std::string>> config_values(const fs::path& file, std::string_view pattern) {
  std::vector<std::pair<std::string, std::string>> values;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return values;
  tarn_core::git::GitCommand read(file.parent_path());
  read.args({"config", "--file", file.string(), "--null", "--get-regexp", pattern});
  read.time_limit(std::chrono::seconds(5));
  auto out = tarn_core::git::run_command(read);
  if (!out) return values;
  for (std::string_view entry : tarn_core::text::nul_pieces(*out)) {
    const std::size_t split = entry.find('\n');
    if (split == std::string_view::npos) continue;
    values.emplace_back(std::string(entry.substr(0, split)), std::string(entry.substr(split + 1)));
  }
  return values;
}

void add_config_file(const fs::path& config, const fs::path& worktree, const fs::path& home, Protection& out,
                     std::set<fs::path>& read, int depth) {
  const fs::path file = resolved_path(config);
  if (depth > kMostNesting || !read.insert(file).second) return;
  for (const auto& [key, value] :
       config_values(file, "^(include|includeif\\..*)\\.path$|^core\\.hookspath$")) {
    if (key == "core.hookspath") {
      // Relative to the worktree the hooks run in; the account's own names one per repository.
      const std::optional<fs::path> hooks = config_path(value, worktree, home);
      if (hooks && hooks->is_absolute()) add(out, *hooks, Kind::Folder);
      continue;
    }
    // git leaves out an include that is missing: it would be read once made.
    const std::optional<fs::path> included = config_path(value, file.parent_path(), home);
    if (!included) continue;
    add(out, *included, Kind::EmptyFile);
    add_config_file(*included, worktree, home, out, read, depth + 1);
  }
}

// The git folders below `modules` that are a submodule's own: those with a HEAD.
std::vector<fs::path> module_folders(const fs::path& modules) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(modules, ec), end; !ec && it != end; it.increment(ec)) {
    if (it.depth() > 3) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_directory(ec) || !fs::exists(it->path() / "HEAD", ec)) continue;
    found.push_back(it->path());
    it.disable_recursion_pending();
  }
  return found;
}

// A linked worktree's own folder in the repository: it says where the
// repository and the worktree are, and may hold configuration of its own.
void add_worktree_folder(const fs::path& own, Protection& out) {
  std::error_code ec;
  for (const char* name : {"commondir", "gitdir"}) {
    if (fs::exists(own / name, ec)) add(out, own / name, Kind::EmptyFile);
  }
  add(out, own / "config.worktree", Kind::EmptyFile);
  // The worktree's `.git` file, which names this folder to git there.
  if (const auto file = first_line(own / "gitdir"); file && fs::path(*file).is_absolute() &&
                                                    fs::is_regular_file(*file, ec)) {
    add(out, *file, Kind::EmptyFile);
  }
}

void add_repository_folder(const fs::path& git, const fs::path& worktree, const fs::path& home, Protection& out,
                           std::set<fs::path>& read, int depth) {
  add(out, git / "config", Kind::EmptyFile);
  add(out, git / "config.worktree", Kind::EmptyFile);
  add(out, git / "hooks", Kind::Folder);
  add(out, git / "commondir", Kind::CommonDir);
  // What git reads in `info` as configuration; what it writes there itself
  // (`refs`, as `git gc` does) stays writable.
  for (const char* name : {"attributes", "exclude", "sparse-checkout"}) add(out, git / "info" / name, Kind::EmptyFile);
  for (const char* name : {"config", "config.worktree"}) add_config_file(git / name, worktree, home, out, read, 0);
  // New linked worktrees and submodules cannot be added under them; the
  // existing ones keep committing in their own folders.
  add(out, git / "worktrees", Kind::Folder);
  std::error_code ec;
  for (fs::directory_iterator it(git / "worktrees", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    out.reopened.push_back(resolved_path(it->path()));
    add_worktree_folder(it->path(), out);
  }
  add(out, git / "modules", Kind::Folder);
  if (depth >= kMostNesting) return;
  for (const fs::path& module : module_folders(git / "modules")) {
    out.reopened.push_back(resolved_path(module));
    fs::path module_worktree;
    for (const auto& [key, value] : config_values(module / "config", "^core\\.worktree$")) {
      if (auto place = config_path(value, module, home)) module_worktree = resolved_path(*place);
    }
    if (!module_worktree.empty() && fs::is_regular_file(module_worktree / ".git", ec)) {
      add(out, module_worktree / ".git", Kind::EmptyFile);
    }
    add_repository_folder(module, module_worktree, home, out, read, depth + 1);
  }
}

}  // namespace

std::vector<fs::path> git_folders(const fs::path& folder) {
  const fs::path dot_git = folder / ".git";
  std::error_code ec;
  if (fs::is_directory(dot_git, ec)) return {dot_git};
  if (!fs::is_regular_file(dot_git, ec)) return {};
  const auto line = first_line(dot_git);
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!line || !line->starts_with(kPrefix)) return {};
  fs::path own = fs::path(line->substr(kPrefix.size()));
  if (own.is_relative()) own = folder / own;
  std::vector<fs::path> found{own};
  if (const auto common = first_line(own / "commondir")) {
    fs::path shared = *common;
    if (shared.is_relative()) shared = own / shared;
    found.push_back(std::move(shared));
  }
  return found;
}

void add_git_config_places(const fs::path& config, const fs::path& worktree, const fs::path& home, Protection& out) {
  std::set<fs::path> read;
  add_config_file(config, worktree, home, out, read, 0);
}

void add_git_places(const fs::path& folder, const fs::path& home, Protection& out) {
  std::error_code ec;
  const fs::path dot_git = folder / ".git";
  const std::vector<fs::path> folders = git_folders(folder);
  if (folders.empty()) return;
  std::set<fs::path> read;
  if (fs::is_directory(dot_git, ec)) {
    add_repository_folder(dot_git, folder, home, out, read, 0);
    return;
  }
  // A `.git` file: a linked worktree's (its own folder and the repository's
  // common one) or a submodule's (its own, a whole repository folder).
  add(out, dot_git, Kind::EmptyFile);
  const fs::path& own = folders.front();
  if (folders.size() == 1) {
    add_repository_folder(own, folder, home, out, read, 0);
    return;
  }
  add_worktree_folder(own, out);
  add_config_file(own / "config.worktree", folder, home, out, read, 0);
  add_repository_folder(folders[1], folder, home, out, read, 0);
}

}  // namespace tarn::bots::isolation
