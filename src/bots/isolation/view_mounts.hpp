#pragma once
// The mounts of a view, planned before Bubblewrap makes them, so the plan
// can be asked what a path will be in the view: read-only, the person's disk
// written through, memory of the view's own that goes with it, or a layer
// over the person's files that keeps what is written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::bots::isolation {

struct Mount {
  enum class Kind {
    ReadOnly,  // --ro-bind
    Writable,  // --bind
    Devices,   // --dev-bind
    Memory,    // --tmpfs, with `perms` and `size` when set
    Link,      // --symlink `text`
    Null,      // /dev/null read-only in its place
    Proc,      // --proc
    Folder,    // --dir
    Overlay,   // --overlay-src `source` --overlay `upper` `work`
  };
  Kind kind = Kind::ReadOnly;
  std::filesystem::path target;
  std::filesystem::path source;  // the binds' and the overlay's source; empty: the target itself
  std::filesystem::path upper;   // an overlay's layer: what is written lands there
  std::filesystem::path work;    // an overlay's scratch folder, beside its layer
  std::string text;              // a link's text
  std::string perms;             // a memory mount's mode, in octal
  std::optional<std::uint64_t> size;
};

class ViewMounts {
 public:
  /// What a path is in the view.
  enum class Region {
    None,      // nothing of the host is mounted there
    ReadOnly,  // nothing there can be written
    Disk,      // writes reach the person's files
    Memory,    // writes stay in the view and go with it
    Layer,     // reads see the person's files, writes stay in a layer kept apart
  };

  /// Adds `mount`; one at a target already planned replaces it there.
  void add(Mount mount);
  /// Makes the mount at `target` read-only once everything inside it is made.
  void remount_read_only(const std::filesystem::path& target);

  /// What the deepest mount at or above `path` makes it.
  Region region(const std::filesystem::path& path) const;
  /// Whether a mount is planned at `path` itself.
  bool mounted_at(const std::filesystem::path& path) const;

  /// Makes each folder above `place` that a command could move on the
  /// person's disk, carrying the place away and leaving its name free, a
  /// mount point of its own, which cannot be moved or removed.
  void anchor(const std::filesystem::path& place);

  /// The mounts at or inside `folder`, and its remounts, as a plan of their own.
  ViewMounts within(const std::filesystem::path& folder) const;

  /// Bubblewrap's arguments: a mount after those above it, else in the order
  /// planned, the remounts last; `relocate` maps a target into the view.
  std::vector<std::string> args(
      const std::function<std::filesystem::path(const std::filesystem::path&)>& relocate = {}) const;

 private:
  std::vector<Mount> mounts_;
  std::vector<std::filesystem::path> read_only_again_;
};

}  // namespace tarn::bots::isolation
