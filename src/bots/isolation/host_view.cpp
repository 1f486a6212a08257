#include "bots/isolation/host_view.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "bots/isolation/home_layer.hpp"
#include "bots/isolation/place_mounts.hpp"
#include "bots/isolation/protected_places.hpp"
#include "bots/isolation/socket_seal.hpp"
#include "bots/isolation/stand_ins.hpp"
#include "bots/isolation/view_mounts.hpp"
#include "core/file_text.hpp"
#include "core/text_rules.hpp"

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
// sit there while they exist. Shared memory likewise.
std::vector<fs::path> temporary_folders() {
  std::vector<fs::path> folders;
  for (const char* name : {"/tmp", "/var/tmp", "/dev/shm"}) {
    if (auto canonical = resolved(name); canonical && fs::is_directory(*canonical) &&
                                         !inside_any(*canonical, folders)) {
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

// The folders the view writes, as the kernel resolves them: a worktree's
// repository is part of it, as its commits are written there.
std::vector<fs::path> writable_folders(const HostView& view, const AccountPlaces& account, ViewFor whose) {
  std::vector<fs::path> wanted = view.writable;
  for (const fs::path& place : view.writable) {
    for (fs::path& git : git_folders(place)) wanted.push_back(std::move(git));
  }
  if (!view.fresh_folder) wanted.push_back(view.folder);
  // The engine's configuration, also where it is kept elsewhere than its home.
  if (whose == ViewFor::Engine) wanted.push_back(account.claude);
  std::vector<fs::path> writable;
  for (const fs::path& place : wanted) {
    auto canonical = place.is_absolute() ? resolved(place) : std::nullopt;
    if (!canonical || *canonical == canonical->root_path()) continue;
    writable.push_back(std::move(*canonical));
  }
  std::ranges::sort(writable);
  writable.erase(std::unique(writable.begin(), writable.end()), writable.end());
  return writable;
}

// Tarn's own program files: its program, the desktop module and the view
// program beside it, the server programs it installs on hosts, and the
// sandbox.
std::vector<fs::path> program_files(const IsolationSetup& setup) {
  std::vector<fs::path> files{setup.sealer, setup.sandbox};
  if (auto sealer = resolved(setup.sealer)) {
    for (const char* name : {"tarn-ide", "tarn-ide-desktop.so", "tarn-view", "remote-server"}) {
      files.push_back(sealer->parent_path() / name);
    }
  }
  return files;
}

// What both plans of a view share: the account, and the folders the
// machine hides from every command.
struct Frame {
  AccountPlaces account;
  std::vector<fs::path> cookies;
  std::vector<fs::path> hidden;
  fs::path home;  // canonical; empty when the view shows none
};

// One view's mounts, the stand-ins they need and where its command starts.
struct Plan {
  ViewMounts mounts;
  std::vector<stand_ins::Wanted> wanted;
  fs::path folder;
};

// The mounts of `view` for `whose`: a view of commands sees the home
// through the layer, with `scratch` as its overlay's scratch folder; the
// engine's view writes it.
std::expected<Plan, ViewRefusal> plan_view(const HostView& view, ViewFor whose, const Frame& frame,
                                           const IsolationSetup& setup, const fs::path& scratch) {
  const std::vector<fs::path>& hidden = frame.hidden;
  const fs::path& home = frame.home;
  std::error_code ec;
  Plan plan;
  ViewMounts& mounts = plan.mounts;
  // Nothing outside the places made writable here can be written, whoever
  // runs Tarn: the machine is bound read-only, devices and all.
  mounts.add(Mount{.kind = Mount::Kind::ReadOnly, .target = "/"});
  mounts.add(Mount{.kind = Mount::Kind::Devices, .target = "/dev"});
  mounts.add(Mount{.kind = Mount::Kind::Proc, .target = "/proc"});
  const std::vector<fs::path> temporary = temporary_folders();
  for (const fs::path& folder : temporary) {
    mounts.add(Mount{.kind = Mount::Kind::Memory, .target = folder, .perms = "01777"});
  }
  // A program that keeps its files in TMPDIR finds it, empty.
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir == '/') {
    const fs::path folder = fs::weakly_canonical(tmpdir, ec);
    if (!ec && inside_any(folder, temporary) && folder != folder.root_path()) {
      mounts.add(Mount{.kind = Mount::Kind::Folder, .target = folder});
    }
  }
  if (!home.empty()) {
    if (whose == ViewFor::Engine) {
      mounts.add(Mount{.kind = Mount::Kind::Writable, .target = home});
    } else {
      mounts.add(Mount{.kind = Mount::Kind::Overlay,
                       .target = home,
                       .source = home,
                       .upper = home_layer::written(view.layer),
                       .work = scratch});
    }
  }
  for (const fs::path& place : writable_folders(view, frame.account, whose)) {
    if (!inside_any(place, hidden)) mounts.add(Mount{.kind = Mount::Kind::Writable, .target = place});
  }
  for (const fs::path& folder : hidden) {
    mounts.add(Mount{.kind = Mount::Kind::Memory, .target = folder});
    // Last, once every place inside has its mount point: a write into a
    // stand-in fails rather than vanishing with it. Only the stand-in itself
    // turns read-only; the places bound back inside keep their own mounts.
    mounts.remount_read_only(folder);
  }
  // What the view works on inside Tarn's folders shows through, as given.
  const auto bind_back = [&](const std::vector<fs::path>& places, Mount::Kind kind) {
    for (const fs::path& place : places) {
      auto canonical = resolved(place);
      if (canonical && inside_any(*canonical, hidden)) mounts.add(Mount{.kind = kind, .target = *canonical});
    }
  };
  bind_back(view.writable, Mount::Kind::Writable);
  bind_back(view.shown, Mount::Kind::ReadOnly);
  plan.folder = view.folder;
  if (view.fresh_folder) {
    plan.folder = fs::weakly_canonical(view.folder, ec);
    if (ec || !inside_any(plan.folder, hidden) || std::ranges::find(hidden, plan.folder) != hidden.end()) {
      return std::unexpected(refusal(ViewRefusal::Kind::NoOwnFolder,
                                     fmt::format("{} is not a place for a command's own folder.", view.folder.string()),
                                     view.folder.string()));
    }
    // A mount of its own, so it stays writable in its read-only stand-in.
    mounts.add(Mount{.kind = Mount::Kind::Memory, .target = plan.folder, .size = kHiddenFolderBytes});
  } else if (auto canonical = resolved(view.folder)) {
    plan.folder = std::move(*canonical);
  }
  for (const fs::path& cookie : frame.cookies) {
    // One in the view's own temporary folders is not there to read.
    const ViewMounts::Region region = mounts.region(cookie);
    if (fs::is_regular_file(cookie, ec) && region != ViewMounts::Region::Memory) {
      mounts.add(Mount{.kind = Mount::Kind::Null, .target = cookie});
    }
  }
  // What the view only reads stays read-only wherever the view could write
  // it, and shows in the view's own temporary folders: its program and
  // prompt, and Tarn's own program files, which nothing in a view changes.
  std::vector<fs::path> shown = view.shown;
  for (fs::path& file : program_files(setup)) shown.push_back(std::move(file));
  for (const fs::path& place : shown) {
    auto canonical = resolved(place);
    if (!canonical || inside_any(*canonical, hidden)) continue;
    const ViewMounts::Region region = mounts.region(*canonical);
    if (region == ViewMounts::Region::ReadOnly || region == ViewMounts::Region::None) continue;
    mounts.add(Mount{.kind = Mount::Kind::ReadOnly, .target = *canonical});
    mounts.anchor(*canonical);
  }
  // What runs later unseen in the projects stays as it is, missing places
  // too. Tarn's own folders the view writes are no projects.
  std::vector<fs::path> worked_on;
  std::vector<fs::path> own;
  for (const fs::path& place : view.writable) {
    const auto canonical = resolved(place);
    (canonical && inside_any(*canonical, hidden) ? own : worked_on).push_back(place);
  }
  const PlaceContext context{.standing = stand_ins::standing(setup.stand_in_records)};
  protect_places(mounts, protected_places(worked_on, frame.account, own), whose, context, plan.wanted);
  return plan;
}

// `view` as its engine's commands see it: without what only the engine sees.
HostView commands_of(const HostView& view) {
  HostView commands = view;
  const fs::path engine_only = view.commands_home.parent_path();
  const auto engines = [&](const fs::path& place) { return inside(resolved(place).value_or(place), engine_only); };
  std::erase_if(commands.shown, engines);
  std::erase_if(commands.writable, engines);
  commands.nestable = false;
  return commands;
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
    case Kind::NoStandIns:
      return "o Tarn não tem onde registrar o que põe no lugar do que falta proteger; nenhum comando foi iniciado.";
    case Kind::NoLayer:
      return "o Tarn não consegue pôr a camada própria do bot sobre a sua pasta pessoal neste computador, então o "
             "que os comandos escrevessem chegaria aos seus arquivos; nenhum comando foi iniciado (" +
             text + ")";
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
  const ViewFor whose = view.nestable ? ViewFor::Engine : ViewFor::Commands;
  Frame frame{.account = AccountPlaces::from_environment()};
  frame.cookies = cookie_places(frame.account);
  // Every path canonical: a mount point is never a link, and a link into a
  // hidden folder then leads into its empty stand-in.
  auto hidden_or = hidden_folders(view, frame.cookies);
  if (!hidden_or) return std::unexpected(std::move(hidden_or.error()));
  frame.hidden = std::move(*hidden_or);
  if (auto canonical = frame.account.home.empty() ? std::nullopt : resolved(frame.account.home);
      canonical && fs::is_directory(*canonical) && *canonical != canonical->root_path() &&
      !inside_any(*canonical, frame.hidden)) {
    frame.home = std::move(*canonical);
  }

  // The commands see the home through the bot's own layer; where it cannot
  // be laid over the home, nothing runs, never on the person's files.
  fs::path scratch;
  if (!frame.home.empty()) {
    if (view.layer.empty() || (whose == ViewFor::Engine && view.commands_home.empty())) {
      return std::unexpected(refusal(ViewRefusal::Kind::NoLayer,
                                     "Tarn has no layer of the bot's own to lay over your home folder; no command "
                                     "was started."));
    }
    const auto mountinfo = tarn_core::read_regular_file(setup.mountinfo);
    if (!mountinfo) {
      return std::unexpected(refusal(ViewRefusal::Kind::NoLayer, "Tarn cannot read the mounts of this computer."));
    }
    if (auto ready = home_layer::prepare(view.layer, frame.home, *mountinfo); !ready) {
      return std::unexpected(refusal(ViewRefusal::Kind::NoLayer, std::move(ready.error())));
    }
    scratch = home_layer::new_scratch(view.layer);
    // Its mount point, in a folder the engine's view shows read-only.
    if (whose == ViewFor::Engine) fs::create_directories(view.commands_home, ec);
  }
  auto main = plan_view(view, whose, frame, setup, scratch);
  if (!main) return std::unexpected(std::move(main.error()));
  std::vector<stand_ins::Wanted> wanted = std::move(main->wanted);
  std::vector<std::string> mount_args = main->mounts.args();
  // An engine's view lays out its commands' home once, for every command's
  // nested view to bind over the home.
  if (whose == ViewFor::Engine && !frame.home.empty()) {
    auto commands = plan_view(commands_of(view), ViewFor::Commands, frame, setup, scratch);
    if (!commands) return std::unexpected(std::move(commands.error()));
    const fs::path laid = fs::weakly_canonical(view.commands_home, ec);
    const auto relocate = [&](const fs::path& target) { return laid / target.lexically_relative(frame.home); };
    for (std::string& word : commands->mounts.within(frame.home).args(relocate)) mount_args.push_back(std::move(word));
    for (stand_ins::Wanted& want : commands->wanted) {
      if (std::ranges::none_of(wanted, [&](const stand_ins::Wanted& held) { return held.path == want.path; })) {
        wanted.push_back(std::move(want));
      }
    }
  }
  if (!wanted.empty() && setup.stand_in_records.empty()) {
    return std::unexpected(refusal(ViewRefusal::Kind::NoStandIns,
                                   "Tarn has nowhere to record what stands in for the missing places it keeps "
                                   "read-only; no command was started."));
  }

  // Sealed before the sandbox starts, so nothing in the view runs unsealed.
  // The view ends with the process that started it: its processes die with
  // their namespace, so none outlives a killed Tarn or terminal.
  std::vector<std::string> args{setup.sealer.string(), std::string(kSealedMode)};
  if (!scratch.empty()) args.insert(args.end(), {std::string(kScratchFlag), scratch.string()});
  for (std::string& word : stand_ins::lease_args(setup.stand_in_records, wanted)) args.push_back(std::move(word));
  args.insert(args.end(), {setup.sandbox.string(), "--unshare-user"});
  if (view.nestable && ::geteuid() == 0) {
    args.insert(args.end(), {"--uid", std::string(kNestableId), "--gid", std::string(kNestableId)});
  }
  args.insert(args.end(), {"--unshare-pid", "--die-with-parent", "--cap-drop", "ALL"});
  if (view.own_session) args.emplace_back("--new-session");
  for (const char* name : kSessionAddresses) args.insert(args.end(), {"--unsetenv", name});
  if (whose == ViewFor::Commands) {
    for (std::string_view name : kModelCredentials) args.insert(args.end(), {"--unsetenv", std::string(name)});
  }
  for (std::string& word : mount_args) args.push_back(std::move(word));
  args.insert(args.end(), {"--chdir", main->folder.string(), "--"});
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
  if (ran->wait_status == 0) return {};
  // What the sandbox or the sealed mode said names the cause.
  const std::string said(tarn_core::text::trim(ran->stderr_bytes.substr(0, ran->stderr_bytes.find('\n'))));
  return std::unexpected(refusal(ViewRefusal::Kind::NamespacesRefused,
                                 said.empty() ? std::string(kRefused) : fmt::format("{} ({})", kRefused, said)));
}

}  // namespace tarn::bots::isolation
