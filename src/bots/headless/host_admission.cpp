/*
 * Decides whether the headless host may run a bot and its rule, and derives the conversation id of
 * a job. The rule's configuration, the bot's folder and the enrollment are tested in turn, and
 * files are read afresh on each call, so nothing is cached between deliveries. The receiver gets
 * the combined test as a shared callable, while the scan pass and the job runner call the single
 * checks themselves.
 */
#include "bots/headless/host_admission.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bots/mcp/mcp_config.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/triggers/trigger_config_check.hpp"

namespace tarn::bots::trigger_headless {
namespace fs = std::filesystem;

HostResult<fs::path> check_headless_bot(const fs::path& bots, uid_t uid, std::string_view bot) {
  // The id is tested before it is joined to a path, so a name such as "Ops" ends here as
  // NotAssigned without a disk access.
  if (!valid_folder_id(bot)) return host_error(HostErrorKind::NotAssigned);
  const fs::path folder = bots / std::string(bot);
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link to a bot folder fails the directory test.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) {
    return host_error(HostErrorKind::UnsafeProfile);
  }
  auto settings = read_bot_json(folder);
  if (!settings) return host_error(HostErrorKind::Turn, settings.error());
  // One grant of any of these kinds is enough to refuse the bot, even when the rule at hand would
  // not use it.
  if (settings->provider != "claude" || !settings->projects.empty() || !settings->repos.empty() ||
      !settings->workers.empty() || !settings->commands.empty() || settings->default_project_id) {
    return host_error(HostErrorKind::UnsupportedBot);
  }
  // A bot without mcp.json counts as having no servers; a read error is reported as Turn with its
  // text.
  auto servers = read_mcp_json(folder);
  if (!servers) return host_error(HostErrorKind::Turn, servers.error());
  if (!servers->empty()) return host_error(HostErrorKind::UnsupportedBot);
  return folder;
}

bool is_report_only_rule(const TriggerConfig& config) {
  if (config.allowPublish || config.checkProfile) return false;
  const auto skills = bot_triggers::cited_skills(config);
  // Vector equality demands exactly one element: a second event, or the same one listed twice, is
  // refused. A failed skill lookup also gives false.
  return skills && skills->empty() && config.events == std::vector{TriggerEventKind::WebhookReceived};
}

bool host_admission(const HostIdentity& host, std::string_view bot, std::string_view owner,
                    const TriggerConfig& config) {
  // Evaluated left to right, so a rule that is not report-only costs no file access. Which check
  // failed is lost in the bool.
  return is_report_only_rule(config) && check_headless_bot(host.bots, host.uid, bot) &&
         check_enrolled(host.profile, host.uid, host.instance, bot, owner);
}

// The lambda owns its copy of the identity and never changes it, so it can outlive the caller's
// object.
trigger_webhook_receiver::AdmissionPredicate host_admits_rule(HostIdentity host) {
  return std::make_shared<const std::function<bool(std::string_view, std::string_view, const TriggerConfig&)>>(
      [host = std::move(host)](std::string_view bot, std::string_view owner, const TriggerConfig& config) {
        return host_admission(host, bot, owner, config);
      });
}

// The same three ids give the same result, which lets a repeated job find its earlier
// conversation. Instance fills bytes 0-15, owner 16-31 and job 32-47; changing that order would
// change the ids.
std::string automatic_thread_id(const HostId& instance, const HostId& owner, const HostId& job) {
  std::array<std::uint8_t, 48> input{};
  std::copy(instance.begin(), instance.end(), input.begin());
  std::copy(owner.begin(), owner.end(), input.begin() + 16);
  std::copy(job.begin(), job.end(), input.begin() + 32);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  ::SHA1(input.data(), input.size(), digest.data());
  // Keeps the low four bits and sets the high ones: 0xA7 becomes 0x57.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);  // version 5
  // Replaces the top two bits with 10: 0xC1 becomes 0x81.
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // SHA-1 yields 20 bytes; the last four are dropped to fit a UUID.
  for (std::size_t i = 0; i < 16; ++i) {
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 0x0F]);
  }
  return id;
}

}  // namespace tarn::bots::trigger_headless
