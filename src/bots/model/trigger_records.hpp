/*
 * Carries trigger rules between the bot settings, the trigger database and JSON. A request arrives
 * as one TriggerRequest alternative, picked by its "action" member; a save brings a whole
 * TriggerConfig, and the answer is a BotTriggerView that sets the stored rules beside their
 * sources and latest runs. Rules, sources and runs point at each other by id strings, and nothing
 * here checks that an id exists. The Mapping specialisations fix the JSON keys and enum texts, so
 * changing one also changes which stored rules can be read.
 */
#pragma once
// A bot's trigger rules as the user edits them, and the views the bot
// settings show of its rules, their sources and their latest runs. The rule's
// JSON is also its stored form in the trigger database.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bots/model/connection_kind.hpp"
#include "bots/model/payload_filter_records.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {

/// The kinds of event a rule listens to; the first four are pull-request events.
enum class TriggerEventKind { PullOpened, PullReopened, PullUpdated, PullReady, WorkflowFailed, WebhookReceived };

/// One trigger rule of a bot.
struct TriggerConfig {
  std::string name;
  // Holds a TriggerSource id. The JSON key is `sourceId`; `source_id` is refused as unknown.
  std::string sourceId;
  std::vector<TriggerEventKind> events;
  // An absent key and a null both read as no value, and no value is written back as null.
  std::optional<std::string> targetBranch;
  std::optional<std::string> label;
  bool ignoreDrafts = false;
  std::string instructions;
  std::optional<std::string> skill;
  // The key may be missing and then means false, but an explicit null is refused because this is a
  // plain bool.
  bool allowPublish = false;
  std::optional<std::string> checkProfile;
  // The field filters and context fields of a signed custom webhook, kept as
  // given until their own record takes this place.
  std::optional<trigger_webhook_payload::WebhookPayloadConfig> webhookPayload;
};

/// One connection of the bot that a rule can take deliveries from.
struct TriggerSource {
  std::string id;
  std::string label;
  ConnectionKind kind = ConnectionKind::Generic;
  bool active = false;
  friend bool operator==(const TriggerSource&, const TriggerSource&) = default;
};

/// One stored rule.
struct TriggerView {
  std::string id;
  bool enabled = false;
  TriggerConfig config;
  std::optional<std::string> lastError;
};

/// The state of one run (one job); the names are also the stored status texts.
enum class TriggerStatus { Queued, Running, Succeeded, Failed, Interrupted, Skipped };

/// One run of a rule.
struct TriggerRunView {
  std::string id;
  // Can name a rule that is gone, so a lookup among BotTriggerView::triggers may find nothing.
  std::string triggerId;
  TriggerEventKind event = TriggerEventKind::PullOpened;
  TriggerStatus status = TriggerStatus::Queued;
  std::uint32_t at = 0;
  std::optional<std::string> conversation;
  std::optional<std::string> detail;
};

/// Every answer of `bots_triggers`: the bot's rules, sources and latest runs.
struct BotTriggerView {
  std::vector<TriggerView> triggers;
  std::vector<TriggerSource> sources;
  std::vector<TriggerRunView> runs;
};

namespace trigger_request {
struct List {};
struct Save {
  // None both when the key is absent and when it is null.
  std::optional<std::string> id;
  TriggerConfig config;
};
struct Enable {
  std::string id;
  bool enabled = false;
};
struct Remove {
  std::string id;
};
}  // namespace trigger_request

