#include "bots/isolation/protected_places.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarn::bots::isolation {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

// A project's agents' and editors' settings: they run hooks, plugins or
// tasks when the person next opens the project there.
constexpr std::string_view kProjectSettings[] = {".claude", ".codex", ".opencode", ".vscode"};

// What a shell or a desktop session runs as it starts.
constexpr std::string_view kStartupFiles[] = {
    ".bashrc", ".bash_profile", ".bash_login", ".profile", ".bash_logout", ".zshrc",     ".zshenv",
    ".zprofile", ".zlogin",     ".zlogout",   ".xprofile", ".xsessionrc",  ".xinitrc"};

// The first line of a ".git" file or "commondir", as git reads it.
std::optional<std::string> first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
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

namespace {

// A git folder's configuration and hooks, and those of the submodules it keeps.
void add_git_folder(const fs::path& git, std::vector<fs::path>& places, int depth = 0) {
  for (const char* name : {"config", "config.worktree", "hooks"}) places.push_back(git / name);
  if (depth >= 4) return;
  std::error_code ec;
  // A submodule's name may hold slashes: its git folder is any folder below with a HEAD.
  for (fs::recursive_directory_iterator it(git / "modules", ec), end; !ec && it != end; it.increment(ec)) {
    if (it.depth() > 3) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_directory(ec) || !fs::exists(it->path() / "HEAD", ec)) continue;
    add_git_folder(it->path(), places, depth + 1);
    it.disable_recursion_pending();
  }
}

// Existing places as the kernel resolves them, each once, none inside another.
std::vector<fs::path> existing(std::vector<fs::path> places) {
  std::vector<fs::path> found;
  for (const fs::path& place : places) {
    std::error_code ec;
    fs::path canonical = fs::canonical(place, ec);
    if (!ec) found.push_back(std::move(canonical));
  }
  std::ranges::sort(found);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  const auto inside = [](const fs::path& path, const fs::path& folder) {
    auto [end, rest] = std::ranges::mismatch(folder, path);
    return end == folder.end() && path != folder;
  };
  std::erase_if(found, [&](const fs::path& path) {
    return std::ranges::any_of(found, [&](const fs::path& other) { return inside(path, other); });
  });
  return found;
}

}  // namespace

AccountPlaces AccountPlaces::from_environment() {
  AccountPlaces account;
  account.home = env_path("HOME").value_or(fs::path());
  account.config = env_path("XDG_CONFIG_HOME").value_or(account.home / ".config");
  account.data = env_path("XDG_DATA_HOME").value_or(account.home / ".local/share");
  account.xauthority = env_path("XAUTHORITY").value_or(fs::path());
  account.claude = env_path("CLAUDE_CONFIG_DIR").value_or(account.home / ".claude");
  account.codex = env_path("CODEX_HOME").value_or(account.home / ".codex");
  account.opencode = env_path("OPENCODE_CONFIG_DIR").value_or(account.config / "opencode");
  return account;
}

std::vector<fs::path> cookie_places(const AccountPlaces& account) {
  std::vector<fs::path> places;
  if (!account.home.empty()) {
    for (const char* name : {".Xauthority", ".ICEauthority", ".dbus-keyrings"}) places.push_back(account.home / name);
  }
  if (!account.xauthority.empty()) places.push_back(account.xauthority);
  return existing(std::move(places));
}

std::vector<fs::path> later_run_places(const std::vector<fs::path>& writable, const AccountPlaces& account) {
  std::vector<fs::path> places;
  std::error_code ec;
  for (const fs::path& folder : writable) {
    for (const fs::path& git : git_folders(folder)) add_git_folder(git, places);
    // The home's own are the account's, which the engine keeps writing.
    if (!account.home.empty() && fs::equivalent(folder, account.home, ec)) continue;
    for (std::string_view name : kProjectSettings) places.push_back(folder / name);
  }
  if (!account.home.empty()) {
    const fs::path& home = account.home;
    for (std::string_view name : kStartupFiles) places.push_back(home / name);
    places.insert(places.end(), {home / ".gitconfig", account.config / "git", account.config / "fish",
                                 home / ".ssh", account.config / "autostart", account.config / "systemd" / "user",
                                 account.data / "systemd" / "user", account.config / "environment.d",
                                 // The agents' own hooks, plugins and notify programs, run by the
                                 // person's next session in a terminal.
                                 account.claude / "settings.json", account.codex / "config.toml",
                                 account.codex / "hooks.json", account.opencode});
  }
  return existing(std::move(places));
}

}  // namespace tarn::bots::isolation
