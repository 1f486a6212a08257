#pragma once
// Reading Jev's routing answer: a choice among the question's choices, with
// probabilities that must hold together. Anything off makes it unusable.

#include <optional>
#include <span>
#include <string>

#include "core/json.hpp"

namespace tarn::bots::jev {

struct JevChoice {
  std::string choice;
  double probability = 0;
};

/// The choice of `answer` (the whole JSON answer) and its probability; none
/// when the answer is unusable.
std::optional<JevChoice> read_answer(const tarn_core::json::Value& answer, std::span<const std::string> choices);

}  // namespace tarn::bots::jev