/// One request of the bot settings to a bot's trigger rules, tagged by "action".
struct TriggerRequest
    : std::variant<trigger_request::List, trigger_request::Save, trigger_request::Enable, trigger_request::Remove> {
  using variant::variant;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::TriggerEventKind> {
  using E = tarn::bots::TriggerEventKind;
  // Reading accepts these texts only: `github.pull_request.synchronize` gives PullUpdated, while
  // the enumerator name `PullOpened` is an unknown variant. Rules store these texts in `events`,
  // so a changed text makes the rules that hold the old one unreadable.
  static constexpr auto names = enum_names<E>({{E::PullOpened, "github.pull_request.opened"},
                                               {E::PullReopened, "github.pull_request.reopened"},
                                               {E::PullUpdated, "github.pull_request.synchronize"},
                                               {E::PullReady, "github.pull_request.ready_for_review"},
                                               {E::WorkflowFailed, "github.workflow_run.failed"},
                                               {E::WebhookReceived, "webhook.received"}});
};
template <>
struct tarn_core::json::Mapping<tarn::bots::TriggerStatus> {
  using E = tarn::bots::TriggerStatus;
  static constexpr auto names =
      enum_names<E>({{E::Queued, "queued"}, {E::Running, "running"}, {E::Succeeded, "succeeded"},
                     {E::Failed, "failed"}, {E::Interrupted, "interrupted"}, {E::Skipped, "skipped"}});
};
template <>
struct tarn_core::json::Mapping<tarn::bots::TriggerConfig> {
  using T = tarn::bots::TriggerConfig;
  static constexpr std::string_view name = "TriggerConfig";
  static constexpr std::string_view doc = " One trigger rule of a bot, as the user edits it.";
  // The order is part of the format, because the array form reads by position. The last three
  // fields are defaulted, so an array may stop after `skill`: 8 elements read, 7 fail as an
  // invalid length. Add a new field at the end and defaulted, or existing arrays and stored rules
  // stop reading.
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("sourceId", &T::sourceId),
      field("events", &T::events),
      field("targetBranch", &T::targetBranch),
      field("label", &T::label),
      field("ignoreDrafts", &T::ignoreDrafts),
      field("instructions", &T::instructions),
      field("skill", &T::skill),
      field("allowPublish", &T::allowPublish).defaulted(),
      field("checkProfile", &T::checkProfile).defaulted(),
      field("webhookPayload", &T::webhookPayload).defaulted().omit_empty(),
  };
  // An unknown key fails the whole rule instead of being dropped. `enabled` belongs to
  // TriggerView, so a config that carries it is refused.
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::TriggerSource> {
  using T = tarn::bots::TriggerSource;
  static constexpr std::string_view name = "TriggerSource";
  static constexpr std::string_view doc = " A connection of the bot that a trigger can take deliveries from.";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("label", &T::label),
                                            field("kind", &T::kind), field("active", &T::active)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::TriggerView> {
  using T = tarn::bots::TriggerView;
  static constexpr std::string_view name = "TriggerView";
  static constexpr std::string_view doc = " One stored trigger of a bot.";
  // `lastError` disappears from the JSON when there is none, unlike the optional fields of a run,
  // which are written as null.
  static constexpr auto fields = std::tuple{field("id", &T::id), field("enabled", &T::enabled),
                                            field("config", &T::config), field("lastError", &T::lastError).omit_empty()};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::TriggerRunView> {
  using T = tarn::bots::TriggerRunView;
  static constexpr std::string_view name = "TriggerRunView";
  static constexpr std::string_view doc = " One run of a trigger; the trigger may since have been removed.";
  static constexpr auto fields =
      std::tuple{field("id", &T::id),         field("triggerId", &T::triggerId),
                 field("event", &T::event),   field("status", &T::status),
                 field("at", &T::at),         field("conversation", &T::conversation),
                 field("detail", &T::detail)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::BotTriggerView> {
  using T = tarn::bots::BotTriggerView;
  static constexpr std::string_view name = "BotTriggerView";
  static constexpr std::string_view doc = " A bot's triggers, the sources they can use and the latest runs.";
  static constexpr auto fields =
      std::tuple{field("triggers", &T::triggers), field("sources", &T::sources), field("runs", &T::runs)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::trigger_request::List> {
  static constexpr std::string_view name = "List";
  // No members, so the array form is just ["list"]; a further element is an invalid length.
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::trigger_request::Save> {
  using T = tarn::bots::trigger_request::Save;
  static constexpr std::string_view name = "Save";
  // In the array form the id keeps its place even when there is none: ["save",null,{...}]. Without
  // the null the config object lands in the id's place and fails as not a string.
  static constexpr auto fields = std::tuple{field("id", &T::id), field("config", &T::config)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::trigger_request::Enable> {
  using T = tarn::bots::trigger_request::Enable;
  static constexpr std::string_view name = "Enable";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("enabled", &T::enabled)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::trigger_request::Remove> {
  using T = tarn::bots::trigger_request::Remove;
  static constexpr std::string_view name = "Remove";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::TriggerRequest> {
  static constexpr std::string_view name = "TriggerRequest";
  static constexpr std::string_view doc = " One request of the bot settings to a bot's triggers.";
  static constexpr auto tagging = internally_tagged("action");
  // Matched to the variant's alternatives by position, so both lists must keep the same order:
  // entry 2, "enable", stands for trigger_request::Enable. The match is case-sensitive; "Save" is
  // refused.
  static constexpr std::array<std::string_view, 4> names = {"list", "save", "enable", "remove"};
  // Lets a request also come as an array with the action first, such as ["enable","r1",false].
  static constexpr bool positional = true;
};
