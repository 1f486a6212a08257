#pragma once
// A mode whose keyword is reserved but whose program is not part of this build:
// it refuses plainly instead of falling through to the desktop.

#include <optional>

#include "app/entry.hpp"

namespace tarn {

/// `--bot-host …`: prints that the headless bot host is not in this build; 2.
int bot_host_unavailable(const Args& args);

}  // namespace tarn
