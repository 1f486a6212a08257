/*
 * Names a window by its length, makes reported percentages whole and writes the records as JSON.
 */
#include "usage/plan_usage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn::usage {

WindowKind kind_for_minutes(std::uint32_t minutes) {
  // The limits leave room around each usual length: 300 minutes is Session, 10080 Weekly and 43200
  // Monthly.
  if (minutes <= 360) return WindowKind::Session;
  if (minutes < 11521) return WindowKind::Weekly;
  if (minutes <= 64800) return WindowKind::Monthly;
  return WindowKind::Other;
}

std::uint32_t whole_percent(double reported) {
  // NaN must leave here, as converting it to an integer is undefined.
  if (!std::isfinite(reported) || reported <= 0) return 0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  const double rounded = std::round(std::min(reported, kMax));  // std::round goes half away from zero
  return static_cast<std::uint32_t>(std::clamp(rounded, 0.0, kMax));
}

std::string plan_usage_list_json(const std::vector<PlanUsage>& list) { return tarn_core::json::to_json(list); }

}  // namespace tarn::usage
