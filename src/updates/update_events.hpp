/*
 * Couples the update status with the event name it is published under and the JSON shape the
 * screen receives.
 */
#pragma once
// The event that tells the screen the update status changed.

#include <string_view>

#include "core/json_record.hpp"
#include "updates/update_state.hpp"

namespace tarn::updates {

inline constexpr std::string_view kUpdateStatusChangedEvent = "update-status-changed";

// Carries the whole status, not a difference, so a listener that missed an earlier event is
// current again after the next one.
struct UpdateStatusChanged {
  static constexpr std::string_view kEventName = kUpdateStatusChangedEvent;
  UpdateStatus status;
  friend bool operator==(const UpdateStatusChanged&, const UpdateStatusChanged&) = default;
};

}  // namespace tarn::updates

// The specialization has to stand outside tarn::updates because it belongs to the tarn_core::json
// template.
template <>
struct tarn_core::json::Mapping<tarn::updates::UpdateStatusChanged> {
  using T = tarn::updates::UpdateStatusChanged;
  static constexpr std::string_view name = "UpdateStatusChanged";
  static constexpr std::string_view doc = "The update status changed: a check started or ended, or a download moved.";
  static constexpr auto fields = std::tuple{field("status", &T::status)};
};
