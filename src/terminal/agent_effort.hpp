#pragma once
// How hard an agent thinks: the effort option of its launch line, as the
// orchestration tools ask for it.

#include "core/json_record.hpp"

namespace tarn::terminal {

enum class AgentEffort { Low, Medium, High, Xhigh, Max };

}  // namespace tarn::terminal

template <>
struct tarn_core::json::Mapping<tarn::terminal::AgentEffort> {
  using E = tarn::terminal::AgentEffort;
  static constexpr std::string_view name = "AgentEffort";
  static constexpr auto names = enum_names<E>(
      {{E::Low, "low"}, {E::Medium, "medium"}, {E::High, "high"}, {E::Xhigh, "xhigh"}, {E::Max, "max"}});
};
