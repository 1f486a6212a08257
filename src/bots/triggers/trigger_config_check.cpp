/*
 * Decides whether a trigger's configuration may be used with a given source, and which skills it
 * refers to. validate_trigger_config checks the fields and their combinations without touching the
 * disk, and calls cited_skills to vet the references. check_skill_references collects the same
 * names and compares them with the skills active in the bot's directory. The first problem found
 * ends each check, and its message is the error.
 */
#include "bots/triggers/trigger_config_check.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "bots/model/connection_kind.hpp"
#include "bots/store/bot_skills.hpp"
#include "bots/triggers/payload_filter.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::bot_triggers {
namespace {

constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMaxBranchBytes = 200;
constexpr std::size_t kMaxLabelBytes = 120;
constexpr std::size_t kMaxInstructionBytes = 8192;
constexpr std::size_t kMaxProfileBytes = 64;
constexpr std::size_t kMaxCitedSkills = 4;

bool single_line(std::string_view text, std::size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return false;
  // Any white space at either end is refused rather than trimmed, so the stored text is exactly
  // what was checked.
  if (tarn_core::text::trim_unicode(text) != text) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    // Decoding advances `at` by one code point. Malformed text and control characters, a line
    // break among them, are refused, while spaces inside the text are fine.
    auto c = tarn_core::text::decode_code_point(text, at);
    if (!c || tarn_core::text::is_control(*c)) return false;
  }
  return true;
}

bool pull_request_event(TriggerEventKind kind) {
  return kind == TriggerEventKind::PullOpened || kind == TriggerEventKind::PullReopened ||
         kind == TriggerEventKind::PullUpdated || kind == TriggerEventKind::PullReady;
}

bool valid_skill_word(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  // The ranges are ASCII only, so capitals, underscores and every byte of a multi-byte character
  // fail.
  return std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The instructions' words split at Unicode white space.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  std::optional<std::size_t> start;
  while (at < text.size()) {
    // next_code_point moves `at` past the character, so its starting position is kept: a word ends
    // just before the space, not after it. The returned views point into `text` and must not
    // outlive it.
    const std::size_t here = at;
    const char32_t c = tarn_core::text::next_code_point(text, at);
    if (tarn_core::text::is_unicode_space(c)) {
      if (start) out.push_back(text.substr(*start, here - *start));
      start.reset();
    } else if (!start) {
      start = here;
    }
  }
  if (start) out.push_back(text.substr(*start));
  return out;
}

std::optional<std::string_view> skill_reference(std::string_view word) {
  while (!word.empty() && (word.front() == '(' || word.front() == '[')) word.remove_prefix(1);
  for (std::string_view prefix : {std::string_view("skill://"), std::string_view("skil://")}) {
    if (word.starts_with(prefix)) {
      word.remove_prefix(prefix.size());
      while (!word.empty() && std::string_view(",.;:!?)]").find(word.back()) != std::string_view::npos) {
        word.remove_suffix(1);
      }
      return word;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> cited_skills(const TriggerConfig& config) {
  std::vector<std::string> names;
  auto add = [&](std::string_view name) -> bool {
    if (!valid_skill_word(name)) return false;
    // Duplicates are accepted before the limit is tested, so with four names collected a repeat of
    // one of them still passes and only a fifth distinct name fails.
    if (std::ranges::find(names, name) != names.end()) return true;
    if (names.size() == kMaxCitedSkills) return false;
    names.emplace_back(name);
    return true;
  };
  // The configured skill goes in first and counts towards the limit, leaving room for three other
  // names in the instructions.
  if (config.skill && !add(*config.skill)) return std::unexpected(std::string(kInvalidSkillReferences));
  for (std::string_view word : words(config.instructions)) {
    auto name = skill_reference(word);
    if (name && !add(*name)) return std::unexpected(std::string(kInvalidSkillReferences));
  }
  return names;
}

std::expected<void, std::string> validate_trigger_config(const TriggerConfig& config, const TriggerSource& source) {
  const auto refuse = [] { return std::unexpected(std::string(kInvalidTrigger)); };
  if (!single_line(config.name, kMaxNameBytes)) return refuse();
  if (config.sourceId != source.id) return refuse();
  if (config.events.empty()) return refuse();
  // A generic source accepts just the webhook event and a GithubEvents source accepts anything but
  // that one. A Github source cannot carry a trigger at all.
  switch (source.kind) {
    case ConnectionKind::Generic:
      if (!std::ranges::all_of(config.events, [](auto e) { return e == TriggerEventKind::WebhookReceived; })) {
        return refuse();
      }
      break;
    case ConnectionKind::Github:
      return refuse();
    case ConnectionKind::GithubEvents:
      if (std::ranges::find(config.events, TriggerEventKind::WebhookReceived) != config.events.end()) return refuse();
      break;
  }
  for (std::size_t i = 0; i < config.events.size(); ++i) {
    // The search starts after position i, so an event does not match itself and any later repeat
    // is found.
    if (std::find(config.events.begin() + static_cast<std::ptrdiff_t>(i) + 1, config.events.end(), config.events[i]) !=
        config.events.end()) {
      return refuse();
    }
  }
  if (config.targetBranch && !single_line(*config.targetBranch, kMaxBranchBytes)) return refuse();
  if (config.label && !single_line(*config.label, kMaxLabelBytes)) return refuse();
  // Instructions may span several lines, so they do not go through single_line. Blank ones are
  // accepted only when a skill is configured to give the run its task.
  if (config.instructions.size() > kMaxInstructionBytes ||
      config.instructions.find('\0') != std::string::npos ||
      (tarn_core::text::trim_unicode(config.instructions).empty() && !config.skill)) {
    return refuse();
  }
  if (config.allowPublish || config.ignoreDrafts || config.label || config.checkProfile) {
    // One event of another kind in the list is enough to refuse these options, since they must
    // hold for whichever event fires.
    if (!std::ranges::all_of(config.events, pull_request_event)) return refuse();
    if (config.checkProfile && !single_line(*config.checkProfile, kMaxProfileBytes)) return refuse();
  }
  if (config.targetBranch && source.kind == ConnectionKind::Generic) return refuse();
  // A bad reference keeps its own message instead of the general one given by `refuse`.
  if (auto skills = cited_skills(config); !skills) return std::unexpected(std::move(skills.error()));
  if (config.webhookPayload) {
    if (source.kind != ConnectionKind::Generic) return refuse();
    // This comes last, so its result is the final answer, with the payload check's own message on
    // failure.
    return trigger_webhook_payload::validate_payload_config(*config.webhookPayload);
  }
  return {};
}

std::expected<void, std::string> check_skill_references(const std::filesystem::path& bot_dir,
                                                        const TriggerConfig& config) {
  auto cited = cited_skills(config);
  if (!cited) return std::unexpected(std::move(cited.error()));
  // Returning here avoids reading the bot's skills when the trigger cites none.
  if (cited->empty()) return {};
  const auto enabled = active_skills(bot_dir);
  for (const std::string& name : *cited) {
    if (std::ranges::none_of(enabled, [&](const BotSkill& skill) { return skill.name == name; })) {
      return std::unexpected(std::string(kSkillNotEnabled));
    }
  }
  return {};
}

}  // namespace tarn::bots::bot_triggers
