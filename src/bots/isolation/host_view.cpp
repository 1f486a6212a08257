#include "bots/isolation/host_view.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "bots/isolation/protected_places.hpp"
#include "bots/isolation/socket_seal.hpp"

namespace tarn::bots::isolation {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kRefused =
    "The operating system refused the namespaces that keep Tarn's files out of the bot's commands.";

ViewRefusal refusal(ViewRefusal::Kind kind, std::string text, std::string folder = {}) {
  return ViewRefusal{.kind = kind, .text = std::move(text), .folder = std::move(folder)};
}

// The account a view runs as when the person is root: only an unprivileged
// user may map itself into a view nested inside (the kernel keeps mapping
// root to whoever may set file capabilities).
constexpr std::string_view kNestableId = "65534";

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

// Where the person's display, bus, service manager and agents are found. The
// seal already keeps a command from their sockets; their addresses and
// folders go too, so nothing in the view even tries them.
constexpr const char* kSessionAddresses[] = {"DISPLAY",         "XAUTHORITY",      "WAYLAND_DISPLAY",
                                             "WAYLAND_SOCKET",  "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                                             "SSH_AUTH_SOCK",   "SSH_AGENT_PID",   "GPG_AGENT_INFO"};

std::vector<fs::path> session_folders() {
  return {"/tmp/.X11-unix", fs::path("/run/user") / std::to_string(::getuid())};
}

// The shared temporary folders, each replaced by an empty one of the view's
// own: other programs' cookies and tokens, and Tarn's disposable checkouts,
// sit there while they exist.
std::vector<fs::path> temporary_folders() {
  std::vector<fs::path> folders;
  for (const char* name : {"/tmp", "/var/tmp"}) {
    if (auto canonical = resolved(name); canonical && !inside_any(*canonical, folders)) {
      folders.push_back(std::move(*canonical));
    }
  }
  return folders;
}

// The canonical folders of `view` that are hidden: Tarn's own, the
// session's, and the cookie folders; none inside another, none the root.
std::expected<std::vector<fs::path>, ViewRefusal> hidden_folders(const HostView& view,
                                                                 const std::vector<fs::path>& cookies) {
  std::vector<fs::path> hidden;
  std::vector<fs::path> wanted = view.hidden;
  for (const fs::path& folder : session_folders()) wanted.push_back(folder);
  for (const fs::path& cookie : cookies) {
    if (fs::is_directory(cookie)) wanted.push_back(cookie);
  }
  for (const fs::path& folder : wanted) {
    auto canonical = resolved(folder);
    if (!canonical || inside_any(*canonical, hidden)) continue;
    if (*canonical == canonical->root_path()) {
      return std::unexpected(refusal(ViewRefusal::Kind::HiddenRoot,
                                     fmt::format("Tarn's files cannot be hidden under {}.", folder.string()),
                                     folder.string()));
    }
    std::erase_if(hidden, [&](const fs::path& kept) { return inside(kept, *canonical); });
    hidden.push_back(std::move(*canonical));
  }
  return hidden;
}

}  // namespace

std::string ViewRefusal::bot_text() const {
  switch (kind) {
    case Kind::NoSandbox:
      return "o Bubblewrap (/usr/bin/bwrap) não está instalado; nenhum comando foi iniciado.";
    case Kind::NoSealer:
      return "o Tarn não encontra o próprio programa para selar o comando; nenhum comando foi iniciado.";
    case Kind::HiddenRoot:
      return fmt::format("os arquivos do Tarn não podem ficar escondidos em {}.", folder);
    case Kind::NoOwnFolder:
      return fmt::format("{} não serve de pasta própria para um comando.", folder);
    case Kind::NamespacesRefused:
      return "o sistema operacional recusou os namespaces que mantêm os arquivos do Tarn longe dos comandos do bot.";
    case Kind::ProbeFailed:
      break;
  }
  return "o teste do isolamento deste computador não terminou.";
}

std::expected<std::vector<std::string>, ViewRefusal> host_view_args(const HostView& view,
                                                                     const IsolationSetup& setup) {
  std::error_code ec;
  if (!fs::is_regular_file(setup.sandbox, ec)) {
    return std::unexpected(refusal(ViewRefusal::Kind::NoSandbox,
                                   "Bubblewrap (/usr/bin/bwrap) isn't installed; no command was started."));
  }
  if (setup.sealer.empty() || !fs::is_regular_file(setup.sealer, ec)) {
    return std::unexpected(refusal(ViewRefusal::Kind::NoSealer,
                                   "Tarn cannot find its own program to seal the command; no command was started."));
  }
  const AccountPlaces account = AccountPlaces::from_environment();
  const std::vector<fs::path> cookies = cookie_places(account);
  // Every path canonical: a mount point is never a link, and a link into a
  // hidden folder then leads into its empty stand-in.
  auto hidden_or = hidden_folders(view, cookies);
  if (!hidden_or) return std::unexpected(std::move(hidden_or.error()));
  const std::vector<fs::path>& hidden = *hidden_or;
  const std::vector<fs::path> temporary = temporary_folders();
  // Sealed before the sandbox starts, so nothing in the view runs unsealed.
  // The view ends with the process that started it: its processes die with
  // their namespace, so none outlives a killed Tarn or terminal.
  std::vector<std::string> args{setup.sealer.string(), std::string(kSealedMode), setup.sandbox.string(),
                                "--dev-bind", "/", "/", "--unshare-user"};
  if (view.nestable && ::geteuid() == 0) {
    args.insert(args.end(), {"--uid", std::string(kNestableId), "--gid", std::string(kNestableId)});
  }
  args.insert(args.end(), {"--unshare-pid", "--die-with-parent", "--proc", "/proc", "--cap-drop", "ALL"});
  if (view.own_session) args.emplace_back("--new-session");
  for (const char* name : kSessionAddresses) args.insert(args.end(), {"--unsetenv", name});
  for (const fs::path& folder : temporary) {
    args.insert(args.end(), {"--perms", "01777", "--tmpfs", folder.string()});
  }
  // What the view needs of the temporary folders comes back where it was,
  // before Tarn's folders inside it are hidden: the account's folders, its
  // places, Tarn's own program (the hooks and relays it runs) and sandbox.
  std::vector<fs::path> writable = view.writable;
  std::vector<fs::path> shown = view.shown;
  // A worktree's repository is part of it: its commits are written there.
  for (const fs::path& place : view.writable) {
    for (fs::path& git : git_folders(place)) writable.push_back(std::move(git));
  }
  if (!view.fresh_folder) writable.push_back(view.folder);
  // The account's folders, the engine's own configuration among them.
  if (!account.home.empty()) writable.push_back(account.home);
  writable.insert(writable.end(), {account.config, account.data, account.claude, account.codex, account.opencode});
  shown.insert(shown.end(), {setup.sealer, setup.sandbox});
  std::vector<fs::path> kept;
  const auto keep = [&](const std::vector<fs::path>& places, const char* option) {
    for (const fs::path& place : places) {
      auto canonical = place.is_absolute() ? resolved(place) : std::nullopt;
      if (!canonical || !inside_any(*canonical, temporary) || inside_any(*canonical, hidden) ||
          inside_any(*canonical, kept)) {
        continue;
      }
      args.insert(args.end(), {option, canonical->string(), canonical->string()});
      kept.push_back(std::move(*canonical));
    }
  };
  std::ranges::sort(writable);
  std::ranges::sort(shown);
  keep(writable, "--bind");
  keep(shown, "--ro-bind");
  // A program that keeps its files in TMPDIR finds it, empty.
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir == '/') {
    const fs::path folder = fs::weakly_canonical(tmpdir, ec);
    if (!ec && inside_any(folder, temporary) && !inside_any(folder, kept)) {
      args.insert(args.end(), {"--dir", folder.string()});
    }
  }
  for (const fs::path& folder : hidden) args.insert(args.end(), {"--tmpfs", folder.string()});
  for (const fs::path& cookie : cookies) {
    if (fs::is_regular_file(cookie, ec) && !inside_any(cookie, hidden) &&
        (!inside_any(cookie, temporary) || inside_any(cookie, kept))) {
      args.insert(args.end(), {"--ro-bind", "/dev/null", cookie.string()});
    }
  }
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
      return std::unexpected(refusal(ViewRefusal::Kind::NoOwnFolder,
                                     fmt::format("{} is not a place for a command's own folder.", view.folder.string()),
                                     view.folder.string()));
    }
    // A mount of its own, so it stays writable in its read-only stand-in.
    args.insert(args.end(), {"--size", std::to_string(kHiddenFolderBytes), "--tmpfs", folder.string()});
  } else if (auto canonical = resolved(view.folder)) {
    folder = std::move(*canonical);
  }
  // What runs later unseen stays as it is, inside the writable places too:
  // each such place the view shows is bound over itself read-only.
  std::vector<fs::path> bound_back;
  for (const std::vector<fs::path>* places : {&view.shown, &view.writable}) {
    for (const fs::path& place : *places) {
      if (auto canonical = resolved(place); canonical && inside_any(*canonical, hidden)) {
        bound_back.push_back(std::move(*canonical));
      }
    }
  }
  for (const fs::path& place : later_run_places(view.writable, account)) {
    const bool seen = inside_any(place, hidden) ? inside_any(place, bound_back)
                                                : !inside_any(place, temporary) || inside_any(place, kept);
    if (seen) args.insert(args.end(), {"--ro-bind", place.string(), place.string()});
  }
  // Last, once every place inside has its mount point: a write into a stand-in
  // fails rather than vanishing with it. Only the stand-in itself turns
  // read-only; the places bound back inside keep their own mounts.
  for (const fs::path& hidden_folder : hidden) args.insert(args.end(), {"--remount-ro", hidden_folder.string()});
  args.insert(args.end(), {"--chdir", folder.string(), "--"});
  return args;
}

