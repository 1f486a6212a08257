#pragma once
// How a view's mounts keep its protected places: each place in a part of the
// view that writes the person's disk is bound over itself read-only, or a
// stand-in is made for it while the view lasts; and every folder above it
// that a command could move away with it is pinned in place. A sign-in is
// hidden wherever the view shows it.

#include <filesystem>
#include <vector>

#include "bots/isolation/protected_places.hpp"
#include "bots/isolation/stand_ins.hpp"
#include "bots/isolation/view_mounts.hpp"

namespace tarn::bots::isolation {

/// Whose view: the engine's own keeps the agents' configuration writable and
/// their sign-in in sight, for the engine; a view of commands keeps neither.
enum class ViewFor { Engine, Commands };

/// What else protect_places needs to know of the view.
struct PlaceContext {
  /// Other views' stand-ins (stand_ins::standing), joined rather than made.
  std::vector<stand_ins::Held> standing;
};

/// Adds the mounts that keep `protection` to `mounts`, after every other
/// mount of the view is planned, and appends the stand-ins they need: those
/// to make, and other views' to join.
void protect_places(ViewMounts& mounts, const Protection& protection, ViewFor view, const PlaceContext& context,
                    std::vector<stand_ins::Wanted>& wanted);

}  // namespace tarn::bots::isolation
