// The JSON forms of trigger rules, runs, events and requests.

#include "bots/model/trigger_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "bots/model/trigger_event_records.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;

// The smallest object form used here: the optional filters, `skill` and the three defaulted fields
// are all missing, yet it reads.
constexpr std::string_view kMinimal =
    R"({"name":"Review","sourceId":"s1","events":["github.pull_request.opened"],"ignoreDrafts":true,"instructions":"Look"})";

// Reading and writing are not mirror images: five keys go in and ten come out, since missing
// options return as null and only `webhookPayload` stays away.
TEST(TriggerRecords, ARuleWritesAbsentFiltersAsNullAndLeavesOutThePayloadSettings) {
  auto config = json::from_json<TriggerConfig>(kMinimal);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_FALSE(config->allowPublish);
  EXPECT_FALSE(config->webhookPayload);
  // The whole text is compared, so this also pins the key order to the order of the mapping's
  // fields.
  EXPECT_EQ(json::to_json(*config),
            R"({"name":"Review","sourceId":"s1","events":["github.pull_request.opened"],"targetBranch":null,)"
            R"("label":null,"ignoreDrafts":true,"instructions":"Look","skill":null,"allowPublish":false,)"
            R"("checkProfile":null})");

  // Eight elements end at `skill`, the last field without a default. This is the shortest array
  // that reads; the seven-element one is among the refused cases below.
  auto eight = json::from_json<TriggerConfig>(R"(["n","s",["webhook.received"],null,null,false,"i",null])");
  ASSERT_TRUE(eight) << eight.error().message;
  EXPECT_FALSE(eight->allowPublish);
  EXPECT_EQ(eight->events, std::vector{TriggerEventKind::WebhookReceived});
}

TEST(TriggerRecords, UnreadableRulesFailWithTheReadersMessage) {
  struct Case {
    std::string text;
    std::string message_start;
  };
  // The cases cover separate refusals: an unknown key, an unknown event text, a C++ enumerator
  // name, a snake_case key, a missing required key, null for a bool and a short array. The first
  // pins the complete list of expected fields, so adding a field to TriggerConfig means extending
  // that message.
  const Case cases[] = {
      {R"({"name":"n","sourceId":"s","events":[],"ignoreDrafts":false,"instructions":"i","enabled":true})",
       "unknown field `enabled`, expected one of `name`, `sourceId`, `events`, `targetBranch`, `label`, "
       "`ignoreDrafts`, `instructions`, `skill`, `allowPublish`, `checkProfile`, `webhookPayload`"},
      {R"({"name":"n","sourceId":"s","events":["github.pull_request.edited"],"ignoreDrafts":false,"instructions":"i"})",
       "unknown variant `github.pull_request.edited`, expected one of `github.pull_request.opened`"},
      {R"({"name":"n","sourceId":"s","events":["PullOpened"],"ignoreDrafts":false,"instructions":"i"})",
       "unknown variant `PullOpened`"},
      {R"({"name":"n","source_id":"s","events":[],"ignoreDrafts":false,"instructions":"i"})",
       "unknown field `source_id`"},
      {R"({"name":"n","events":[],"ignoreDrafts":false,"instructions":"i"})", "missing field `sourceId`"},
      {R"({"name":"n","sourceId":"s","events":[],"ignoreDrafts":false,"instructions":"i","allowPublish":null})",
       "invalid type: null, expected a boolean"},
      {R"(["n","s",[],null,null,false,"i"])", "invalid length 7, expected struct TriggerConfig with 11 elements"},
  };
  for (const Case& c : cases) {
    auto read = json::from_json<TriggerConfig>(c.text);
    ASSERT_FALSE(read) << c.text;
    // Only the start is compared, because the reader's message may go on after the part that
    // matters, as with the long list of event names.
    EXPECT_TRUE(read.error().message.starts_with(c.message_start)) << read.error().message;
  }
}

