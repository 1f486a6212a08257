/*
 * Builds a working trigger setup in steps that depend on each other: the bot folder, its owner
 * key, the source list, then a Save and an Enable sent through apply_trigger_request like real
 * requests. The helpers open a new connection for each call, so they see what has been committed.
 * queue() stamps a job with the rule's present revision, and the readers look that job up by the
 * id it returned.
 */
#pragma once
// A profile with one bot, its owner key and one enabled trigger rule on a
// real trigger database, and jobs queued straight into it as the intake would.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bots/accounts/owner_key.hpp"
#include "bots/model/trigger_event_records.hpp"
#include "bots/model/trigger_records.hpp"
#include "bots/triggers/job_queue.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "core/json_record.hpp"
#include "core/sqlite.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::bot_triggers::job_fixture {

// Fits the default Generic source; its sourceId must equal the s1 that TriggerProfile lists, or
// the save is refused.
inline TriggerConfig webhook_rule() {
  TriggerConfig config;
  config.name = "Deploy reports";
  config.sourceId = "s1";
  config.events = {TriggerEventKind::WebhookReceived};
  config.instructions = "Report the deploy.";
  return config;
}

// Needs ConnectionKind::GithubEvents as the second argument of TriggerProfile. With the default
// kind the save is refused and the profile's rule id stays empty.
inline TriggerConfig pull_rule() {
  TriggerConfig config;
  config.name = "Pull request reviews";
  config.sourceId = "s1";
  config.events = {TriggerEventKind::PullOpened};
  config.instructions = "Review the pull request.";
  config.allowPublish = true;
  config.checkProfile = "unit";
  return config;
}

inline TriggerEvent webhook_event(std::int64_t id = 1) {
  TriggerEvent event;
  event.id = id;
  event.at = 100;
  event.event = TriggerEventKind::WebhookReceived;
  return event;
}

// The default head has forty hex digits, the length of a full SHA-1 commit id; pass another to
// stand for a new push.
inline TriggerEvent pull_event(std::string head = std::string(40, 'a')) {
  TriggerEvent event;
  event.id = 7;
  event.at = 100;
  event.event = TriggerEventKind::PullOpened;
  event.repositoryId = 4242;
  event.repository = "octo/app";
  event.branch = "main";
  event.pullRequest = 5;
  event.headSha = std::move(head);
  return event;
}

class TriggerProfile {
 public:
  // The kind has to suit the events of the config, because the constructor saves the rule through
  // the normal validation.
  explicit TriggerProfile(TriggerConfig config = webhook_rule(), ConnectionKind kind = ConnectionKind::Generic)
      : root(::test_support::make_temp_dir("trigger-jobs") / "bots") {
    std::filesystem::create_directories(root / "ana");
    ::test_support::write_file(root / "ana" / "bot.json", "{}");
    owner = *bot_catalog::ensure_owner_key(root / "ana");
    sources = {TriggerSource{"s1", "Deploys", kind, true}};
    // The lister captures this and reads sources on every call, so a test can change the list
    // later and the next request sees it. The profile must therefore stay in place while state is
    // in use.
    state = open_trigger_state(root, [this](std::string_view bot, std::string_view)
                                         -> std::expected<std::vector<TriggerSource>, std::string> {
      if (bot != "ana") return std::vector<TriggerSource>{};
      return sources;
    });
    auto saved = apply_trigger_request(*state, "ana", trigger_request::Save{std::nullopt, std::move(config)});
    // load_rules orders by rowid, so the last entry is the rule just inserted. Its id is needed
    // for the Enable that follows.
    if (saved && !saved->triggers.empty()) rule = saved->triggers.back().id;
    (void)apply_trigger_request(*state, "ana", trigger_request::Enable{rule, true});
  }

  tarn_core::sqlite::Connection db() { return std::move(*open_trigger_db(*state)); }

  std::string revision() {
    return db().query_one<std::string>("SELECT revision FROM rules WHERE id=?1", rule)->value_or("");
  }

  /// Queues a job as the intake does, with the event's JSON or any text in its place.
  std::string queue(std::uint32_t at, const std::optional<std::string>& event_text = std::nullopt,
                    const TriggerEvent& event = webhook_event()) {
    // The job copies the revision the rule has now, so a later save or enable leaves it with an
    // older one.
    const std::string id = new_trigger_id();
    (void)db().execute(
        "INSERT INTO jobs(id,rule,bot,owner,revision,sequence,event,at,status) "
        "VALUES(?1,?2,'ana',?3,?4,?5,?6,?7,'queued')",
        id, rule, owner, revision(), static_cast<std::int64_t>(++sequence_), event_text.value_or(tarn_core::json::to_json(event)),
        at);
    return id;
  }

  // A missing row reads as "gone", which keeps it apart from any stored status.
  std::string status(const std::string& job) {
    return db().query_one<std::string>("SELECT status FROM jobs WHERE id=?1", job)->value_or("gone");
  }
  // A NULL detail and a missing job both give nullopt; use status() to tell them apart.
  std::optional<std::string> detail(const std::string& job) {
    return db().query_one<std::optional<std::string>>("SELECT detail FROM jobs WHERE id=?1", job)->value_or(std::nullopt);
  }
  std::optional<std::string> conversation(const std::string& job) {
    return db()
        .query_one<std::optional<std::string>>("SELECT conversation FROM jobs WHERE id=?1", job)
        ->value_or(std::nullopt);
  }

  std::filesystem::path root;
  std::string owner;
  std::vector<TriggerSource> sources;
  std::shared_ptr<TriggerState> state;
  std::string rule;

 private:
  // Raised before use, so the first queued job has sequence 1.
  std::int64_t sequence_ = 0;
};

}  // namespace tarn::bots::bot_triggers::job_fixture
