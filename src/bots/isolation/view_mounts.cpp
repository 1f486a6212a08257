/*
 * Keeps a plan of mounts and a list of targets to be made read-only afterwards, answers questions
 * about a path from that plan, and turns it into Bubblewrap arguments. Questions go by the deepest
 * mount covering the path, while the arguments go from shallow to deep, so that the real view
 * agrees with the answers. Mounts are added first; anchoring then asks the plan what it holds so
 * far and adds to it, so its result depends on what was planned before the call.
 */
#include "bots/isolation/view_mounts.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <utility>

#include "bots/isolation/protected_places.hpp"

namespace tarn::bots::isolation {
namespace fs = std::filesystem;
namespace {

// Counts path elements with the root as one: "/home/a" has "/", "home" and "a", so 3.
std::size_t depth(const fs::path& path) { return static_cast<std::size_t>(std::distance(path.begin(), path.end())); }

// Mounts that make a path of their own; a link or a made folder lies in another's.
bool makes_region(Mount::Kind kind) { return kind != Mount::Kind::Link && kind != Mount::Kind::Folder; }

}  // namespace

// Targets stay unique. A replacement keeps the old one's position, which decides the order among
// mounts of equal depth; a read-only remount already asked for at that target stays in force.
void ViewMounts::add(Mount mount) {
  for (Mount& planned : mounts_) {
    if (planned.target == mount.target) {
      planned = std::move(mount);
      return;
    }
  }
  mounts_.push_back(std::move(mount));
}

void ViewMounts::remount_read_only(const fs::path& target) {
  if (std::ranges::find(read_only_again_, target) == read_only_again_.end()) read_only_again_.push_back(target);
}

bool ViewMounts::mounted_at(const fs::path& path) const {
  return std::ranges::any_of(mounts_, [&](const Mount& m) { return makes_region(m.kind) && m.target == path; });
}

// With Writable at /home/a and ReadOnly at /home/a/keys, the path /home/a/keys/x is covered by
// both; depth 4 beats 3, so it is ReadOnly. A remount counts only when it names that deepest
// mount's own target: one at /home/a leaves a separate mount at /home/a/b as it was.
ViewMounts::Region ViewMounts::region(const fs::path& path) const {
  const Mount* deepest = nullptr;
  for (const Mount& m : mounts_) {
    if (!makes_region(m.kind) || !inside(path, m.target)) continue;
    if (deepest == nullptr || depth(m.target) >= depth(deepest->target)) deepest = &m;
  }
  if (deepest == nullptr) return Region::None;
  switch (deepest->kind) {
    case Mount::Kind::Writable:
    case Mount::Kind::Devices:
      break;
    case Mount::Kind::Memory:
      return std::ranges::find(read_only_again_, deepest->target) == read_only_again_.end() ? Region::Memory
                                                                                            : Region::ReadOnly;
    case Mount::Kind::Overlay:
      return std::ranges::find(read_only_again_, deepest->target) == read_only_again_.end() ? Region::Layer
                                                                                            : Region::ReadOnly;
    // ReadOnly, Null and Proc end here; links and made folders were skipped in the loop.
    default:
      return Region::ReadOnly;
  }
  return std::ranges::find(read_only_again_, deepest->target) == read_only_again_.end() ? Region::Disk
                                                                                        : Region::ReadOnly;
}

// For /home/a/p/x under a single Writable mount at /home/a, this adds /home/a/p, passes over
// /home/a and stops at /home, where the region is None.
void ViewMounts::anchor(const fs::path& place) {
  // A mount point cannot be moved, but the folder it is in can, taking it
  // along: each folder up to the first the command cannot change on disk
  // counts.
  for (fs::path folder = place.parent_path(); folder != folder.root_path() && !folder.empty();
       folder = folder.parent_path()) {
    // A folder that is already a mount point needs nothing, but its parents may still be movable,
    // so the climb goes on.
    if (mounted_at(folder)) continue;
    if (region(folder) != Region::Disk) return;
    // With no source given, the folder is bound onto itself and its region stays Disk.
    add(Mount{.kind = Mount::Kind::Writable, .target = folder});
  }
}

ViewMounts ViewMounts::within(const fs::path& folder) const {
  ViewMounts part;
  for (const Mount& m : mounts_) {
    if (inside(m.target, folder)) part.mounts_.push_back(m);
  }
  for (const fs::path& target : read_only_again_) {
    if (inside(target, folder)) part.read_only_again_.push_back(target);
  }
  return part;
}

std::vector<std::string> ViewMounts::args(const std::function<fs::path(const fs::path&)>& relocate) const {
  std::vector<const Mount*> order;
  for (const Mount& m : mounts_) order.push_back(&m);
  // A parent mounted after its child would cover it, so shallow targets come first.
  std::ranges::stable_sort(order, [](const Mount* a, const Mount* b) { return depth(a->target) < depth(b->target); });
  const auto place = [&](const fs::path& target) { return (relocate ? relocate(target) : target).string(); };
  std::vector<std::string> args;
  for (const Mount* m : order) {
    const std::string target = place(m->target);
    // Only the target is relocated; an empty source falls back to the planned target, a path on
    // the host.
    const std::string source = (m->source.empty() ? m->target : m->source).string();
    switch (m->kind) {
      case Mount::Kind::ReadOnly:
        args.insert(args.end(), {"--ro-bind", source, target});
        break;
      case Mount::Kind::Writable:
        args.insert(args.end(), {"--bind", source, target});
        break;
      case Mount::Kind::Devices:
        args.insert(args.end(), {"--dev-bind", source, target});
        break;
      case Mount::Kind::Memory:
        // Bubblewrap applies --perms and --size to the operation that follows, so both must stand
        // before --tmpfs.
        if (!m->perms.empty()) args.insert(args.end(), {"--perms", m->perms});
        if (m->size) args.insert(args.end(), {"--size", std::to_string(*m->size)});
        args.insert(args.end(), {"--tmpfs", target});
        break;
      case Mount::Kind::Link:
        args.insert(args.end(), {"--symlink", m->text, target});
        break;
      case Mount::Kind::Null:
        args.insert(args.end(), {"--ro-bind", "/dev/null", target});
        break;
      case Mount::Kind::Proc:
        args.insert(args.end(), {"--proc", target});
        break;
      case Mount::Kind::Folder:
        args.insert(args.end(), {"--dir", target});
        break;
      case Mount::Kind::Overlay:
        args.insert(args.end(), {"--overlay-src", source, "--overlay", m->upper.string(), m->work.string(), target});
        break;
    }
  }
  // Mount points inside a target may still have to be created, which fails once it is read-only.
  for (const fs::path& target : read_only_again_) args.insert(args.end(), {"--remount-ro", place(target)});
  return args;
}

}  // namespace tarn::bots::isolation
