#pragma once
// The typed events whose payload records exist, in the order start-up adds
// them: the source of the event half of the catalogue and of the UI's typed
// event bindings.

#include <span>

#include "ipc/event_entry.hpp"

namespace tarn {

/// Every event entry, in start-up order.
std::span<const ipc::EventEntry> event_list();

}  // namespace tarn
