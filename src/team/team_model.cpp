/*
 * Turns the Team's enumerations into their stored text and back. Message kinds and query states
 * are looked up in the JSON mappings of the header, while task and dispatch states have their
 * texts written out here. Parsing compares exactly and gives none for unknown text, so the caller
 * decides what an unreadable row means.
 */
#include "team/team_model.hpp"

#include <array>
#include <utility>

namespace tarn::team {
namespace {

// The stored text of an enumeration is its JSON name.
template <typename E>
std::string_view stored_text(E value) {
  for (const auto& entry : tarn_core::json::Mapping<E>::names) {
    if (entry.value == value) return entry.name;
  }
  // A value without an entry in the mapping gives empty text.
  return {};
}

template <typename E>
std::optional<E> from_stored(std::string_view text) {
  for (const auto& entry : tarn_core::json::Mapping<E>::names) {
    if (entry.name == text) return entry.value;
  }
  return std::nullopt;
}

// These repeat the names of the JSON mapping, so a rename has to be made in both.
constexpr std::array<std::pair<TaskState, std::string_view>, 5> kTaskStates = {{
    {TaskState::Pending, "pending"},
    {TaskState::Running, "running"},
    {TaskState::Done, "done"},
    {TaskState::Failed, "failed"},
    {TaskState::Cancelled, "cancelled"},
}};

}  // namespace

std::string_view task_state_text(TaskState state) {
  for (const auto& [value, text] : kTaskStates) {
    if (value == state) return text;
  }
  // Reached only for a value missing from the table.
  return "pending";
}

std::optional<TaskState> parse_task_state(std::string_view text) {
  for (const auto& [value, name] : kTaskStates) {
    if (name == text) return value;
  }
  return std::nullopt;
}

std::string_view dispatch_state_text(DispatchState state) {
  return state == DispatchState::Running ? "running" : "stopped";
}

std::optional<DispatchState> parse_dispatch_state(std::string_view text) {
  if (text == "running") return DispatchState::Running;
  if (text == "stopped") return DispatchState::Stopped;
  return std::nullopt;
}

std::string_view message_kind_text(TeamMessageKind kind) { return stored_text(kind); }
std::optional<TeamMessageKind> parse_message_kind(std::string_view text) { return from_stored<TeamMessageKind>(text); }

bool is_report_kind(TeamMessageKind kind) {
  // Defined by exclusion: a new kind counts as a report unless it is named here.
  return kind != TeamMessageKind::Question && kind != TeamMessageKind::Answer;
}

std::string_view query_state_text(QueryState state) { return stored_text(state); }
std::optional<QueryState> parse_query_state(std::string_view text) { return from_stored<QueryState>(text); }

}  // namespace tarn::team
