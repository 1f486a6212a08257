#pragma once
// Whether isolated local commands can run on this computer: /usr/bin/true
// run under Bubblewrap with no network, no home and a read-only system.

#include <optional>
#include <string>

namespace tarn::bots {

/// None when the isolated run succeeds within 3 seconds, else why it did not.
std::optional<std::string> isolation_probe();

}  // namespace tarn::bots