std::vector<std::string> nested_view_args(const fs::path& sandbox, const std::vector<fs::path>& hidden) {
  std::vector<std::string> args{sandbox.string(), "--dev-bind", "/", "/", "--unshare-user", "--unshare-pid",
                                "--die-with-parent", "--proc", "/proc", "--cap-drop", "ALL"};
  for (const fs::path& folder : hidden) {
    const auto canonical = resolved(folder);
    if (!canonical) continue;
    args.insert(args.end(), {"--tmpfs", canonical->string(), "--remount-ro", canonical->string()});
  }
  args.emplace_back("--");
  return args;
}

std::expected<void, ViewRefusal> probe_host_view(const HostView& view, const IsolationSetup& setup) {
  auto args = host_view_args(view, setup);
  if (!args) return std::unexpected(std::move(args.error()));
  tarn_core::process::Command command{.program = args->front()};
  command.args.assign(args->begin() + 1, args->end());
  command.args.emplace_back("/usr/bin/true");
  command.cwd = "/";
  auto ran = run_with_time_limit(std::move(command), setup.probe_limit, setup.output_cap);
  if (!ran) return std::unexpected(refusal(ViewRefusal::Kind::ProbeFailed, std::move(ran.error())));
  if (ran->wait_status != 0) return std::unexpected(refusal(ViewRefusal::Kind::NamespacesRefused, std::string(kRefused)));
  return {};
}

}  // namespace tarn::bots::isolation
