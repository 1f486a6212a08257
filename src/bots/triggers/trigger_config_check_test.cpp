// Which trigger rules may be stored, and which skills they cite.

#include "bots/triggers/trigger_config_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bots/model/payload_filter_records.hpp"
#include "bots/model/trigger_records.hpp"
#include "bots/triggers/payload_filter.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::bot_triggers {
namespace {

// Both sources carry the id s1 that rule() cites, so a case can swap the kind of source without a
// mismatched id deciding the result.
const TriggerSource kGeneric{"s1", "Signed webhook", ConnectionKind::Generic, true};
const TriggerSource kGithubEvents{"s1", "o/r", ConnectionKind::GithubEvents, true};

// The default passes against kGithubEvents but not against kGeneric, because PullOpened is no
// webhook event. Rows that expect a webhook rule to pass replace the events first.
TriggerConfig rule(std::vector<TriggerEventKind> events = {TriggerEventKind::PullOpened}) {
  TriggerConfig config;
  config.name = "Review";
  config.sourceId = "s1";
  config.events = std::move(events);
  config.instructions = "Review the change.";
  return config;
}

// Each row starts from rule(), applies its change and expects either acceptance or one exact
// message. Comparing the text tells a refused skill reference or payload path from the general
// refusal.
TEST(TriggerConfigCheck, RulesAreCheckedAgainstTheirSource) {
  struct Case {
    std::string what;
    // A reference is enough here because both sources are constants at namespace scope and outlive
    // the table.
    const TriggerSource& source;
    std::function<void(TriggerConfig&)> change;
    std::string error;  // empty: accepted
  };
  // Spelled-out conversions, since a std::string is not made implicitly from a std::string_view
  // and the error field needs one.
  const std::string invalid(kInvalidTrigger);
  const std::string skills(kInvalidSkillReferences);
  using K = TriggerEventKind;
  // Name length is counted in bytes: 64 pass and 65 fail, and 22 euro signs fail too, because 22
  // times 3 is 66 bytes. The C1 row uses C2 85, the UTF-8 form of U+0085, whose bytes both lie
  // above the ASCII control range. Five different skills exceed the limit of four, while one name
  // cited five times counts once.
  const Case cases[] = {
      {"a plain pull-request rule", kGithubEvents, [](auto&) {}, ""},
      {"no events", kGithubEvents, [](auto& c) { c.events.clear(); }, invalid},
      {"an event twice", kGithubEvents, [](auto& c) { c.events = {K::PullOpened, K::PullOpened}; }, invalid},
      {"a webhook event from GitHub", kGithubEvents, [](auto& c) { c.events = {K::WebhookReceived}; }, invalid},
      {"a GitHub event from a webhook", kGeneric, [](auto&) {}, invalid},
      {"a webhook rule", kGeneric, [](auto& c) { c.events = {K::WebhookReceived}; }, ""},
      {"a branch on a webhook", kGeneric, [](auto& c) { c.events = {K::WebhookReceived}; c.targetBranch = "main"; }, invalid},
      {"another source", kGithubEvents, [](auto& c) { c.sourceId = "s2"; }, invalid},
      {"a label on failed workflows", kGithubEvents, [](auto& c) { c.events = {K::WorkflowFailed}; c.label = "x"; }, invalid},
      {"publishing on failed workflows", kGithubEvents, [](auto& c) { c.events = {K::WorkflowFailed}; c.allowPublish = true; }, invalid},
      {"drafts on failed workflows", kGithubEvents, [](auto& c) { c.events = {K::WorkflowFailed}; c.ignoreDrafts = true; }, invalid},
      {"a check profile on pull requests", kGithubEvents, [](auto& c) { c.checkProfile = "unit"; }, ""},
      {"a name of 64 bytes", kGithubEvents, [](auto& c) { c.name = std::string(64, 'n'); }, ""},
      {"a name of 65 bytes", kGithubEvents, [](auto& c) { c.name = std::string(65, 'n'); }, invalid},
      {"a name of 22 three-byte characters", kGithubEvents,
       [](auto& c) { c.name.clear(); for (int i = 0; i < 22; ++i) c.name += "\xE2\x82\xAC"; }, invalid},
      {"a name with a leading space", kGithubEvents, [](auto& c) { c.name = " Review"; }, invalid},
      {"a name with a tab", kGithubEvents, [](auto& c) { c.name = "Re\tview"; }, invalid},
      {"a name with a C1 control", kGithubEvents, [](auto& c) { c.name = "Re\xC2\x85view"; }, invalid},
      {"blank instructions", kGithubEvents, [](auto& c) { c.instructions = " \n "; }, invalid},
      {"blank instructions with a skill", kGithubEvents, [](auto& c) { c.instructions = ""; c.skill = "review"; }, ""},
      {"too long instructions", kGithubEvents, [](auto& c) { c.instructions = std::string(8193, 'x'); }, invalid},
      {"five skills", kGithubEvents,
       [](auto& c) { c.instructions = "skill://a skill://b skill://c skill://d skill://e"; }, skills},
      {"one skill five times", kGithubEvents,
       [](auto& c) { c.instructions = "skill://a skill://a skill://a skill://a skill://a"; }, ""},
      {"a skill with a capital", kGithubEvents, [](auto& c) { c.instructions = "Use skill://Notes"; }, skills},
      {"payload settings on a webhook", kGeneric,
       [](auto& c) {
         // The events must change as well: the default PullOpened is refused on a webhook source,
         // which would hide the payload result.
         c.events = {K::WebhookReceived};
         // A JSON Pointer to a member begins with a slash, so /action names the top-level action
         // field.
         c.webhookPayload = trigger_webhook_payload::WebhookPayloadConfig{.filters = {{.path = "/action"}}};
       },
       ""},
      {"a payload path that is no pointer", kGeneric,
       [](auto& c) {
         c.events = {K::WebhookReceived};
         // Without the leading slash this is no JSON Pointer. The refusal carries the payload
         // message, not kInvalidTrigger, as the rest of the rule is valid for a webhook.
         c.webhookPayload = trigger_webhook_payload::WebhookPayloadConfig{.filters = {{.path = "action"}}};
       },
       std::string(trigger_webhook_payload::kPayloadLimits)},
      {"payload settings on GitHub events", kGithubEvents,
       [](auto& c) { c.webhookPayload = trigger_webhook_payload::WebhookPayloadConfig{}; }, invalid},
  };
  for (const Case& c : cases) {
    // A new rule for each row keeps one row's change from reaching the next.
    TriggerConfig config = rule();
    c.change(config);
    auto checked = validate_trigger_config(config, c.source);
    if (c.error.empty()) {
      // error() is read only when the check failed, since calling it on an expected that holds a
      // value is undefined.
      EXPECT_TRUE(checked) << c.what << ": " << (checked ? "" : checked.error());
    } else {
      // ASSERT leaves the test here if the rule was accepted, because the next line reads error(),
      // which needs a refusal.
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error(), c.error) << c.what;
    }
  }
}

