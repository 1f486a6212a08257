#pragma once
// What a command a bot runs on this computer sees: the whole machine,
// read-only, but Tarn's own folders, which its mount namespace (under
// Bubblewrap) shows empty and read-only except for the few places bound
// back. The person's home it sees through the bot's own layer
// (home_layer.hpp): whatever it writes outside the projects it works on
// stays there, never reaching the person's files; the projects are real,
// what runs later in them unseen read-only (protected_places.hpp), and
// Tarn's own program files are read-only wherever they lie. Its processes
// live in a user and process namespace of their own, so no other process's
// open files or folders lead back either. Out of sight, not merely unnamed: a
// link, a copy or an archive of a hidden folder finds nothing. Nor is there
// a road out: the view runs sealed (socket_seal.hpp), so no process in it
// reaches the display, the session bus or the service manager, whose
// addresses and folders it does not see either, nor the cookies and keyrings
// that open them over the network, which stays. /tmp and /var/tmp are its
// own.
//
// An engine's view is not its commands': the engine writes the person's
// home as the person's own Claude Code would, and never reads what its
// commands wrote, which its commands' views (nested_view.hpp) find in the
// home the engine's view lays out for them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "bots/isolation/isolated_run.hpp"

namespace tarn::bots::isolation {

struct HostView {
  /// Tarn's private folders (its home folder, its data folder).
  std::vector<std::filesystem::path> hidden;
  /// Places inside them the command still sees, read-only and writable.
  std::vector<std::filesystem::path> shown;
  std::vector<std::filesystem::path> writable;
  /// The bot's own layer of the home (home_layer::layer_of), which a view
  /// of its commands lays over the home; a view that shows the home needs it.
  std::filesystem::path layer;
  /// Where an engine's view (`nestable`) lays out its commands' home, in a
  /// folder of the run that only the engine sees (engine_shell.hpp's
  /// commands_home): what lies in that folder is left out of the commands'.
  std::filesystem::path commands_home;
  /// Where the command starts.
  std::filesystem::path folder;
  /// `folder` is an empty folder made for the command in memory, inside a
  /// hidden folder; it goes when the command ends.
  bool fresh_folder = false;
  /// A session of its own, so nothing it runs can type into Tarn's terminal;
  /// a command in a terminal of its own keeps that terminal.
  bool own_session = true;
  /// Its programs start views of their own inside it (an engine's commands):
  /// when the person is root, it runs as an unprivileged user, as only such
  /// a user may map itself into a nested view.
  bool nestable = false;
};

/// Why a host view cannot be made: in English, as Tarn's log and the
/// engine's gate say it, and in the words a bot's own tools answer in.
struct ViewRefusal {
  enum class Kind {
    NoSandbox,
    NoSealer,
    HiddenRoot,
    NoOwnFolder,
    NamespacesRefused,
    NoStandIns,
    NoLayer,
    ProbeFailed
  };
  Kind kind = Kind::ProbeFailed;
  std::string text;    // English
  std::string folder;  // the folder of HiddenRoot and NoOwnFolder

  /// The reason in Portuguese.
  std::string bot_text() const;
};

/// The room a fresh folder's memory may take.
inline constexpr std::uint64_t kHiddenFolderBytes = 512ull << 20;


/// The command line, ending with "--", that runs a command with `view`:
/// Tarn's sealed mode, the sandbox and its arguments. The "isn't installed"
/// refusal when the sandbox program is missing, or why the view cannot be
/// made (Tarn's own program unknown, a fresh folder outside the hidden ones,
/// the bot's layer missing or not to be laid over the home here).
std::expected<std::vector<std::string>, ViewRefusal> host_view_args(const HostView& view,
                                                                     const IsolationSetup& setup = {});

/// Success when a sandbox with `view` starts here, else why not.
std::expected<void, ViewRefusal> probe_host_view(const HostView& view, const IsolationSetup& setup = {});

}  // namespace tarn::bots::isolation
