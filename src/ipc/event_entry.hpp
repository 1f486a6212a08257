#pragma once
// One entry of the event list (app/event_list.cpp): a typed event's wire name
// and payload record. A payload record names its event with `kEventName`.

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

}  // namespace tarn::ipc
