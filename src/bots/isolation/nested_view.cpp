#include "bots/isolation/nested_view.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "bots/isolation/folder_checks.hpp"
#include "bots/isolation/protected_places.hpp"
#include "core/file_text.hpp"

namespace tarn::bots::isolation {
namespace fs = std::filesystem;
namespace {

// Whether a mount is made at `folder` in this process's view.
bool mount_point(const fs::path& folder) {
  auto table = tarn_core::read_regular_file("/proc/self/mountinfo");
  if (!table) return false;
  const std::vector<fs::path> points = mount_points(*table);
  return std::ranges::find(points, folder) != points.end();
}

}  // namespace

std::expected<std::vector<std::string>, std::string> nested_view_args(const fs::path& sandbox,
                                                                      const std::vector<fs::path>& hidden,
                                                                      const fs::path& commands_home) {
  std::vector<std::string> args{sandbox.string(), "--dev-bind", "/", "/", "--unshare-user", "--unshare-pid",
                                "--die-with-parent", "--proc", "/proc", "--cap-drop", "ALL"};
  const AccountPlaces account = AccountPlaces::from_environment();
  const fs::path home = account.home.empty() ? fs::path() : resolved_path(account.home);
  // One mount brings the commands' whole home, their places on it made once
  // in the engine's view.
  std::error_code ec;
  const fs::path layer_home = commands_home.empty() ? fs::path() : fs::canonical(commands_home, ec);
  const bool layered = !home.empty() && !layer_home.empty() && !ec && mount_point(layer_home);
  if (layered) {
    args.insert(args.end(), {"--bind", layer_home.string(), home.string()});
  } else if (!home.empty() && ::access(home.c_str(), W_OK) == 0) {
    // The engine writes the person's home itself; its commands never do.
    return std::unexpected(fmt::format(
        "Tarn has no layer of the bot's own to lay over {} for this command, so it did not run it.", home.string()));
  }
  const auto in_layer = [&](const fs::path& place) { return layered && inside(place, home); };
  // Each mount costs a command a millisecond or so: the hidden folders are
  // one each, empty and not writable by their owner.
  for (const fs::path& folder : hidden) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec || in_layer(canonical)) continue;
    args.insert(args.end(), {"--perms", "0555", "--tmpfs", canonical.string()});
  }
  // The engine writes its own configuration and reads its sign-in; the
  // commands it runs do neither. The rest that runs later is read-only in
  // the engine's view already, stand-ins and all.
  for (const ProtectedPlace& place : engine_places(account)) {
    if (in_layer(place.path)) continue;
    if (place.role == PlaceRole::EngineSignIn) {
      if (present(place.path)) args.insert(args.end(), {"--ro-bind", "/dev/null", place.path.string()});
      continue;
    }
    if (present(place.path)) {
      if (::access(place.path.c_str(), W_OK) == 0) {
        args.insert(args.end(), {"--ro-bind", place.path.string(), place.path.string()});
      }
      continue;
    }
    const fs::path missing = first_missing(place.path);
    // A folder that takes it could not have it kept out.
    if (::access(missing.parent_path().c_str(), W_OK) == 0) {
      return std::unexpected(fmt::format("Tarn could not keep {} read-only for this command, so it did not run it.",
                                         place.path.string()));
    }
  }
  args.emplace_back("--");
  return args;
}

}  // namespace tarn::bots::isolation
