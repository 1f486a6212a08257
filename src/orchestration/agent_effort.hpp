#pragma once
// How hard a worker's agent thinks, as the orchestration tools ask for it.

#include "core/json_record.hpp"

namespace tarn::orchestration {

enum class AgentEffort { Low, Medium, High, Xhigh, Max };

}  // namespace tarn::orchestration

template <>
struct tarn_core::json::Mapping<tarn::orchestration::AgentEffort> {
  using E = tarn::orchestration::AgentEffort;
  static constexpr std::string_view name = "AgentEffort";
  static constexpr auto names = enum_names<E>(
      {{E::Low, "low"}, {E::Medium, "medium"}, {E::High, "high"}, {E::Xhigh, "xhigh"}, {E::Max, "max"}});
};
