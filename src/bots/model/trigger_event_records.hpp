#pragma once
// The facts of one delivery that started a trigger run, stored with each job
// and handed to the trigger turn.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bots/model/trigger_records.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {

struct TriggerEvent {
  std::int64_t id = 0;
  std::uint32_t at = 0;
  TriggerEventKind event = TriggerEventKind::PullOpened;
  std::optional<std::uint64_t> repositoryId;
  std::optional<std::string> repository;
  std::optional<std::string> branch;
  std::optional<std::uint64_t> pullRequest;
  std::optional<std::string> headSha;
  bool draft = false;
  bool fork = false;
  std::vector<std::string> labels;
  std::optional<std::uint64_t> runId;
  // Keyed by the context path that picked each value; written in key order.
  std::optional<std::map<std::string, tarn_core::json::Value>> webhookContext;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::TriggerEvent> {
  using T = tarn::bots::TriggerEvent;
  static constexpr std::string_view name = "TriggerEvent";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("at", &T::at),
      field("event", &T::event),
      field("repositoryId", &T::repositoryId),
      field("repository", &T::repository),
      field("branch", &T::branch),
      field("pullRequest", &T::pullRequest),
      field("headSha", &T::headSha),
      field("draft", &T::draft),
      field("fork", &T::fork),
      field("labels", &T::labels),
      field("runId", &T::runId),
      field("webhookContext", &T::webhookContext).defaulted().omit_empty(),
  };
};