// Shows the two ways an empty option is written: `lastError` vanishes, while `conversation` and
// `detail` stay as null.
TEST(TriggerRecords, ViewsWriteNullConversationsAndNoLastError) {
  BotTriggerView view;
  view.triggers.push_back(TriggerView{"r1", true, *json::from_json<TriggerConfig>(kMinimal), std::nullopt});
  view.sources.push_back(TriggerSource{"s1", "Signed webhook", ConnectionKind::GithubEvents, false});
  view.runs.push_back(TriggerRunView{"j1", "r1", TriggerEventKind::WorkflowFailed, TriggerStatus::Interrupted, 7,
                                     std::nullopt, std::nullopt});
  const std::string text = json::to_json(view);
  // Searching the whole text is enough, as no other record in the view has a key of that name.
  EXPECT_EQ(text.find("lastError"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("sources":[{"id":"s1","label":"Signed webhook","kind":"githubEvents","active":false}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"id":"j1","triggerId":"r1","event":"github.workflow_run.failed","status":"interrupted",)"
                      R"("at":7,"conversation":null,"detail":null})"),
            std::string::npos)
      << text;
}

TEST(TriggerRecords, EventsKeepContextFieldsInKeyOrderAndIgnoreUnknownMembers) {
  // The extra `source` member is accepted because TriggerEvent's mapping does not set
  // deny_unknown, unlike TriggerConfig. The context keys arrive as `/kind`, `/deploy/status` and
  // leave sorted, since a std::map holds them: `/d` comes before `/k`.
  auto event = json::from_json<TriggerEvent>(
      R"({"id":5,"at":9,"event":"webhook.received","repositoryId":null,"repository":null,"branch":null,)"
      R"("pullRequest":null,"headSha":null,"draft":false,"fork":false,"labels":[],"runId":null,"source":"x",)"
      R"("webhookContext":{"/kind":"deploy","/deploy/status":3}})");
  ASSERT_TRUE(event) << event.error().message;
  EXPECT_EQ(json::to_json(*event),
            R"({"id":5,"at":9,"event":"webhook.received","repositoryId":null,"repository":null,"branch":null,)"
            R"("pullRequest":null,"headSha":null,"draft":false,"fork":false,"labels":[],"runId":null,)"
            R"("webhookContext":{"/deploy/status":3,"/kind":"deploy"}})");

  // Twelve elements stop at `runId`; the defaulted `webhookContext` is the thirteenth. It then
  // stays empty and is left out when written.
  auto twelve = json::from_json<TriggerEvent>(R"([1,2,"github.pull_request.opened",4,"o/r","main",3,"abc",false,true,["x"],null])");
  ASSERT_TRUE(twelve) << twelve.error().message;
  EXPECT_EQ(json::to_json(*twelve).find("webhookContext"), std::string::npos);

  // An empty list is not assumed: `labels` has no default, so an event without it is refused,
  // while its missing optional members are no problem.
  auto no_labels = json::from_json<TriggerEvent>(R"({"id":1,"at":2,"event":"webhook.received","draft":false,"fork":false})");
  ASSERT_FALSE(no_labels);
  EXPECT_TRUE(no_labels.error().message.starts_with("missing field `labels`")) << no_labels.error().message;
}

TEST(TriggerRecords, RequestsReadInObjectAndArrayForms) {
  const std::string config(kMinimal);
  // The action comes after the config here, so the tag must be found wherever it stands in the
  // object.
  auto save = json::from_value<TriggerRequest>(*json::parse(R"({"config":)" + config + R"(,"action":"save"})"));
  ASSERT_TRUE(save) << save.error().message;
  EXPECT_FALSE(std::get<trigger_request::Save>(*save).id);
  // An array has no keys to leave out, so the missing id must be given as null to keep the config
  // in third place.
  auto save_null = json::from_value<TriggerRequest>(*json::parse(R"(["save",null,)" + config + "]"));
  ASSERT_TRUE(save_null) << save_null.error().message;
  auto enable = json::from_value<TriggerRequest>(*json::parse(R"(["enable","r1",false])"));
  ASSERT_TRUE(enable) << enable.error().message;
  EXPECT_EQ(std::get<trigger_request::Enable>(*enable).id, "r1");
  // The stray `enabled` does no harm, because the request mappings do not refuse unknown members.
  auto remove = json::from_value<TriggerRequest>(*json::parse(R"({"action":"remove","id":"r1","enabled":true})"));
  ASSERT_TRUE(remove) << remove.error().message;

  struct Case {
    std::string text;
    std::string message;
  };
  // Here the full message must match. The array lengths count what follows the action: ["list",1]
  // has length 1 against 0, and ["remove","r1",2] has length 2 against 1.
  const Case refused[] = {
      {R"({"action":"Save","config":{}})", "unknown variant `Save`, expected one of `list`, `save`, `enable`, `remove`"},
      {R"({"action":"enable","id":"r1"})", "missing field `enabled`"},
      {R"({"action":"save"})", "missing field `config`"},
      {R"({"action":7})", "invalid type: integer `7`, expected variant identifier"},
      {R"(["list",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["save",{"name":"n"}])", "invalid type: map, expected a string"},
      {R"(["remove","r1",2])", "invalid length 2, expected 1 element in sequence"},
  };
  for (const Case& c : refused) {
    auto read = json::from_value<TriggerRequest>(*json::parse(c.text));
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace tarn::bots
