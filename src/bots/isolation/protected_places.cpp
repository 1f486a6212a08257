#include "bots/isolation/protected_places.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "bots/isolation/git_places.hpp"
#include "core/process.hpp"

namespace tarn::bots::isolation {
namespace fs = std::filesystem;
namespace {

using stand_ins::Kind;

std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

// A project's agents' and editors' settings: they run hooks, plugins,
// servers or tasks when the person next opens the project there. A folder
// stands in for each, and a configuration naming no servers for .mcp.json,
// which the person's own tools then read and write as their own.
constexpr std::pair<std::string_view, Kind> kProjectSettings[] = {
    {".claude", Kind::Folder}, {".codex", Kind::Folder},       {".opencode", Kind::Folder},
    {".vscode", Kind::Folder}, {".mcp.json", Kind::McpConfig}};

// The agents' programs, whose folders their own updates write.
constexpr std::string_view kAgentPrograms[] = {"claude", "codex", "opencode"};

void add(Protection& out, const fs::path& path, PlaceRole role, std::optional<Kind> stand_in) {
  out.places.push_back(ProtectedPlace{resolved_path(path), role, stand_in});
}

// Claude Code's configuration, which the engine writes, and its sign-in.
void add_engine(const AccountPlaces& account, Protection& out) {
  const fs::path& home = account.home;
  add(out, home / ".claude.json", PlaceRole::EngineConfig, std::nullopt);
  add(out, account.claude, PlaceRole::EngineConfig, Kind::Folder);
  std::error_code ec;
  for (const fs::path& file : {account.claude / ".credentials.json", home / ".claude/.credentials.json"}) {
    if (fs::is_regular_file(file, ec)) add(out, file, PlaceRole::EngineSignIn, std::nullopt);
  }
}

// Of the account, what the bot's own layer of the home cannot keep: the
// agents' sign-in, which it shows as it is, and the agents' programs where a
// project the commands write holds them.
void add_account(const AccountPlaces& account, const std::vector<fs::path>& projects, Protection& out) {
  const fs::path& home = account.home;
  add_engine(account, out);
  for (std::string_view name : kAgentPrograms) {
    auto program = tarn_core::process::find_on_path(name);
    if (!program) continue;
    const fs::path folder = resolved_path(*program).parent_path();
    if (std::ranges::any_of(projects, [&](const fs::path& project) { return inside(folder, project); })) {
      add(out, folder, PlaceRole::RunsLater, Kind::Folder);
    }
  }
  std::error_code ec;
  for (const fs::path& file :
       {account.codex / "auth.json", home / ".codex/auth.json", account.data / "opencode/auth.json"}) {
    if (fs::is_regular_file(file, ec)) add(out, file, PlaceRole::SignIn, std::nullopt);
  }
}

// Each place once, the strictest role kept; none inside another of its role.
void settle(Protection& out) {
  std::ranges::sort(out.places, [](const ProtectedPlace& a, const ProtectedPlace& b) {
    return std::tie(a.path, a.role) < std::tie(b.path, b.role);
  });
  out.places.erase(std::unique(out.places.begin(), out.places.end(),
                               [](const ProtectedPlace& a, const ProtectedPlace& b) { return a.path == b.path; }),
                   out.places.end());
  std::ranges::sort(out.reopened);
  out.reopened.erase(std::unique(out.reopened.begin(), out.reopened.end()), out.reopened.end());
  // A folder reopened between the two makes the inner one count again.
  const auto reopened_between = [&](const fs::path& outer, const fs::path& place) {
    return std::ranges::any_of(out.reopened, [&](const fs::path& folder) {
      return folder != outer && inside(folder, outer) && inside(place, folder);
    });
  };
  std::vector<ProtectedPlace> kept;
  for (const ProtectedPlace& place : out.places) {
    const bool covered = std::ranges::any_of(kept, [&](const ProtectedPlace& outer) {
      return outer.role == place.role && inside(place.path, outer.path) && !reopened_between(outer.path, place.path);
    });
    if (!covered) kept.push_back(place);
  }
  out.places = std::move(kept);
}

}  // namespace

fs::path resolved_path(const fs::path& path) {
  // As `realpath -m`: links are followed, also one whose target is missing,
  // so a place named through a dangling link is its target.
  fs::path done = path.root_path();
  const fs::path relative = path.relative_path();
  std::vector<fs::path> todo(relative.begin(), relative.end());
  std::ranges::reverse(todo);
  int links = 0;
  while (!todo.empty()) {
    const fs::path part = todo.back();
    todo.pop_back();
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      done = done.has_relative_path() ? done.parent_path() : done;
      continue;
    }
    const fs::path next = done / part;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(next, ec);
    if (!ec && fs::is_symlink(status) && ++links <= 40) {
      const fs::path target = fs::read_symlink(next, ec);
      if (!ec) {
        const fs::path target_relative = target.relative_path();
        std::vector<fs::path> parts(target_relative.begin(), target_relative.end());
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
        if (target.is_absolute()) done = target.root_path();
        continue;
      }
    }
    done = next;
  }
  return done;
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto [end, rest] = std::ranges::mismatch(folder, path);
  return end == folder.end();
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

fs::path first_missing(const fs::path& path) {
  fs::path missing = path;
  while (missing.has_relative_path() && !present(missing.parent_path())) missing = missing.parent_path();
  return missing;
}

AccountPlaces AccountPlaces::from_environment() {
  AccountPlaces account;
  account.home = env_path("HOME").value_or(fs::path());
  account.config = env_path("XDG_CONFIG_HOME").value_or(account.home / ".config");
  account.data = env_path("XDG_DATA_HOME").value_or(account.home / ".local/share");
  account.cache = env_path("XDG_CACHE_HOME").value_or(account.home / ".cache");
  account.state = env_path("XDG_STATE_HOME").value_or(account.home / ".local/state");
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
  std::vector<fs::path> found;
  for (const fs::path& place : places) {
    std::error_code ec;
    fs::path canonical = fs::canonical(place, ec);
    if (!ec) found.push_back(std::move(canonical));
  }
  std::ranges::sort(found);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::vector<ProtectedPlace> engine_places(const AccountPlaces& account) {
  Protection out;
  if (!account.home.empty()) add_engine(account, out);
  settle(out);
  return std::move(out.places);
}

Protection protected_places(const std::vector<fs::path>& writable, const AccountPlaces& account,
                            const std::vector<fs::path>& own_folders) {
  Protection out;
  // The engine reads the settings of the folder it works in.
  for (const fs::path& folder : own_folders) add(out, folder / ".claude", PlaceRole::RunsLater, Kind::Folder);
  std::vector<fs::path> projects;
  const fs::path home = account.home.empty() ? fs::path() : resolved_path(account.home);
  for (const fs::path& folder : writable) {
    const fs::path place = resolved_path(folder);
    add_git_places(place, account.home, out);
    // The home's own are the account's.
    if (!home.empty() && place == home) continue;
    projects.push_back(place);
    for (const auto& [name, stand_in] : kProjectSettings) add(out, place / name, PlaceRole::RunsLater, stand_in);
  }
  if (!account.home.empty()) add_account(account, projects, out);
  settle(out);
  return out;
}

}  // namespace tarn::bots::isolation
