#include "bots/isolation/host_view.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "bots/isolation/socket_seal.hpp"

namespace tarn::bots::isolation {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kRefused =
    "The operating system refused the namespaces that keep Tarn's files out of the bot's commands.";

// The folder as the kernel resolves it, links and all, or none when it does not exist.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto [end, rest] = std::ranges::mismatch(folder, path);
  return end == folder.end();
}

bool inside_any(const fs::path& path, const std::vector<fs::path>& folders) {
  return std::ranges::any_of(folders, [&](const fs::path& folder) { return inside(path, folder); });
}

// Where the person's display, bus and service manager are found. The seal
// already keeps a command from them; their addresses and folders go too, so
// nothing in the view even tries them.
constexpr const char* kSessionAddresses[] = {"DISPLAY",         "XAUTHORITY",     "WAYLAND_DISPLAY",
                                             "WAYLAND_SOCKET",  "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};

std::vector<fs::path> session_folders() {
  return {"/tmp/.X11-unix", fs::path("/run/user") / std::to_string(::getuid())};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> host_view_args(const HostView& view,
                                                                    const IsolationSetup& setup) {
  std::error_code ec;
  if (!fs::is_regular_file(setup.sandbox, ec)) {
    return std::unexpected(std::string("Bubblewrap (/usr/bin/bwrap) isn't installed; no command was started."));
  }
  if (setup.sealer.empty() || !fs::is_regular_file(setup.sealer, ec)) {
    return std::unexpected(std::string("Tarn cannot find its own program to seal the command; no command was started."));
  }
  // Every path canonical: a mount point is never a link, and a link into a
  // hidden folder then leads into its empty stand-in.
  std::vector<fs::path> hidden;
  std::vector<fs::path> wanted = view.hidden;
  for (const fs::path& folder : session_folders()) wanted.push_back(folder);
  for (const fs::path& folder : wanted) {
    auto canonical = resolved(folder);
    if (!canonical || inside_any(*canonical, hidden)) continue;
    if (*canonical == canonical->root_path()) {
      return std::unexpected(fmt::format("Tarn's files cannot be hidden under {}.", folder.string()));
    }
    std::erase_if(hidden, [&](const fs::path& kept) { return inside(kept, *canonical); });
    hidden.push_back(std::move(*canonical));
  }
  // Sealed before the sandbox starts, so nothing in the view runs unsealed.
  // The view ends with the process that started it: its processes die with
  // their namespace, so none outlives a killed Tarn or terminal.
  std::vector<std::string> args{setup.sealer.string(), std::string(kSealedMode), setup.sandbox.string(),
                                "--dev-bind", "/", "/", "--unshare-user", "--unshare-pid", "--die-with-parent",
                                "--proc", "/proc", "--cap-drop", "ALL"};
  if (view.own_session) args.emplace_back("--new-session");
  for (const char* name : kSessionAddresses) args.insert(args.end(), {"--unsetenv", name});
  for (const fs::path& folder : hidden) args.insert(args.end(), {"--tmpfs", folder.string()});
  const auto bind_back = [&](const std::vector<fs::path>& places, const char* option) {
    for (const fs::path& place : places) {
      auto canonical = resolved(place);
      if (!canonical || !inside_any(*canonical, hidden)) continue;  // missing, or in sight anyway
      args.insert(args.end(), {option, canonical->string(), canonical->string()});
    }
  };
  bind_back(view.shown, "--ro-bind");
  bind_back(view.writable, "--bind");
  fs::path folder = view.folder;
  if (view.fresh_folder) {
    folder = fs::weakly_canonical(view.folder, ec);
    if (ec || !inside_any(folder, hidden) || std::ranges::find(hidden, folder) != hidden.end()) {
      return std::unexpected(fmt::format("{} is not a place for a command's own folder.", view.folder.string()));
    }
    // A mount of its own, so it stays writable in its read-only stand-in.
    args.insert(args.end(), {"--size", std::to_string(kHiddenFolderBytes), "--tmpfs", folder.string()});
  } else if (auto canonical = resolved(view.folder)) {
    folder = std::move(*canonical);
  }
  // Last, once every place inside has its mount point: a write into a stand-in
  // fails rather than vanishing with it. Only the stand-in itself turns
  // read-only; the places bound back inside keep their own mounts.
  for (const fs::path& hidden_folder : hidden) args.insert(args.end(), {"--remount-ro", hidden_folder.string()});
  args.insert(args.end(), {"--chdir", folder.string(), "--"});
  return args;
}

std::expected<void, std::string> probe_host_view(const HostView& view, const IsolationSetup& setup) {
  auto args = host_view_args(view, setup);
  if (!args) return std::unexpected(std::move(args.error()));
  tarn_core::process::Command command{.program = args->front()};
  command.args.assign(args->begin() + 1, args->end());
  command.args.emplace_back("/usr/bin/true");
  command.cwd = "/";
  auto ran = run_with_time_limit(std::move(command), setup.probe_limit, setup.output_cap);
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->wait_status != 0) return std::unexpected(std::string(kRefused));
  return {};
}

}  // namespace tarn::bots::isolation
