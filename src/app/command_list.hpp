#pragma once
// The program's one command list, in catalogue order: the source of the
// dispatcher's name table, the command catalogue and the UI's typed bindings.

#include <span>

#include "ipc/command_entry.hpp"

namespace tarn {

/// Every command entry, in catalogue order.
std::span<const ipc::CommandEntry* const> command_list();

}  // namespace tarn
