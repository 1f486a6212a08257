#pragma once
// The typed events whose payload records exist, in the order start-up adds
// them: the source of the event half of the catalogue and of the UI's typed
// event bindings. A payload record names its event with `kEventName`.

#include <span>
#include <string_view>

#include "ipc/type_descriptor.hpp"

namespace tarn::ipc {

struct EventEntry {
  std::string_view name;  // kebab-case wire name
  DescribeType payload = nullptr;
};

/// The list entry of the event whose payload record is P.
template <typename P>
constexpr EventEntry event() {
  return EventEntry{P::kEventName, &describe<P>};
}

/// Every event entry, in start-up order.
std::span<const EventEntry> event_list();

}  // namespace tarn::ipc
