#pragma once
// A conversation's confidential marks (`confidential.json`): the message ids
// that are private and the privacy planned for each turn still to end.

#include "core/json_record.hpp"

#include <map>
#include <string>
#include <vector>

namespace tarn::bots {

struct TurnPlan {
  bool confidential = false;
};

struct Ledger {
  // A set: kept sorted bytewise and without repeats (normalise_ledger).
  std::vector<std::string> marked;
  std::map<std::string, TurnPlan> plans;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::TurnPlan> {
  using R = tarn::bots::TurnPlan;
  static constexpr std::string_view name = "TurnPlan";
  static constexpr auto fields = std::tuple{field("confidential", &R::confidential)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::Ledger> {
  using R = tarn::bots::Ledger;
  static constexpr std::string_view name = "Ledger";
  static constexpr bool defaulted = true;
  static constexpr auto fields = std::tuple{
      field("marked", &R::marked).defaulted(),
      field("plans", &R::plans).defaulted(),
  };
};
