#pragma once
// How a view's mounts keep its protected places: each place in a part of the
// view that writes the person's disk is bound over itself read-only, or a
// stand-in is made for it while the view lasts, or the folder it would
// appear in is shown read-only; and every folder above it that a command
// could move away with it is pinned in place.

#include <vector>

#include "bots/isolation/protected_places.hpp"
#include "bots/isolation/stand_ins.hpp"
#include "bots/isolation/view_mounts.hpp"

namespace tarn::bots::isolation {

/// Whose view: the engine's own keeps the agents' configuration writable and
/// their sign-in in sight, for the engine; a view of commands keeps neither.
enum class ViewFor { Engine, Commands };

/// Adds the mounts that keep `protection` to `mounts`, after every other
/// mount of the view is planned, and appends the stand-ins they need:
/// those to make, and those of `standing` (other views' stand-ins) to join.
void protect_places(ViewMounts& mounts, const Protection& protection, ViewFor view,
                    const std::vector<stand_ins::Held>& standing, std::vector<stand_ins::Wanted>& wanted);

}  // namespace tarn::bots::isolation