// The configured skill comes first, then names in the order of the text. lint is mentioned again
// in brackets but stays a single entry, and the comma after review-notes is not part of the name.
TEST(TriggerConfigCheck, CitedSkillsComeFromTheSkillAndTheInstructionWords) {
  TriggerConfig config = rule();
  config.skill = "lint";
  config.instructions = "Run skill://review-notes, then (skill://lint). Also [skil://fmt]!";
  auto cited = cited_skills(config);
  ASSERT_TRUE(cited);
  EXPECT_EQ(*cited, (std::vector<std::string>{"lint", "review-notes", "fmt"}));

  const auto bot = test_support::make_temp_dir("trigger-skills");
  // Only lint and review-notes have a SKILL.md at this point; there is no folder for fmt yet.
  for (const char* name : {"lint", "review-notes"}) {
    test_support::write_file(bot / ".claude" / "skills" / name / "SKILL.md",
                             std::string("---\nname: ") + name + "\ndescription: d\n---\nbody\n");
  }
  auto missing = check_skill_references(bot, config);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kSkillNotEnabled);
  // This file is the only difference between the two checks, which use the same folder and the
  // same config.
  test_support::write_file(bot / ".claude" / "skills" / "fmt" / "SKILL.md", "---\nname: fmt\ndescription: d\n---\nbody\n");
  EXPECT_TRUE(check_skill_references(bot, config));
}

}  // namespace
}  // namespace tarn::bots::bot_triggers
