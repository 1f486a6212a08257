#pragma once
// Applies a configuration change the person approved on a bot's request card.

#include <expected>
#include <string>
#include <string_view>

#include "bots/model/configuration_change.hpp"

namespace tarn::bots {
class ConfigurationApplier {
 public:
  virtual ~ConfigurationApplier() = default;
  /// Checks an approved change again and applies it to bot `bot_id`; answers the sentence saying what was done
  /// ("Suas novas instruções foram salvas." etc.) or the refusal text. `request_id` is the approved request's.
  virtual std::expected<std::string, std::string> apply(std::string_view bot_id, std::string_view request_id,
                                                        const ConfigurationChange& change) = 0;
};
}  // namespace tarn::bots
