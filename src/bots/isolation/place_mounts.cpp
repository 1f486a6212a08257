#include "bots/isolation/place_mounts.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tarn::bots::isolation {
namespace fs = std::filesystem;
namespace {

using Region = ViewMounts::Region;

class Keeper {
 public:
  Keeper(ViewMounts& mounts, ViewFor view, const PlaceContext& context, std::vector<stand_ins::Wanted>& wanted)
      : mounts_(mounts), view_(view), context_(context), wanted_(wanted) {}

  void keep(const ProtectedPlace& place) {
    const Region region = mounts_.region(place.path);
    if (place.role == PlaceRole::SignIn || place.role == PlaceRole::EngineSignIn) {
      // Out of sight wherever the view shows it, read-only, through a layer
      // or not; the engine keeps its own.
      const bool hidden_here = place.role == PlaceRole::SignIn || view_ == ViewFor::Commands;
      if (hidden_here && region != Region::Memory && region != Region::None && present(place.path)) {
        mounts_.add(Mount{.kind = Mount::Kind::Null, .target = place.path});
        mounts_.anchor(place.path);
      }
      return;
    }
    // Read-only already, the view's own memory or layer, or out of its sight.
    if (region != Region::Disk) return;
    // The engine keeps writing its own configuration where it writes the
    // person's files; a command never does.
    if (place.role == PlaceRole::EngineConfig && view_ == ViewFor::Engine) return;
    keep_as(place, Mount::Kind::ReadOnly);
  }

 private:
  // Another view's stand-in at the place or above it: joined, so it stays
  // while this view needs it too, and nothing is made inside it.
  const stand_ins::Held* standing_above(const fs::path& place) const {
    for (const stand_ins::Held& held : context_.standing) {
      if (inside(place, held.path)) return &held;
    }
    return nullptr;
  }

  void keep_as(const ProtectedPlace& place, Mount::Kind kind) {
    if (const stand_ins::Held* held = standing_above(place.path)) {
      const fs::path path = held->path;
      wanted_.push_back({path, held->kind});
      mounts_.add(Mount{.kind = kind, .target = path});
      mounts_.anchor(path);
      return;
    }
    if (present(place.path)) {
      mounts_.add(Mount{.kind = kind, .target = place.path});
      mounts_.anchor(place.path);
      return;
    }
    // Only the account's own files have nothing to stand in for them, and
    // the account is the bot's own layer in a view of its commands.
    if (!place.stand_in) return;
    const fs::path missing = first_missing(place.path);
    wanted_.push_back({missing, missing == place.path ? *place.stand_in : stand_ins::Kind::Folder});
    mounts_.add(Mount{.kind = kind, .target = missing});
    mounts_.anchor(missing);
  }

  ViewMounts& mounts_;
  ViewFor view_;
  const PlaceContext& context_;
  std::vector<stand_ins::Wanted>& wanted_;
};

}  // namespace

void protect_places(ViewMounts& mounts, const Protection& protection, ViewFor view, const PlaceContext& context,
                    std::vector<stand_ins::Wanted>& wanted) {
  // A linked worktree's and a submodule's own folder keeps taking commits,
  // where the view wrote to it before.
  for (const fs::path& folder : protection.reopened) {
    if (mounts.region(folder) == Region::Disk && present(folder)) {
      mounts.add(Mount{.kind = Mount::Kind::Writable, .target = folder});
      mounts.anchor(folder);
    }
  }
  Keeper keeper(mounts, view, context, wanted);
  for (const ProtectedPlace& place : protection.places) keeper.keep(place);
}

}  // namespace tarn::bots::isolation
