/*
 * Turns the service's JSON into a choice, or into nothing at the first rule it breaks. The shape
 * is checked first, then each probability, then their sum, and last that the choice is the
 * likeliest. Later steps rely on earlier ones having passed.
 */
#include "bots/engines/jev/jev_answer.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/json_member.hpp"

namespace tarn::bots::jev {
namespace {

namespace json = tarn_core::json;

// 0.7 + 0.2 + 0.05 = 0.95 passes; 0.7 + 0.42 = 1.12 does not.
constexpr double kSumSlack = 0.1;
constexpr double kTieSlack = 1e-9;

bool is_choice(std::span<const std::string> choices, std::string_view key) {
  return std::find(choices.begin(), choices.end(), key) != choices.end();
}

}  // namespace

std::optional<JevChoice> read_answer(const json::Value& answer, std::span<const std::string> choices) {
  const json::Value* routing = json::member(json::member(answer, "answers"), "roomRouting");
  if (!routing || !routing->is_object()) return std::nullopt;
  // The type may be left out, but one that is given must be the string "choice".
  if (const auto* type = json::member(routing, "type")) {
    if (!type->as_string() || *type->as_string() != "choice") return std::nullopt;
  }
  const std::string* choice = json::string_member(*routing, "choice");
  if (!choice || !is_choice(choices, *choice)) return std::nullopt;
  const json::Value* listed = json::member(routing, "probabilities");
  const json::Object* probabilities = listed ? listed->as_object() : nullptr;
  if (!probabilities || probabilities->empty()) return std::nullopt;
  double sum = 0;
  for (const auto& [key, value] : *probabilities) {
    const auto p = value.as_double();
    if (!is_choice(choices, key) || !p || *p < 0 || *p > 1) return std::nullopt;
    sum += *p;
  }
  if (std::fabs(sum - 1) > kSumSlack) return std::nullopt;
  const json::Value* chosen = probabilities->find(*choice);
  if (!chosen) return std::nullopt;
  // Needs no check: the loop above returned unless each value was a number.
  const double probability = *chosen->as_double();
  for (const auto& [key, value] : *probabilities) {
    // A tie is accepted, so 0.5 against 0.5 still yields the named choice.
    if (key != *choice && *value.as_double() > probability + kTieSlack) return std::nullopt;
  }
  return JevChoice{.choice = *choice, .probability = probability};
}

}  // namespace tarn::bots::jev
