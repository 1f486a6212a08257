#pragma once
// The questions of a worktree's Team, each with what it shows on the map now:
// a waiting question whose target waits for the person shows that.

#include <expected>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "orchestration/worker_terminals.hpp"
#include "team/team_service.hpp"

namespace tarn::orchestration {

enum class QueryDisplay { Waiting, NeedsYou, Answered, EndedWithoutAnswer };

struct QueryView {
  team::TeamQuery query;
  QueryDisplay display = QueryDisplay::Waiting;
  friend bool operator==(const QueryView&, const QueryView&) = default;
};

namespace member_queries {

/// The worktree's questions, oldest first, or the Team's failure as text.
std::expected<std::vector<QueryView>, std::string> worktree_queries(team::TeamService& team,
                                                                    const WorkerTerminals& terminals,
                                                                    const std::string& worktree);

}  // namespace member_queries
}  // namespace tarn::orchestration

template <>
struct tarn_core::json::Mapping<tarn::orchestration::QueryDisplay> {
  using E = tarn::orchestration::QueryDisplay;
  static constexpr std::string_view name = "QueryDisplay";
  static constexpr std::string_view doc = "What a question shows on the team's map.";
  static constexpr auto names = enum_names<E>({
      {E::Waiting, "waiting"},
      {E::NeedsYou, "needsYou", "Waiting, and the target waits for a person in its terminal."},
      {E::Answered, "answered"},
      {E::EndedWithoutAnswer, "endedWithoutAnswer"},
  });
};
template <>
struct tarn_core::json::Mapping<tarn::orchestration::QueryView> {
  using T = tarn::orchestration::QueryView;
  static constexpr std::string_view name = "QueryView";
  static constexpr std::string_view doc = "A question with what it shows now.";
  static constexpr auto fields = std::tuple{field("query", &T::query), field("display", &T::display)};
};
