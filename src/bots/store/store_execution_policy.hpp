#pragma once
// The Team's view of the bots' execution policy, read from the policy files
// beside the bots root each time it is asked.

#include <filesystem>

#include "team/host_access.hpp"

namespace tarn::bots {

class StoreExecutionPolicy final : public team::ExecutionPolicy {
 public:
  explicit StoreExecutionPolicy(std::filesystem::path bots_root) : bots_root_(std::move(bots_root)) {}

  /// The bot's mode from bot-execution-policy.json; Legacy without an entry.
  std::expected<Mode, std::string> execution_mode_of(const std::string& bot_id) const override;
  /// What host access the worker start has; with `use_up` a matching one-task grant is removed.
  std::expected<Access, std::string> task_host_access(const std::string& bot_id, const AccessRecord& record,
                                                      const std::optional<std::string>& work_item_id,
                                                      bool use_up) override;

 private:
  std::filesystem::path bots_root_;
};

}  // namespace tarn::bots
