#pragma once
// What the headless host lets run: only report-only webhook rules of enrolled
// bots that need nothing beyond a plain Claude Code turn.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "bots/headless/host_enrollment.hpp"
#include "bots/headless/host_error.hpp"
#include "bots/model/trigger_records.hpp"
#include "bots/webhooks/webhook_state.hpp"

namespace tarn::bots::trigger_headless {

/// The bot's folder when its id is valid, the folder is owned by `uid`, its
/// bot.json reads, its provider is "claude" and it has no projects, commands
/// or MCP servers the host cannot run.
HostResult<std::filesystem::path> check_headless_bot(const std::filesystem::path& bots, uid_t uid,
                                                     std::string_view bot);

/// No publishing, no check profile, no cited skill (and no bad reference),
/// and exactly the event `webhook.received`.
bool is_report_only_rule(const TriggerConfig& config);

/// The host's copies of what its admission compares against.
struct HostIdentity {
  std::filesystem::path bots;
  std::filesystem::path profile;
  std::string instance;
  uid_t uid = 0;
};

/// True only for a report-only rule of a bot that passes the headless check
/// and that the enrollment, read again, lists with exactly `owner` under the
/// same instance.
bool host_admission(const HostIdentity& host, std::string_view bot, std::string_view owner,
                    const TriggerConfig& config);

/// `host_admission` over its own copies, for the receiver's threads.
trigger_webhook_receiver::AdmissionPredicate host_admits_rule(HostIdentity host);

/// The name-based (SHA-1) UUID in the instance's namespace over the owner's
/// 16 bytes and the job's 16 bytes, as 32 lowercase hexadecimal digits.
std::string automatic_thread_id(const HostId& instance, const HostId& owner, const HostId& job);

}  // namespace tarn::bots::trigger_headless
