/*
 * Answers the tool calls a bot makes during a triggered turn. A call arrives with its session id,
 * which is resolved to the active job before anything else; the arguments are then bounded and the
 * tool name picks a handler. Handlers return text or a refusal, and both become an ordinary tool
 * result, so the bot can read why it was refused. What a handler may touch comes from the job's
 * event, the saved settings and the authority loaded from the bots folder, while the bot supplies
 * only details such as a page or a review. Slow connector work runs as a task with a bounded wait.
 */
#include "bots/trigger_runtime/trigger_tool_server.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connector_list.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/checks/trigger_check.hpp"
#include "bots/connectors/trigger_pull_reads.hpp"
#include "bots/connectors/trigger_review_publishing.hpp"
#include "bots/tools/connector_tools.hpp"
#include "bots/tools/connector_wait.hpp"
#include "bots/trigger_runtime/trigger_authority.hpp"
#include "core/json_record.hpp"
#include "github/app_credentials.hpp"
#include "github/broker_client.hpp"

namespace tarn::bots::bot_trigger_runtime {

/// The arguments of `bot_trigger_read_pull_request`.
struct ReadPull {
  // Empty when the bot names no page; it is passed on that way, and the read operation decides
  // what that means.
  std::optional<std::uint32_t> page;
};

/// The arguments of `bot_trigger_publish_review`.
struct Publish {
  // The base revision is the bot's claim. Repository, pull request number and head revision are
  // taken from the event instead, so a review cannot be aimed at another pull request.
  std::string baseSha;
  tarn_github::GitHubReviewDraft review;
};

}  // namespace tarn::bots::bot_trigger_runtime

// The specialisations belong to the JSON library's namespace and must be declared before
// from_value is first used with these types, which is why the namespace is closed here and opened
// again below.
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_trigger_runtime::ReadPull> {
  using T = tarn::bots::bot_trigger_runtime::ReadPull;
  static constexpr std::string_view name = "ReadPull";
  static constexpr auto fields = std::tuple{field("page", &T::page).defaulted()};
  // An unknown key fails the parse, so a misspelt {"pages": 2} is refused and does not quietly
  // read the default page.
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::bot_trigger_runtime::Publish> {
  using T = tarn::bots::bot_trigger_runtime::Publish;
  static constexpr std::string_view name = "Publish";
  static constexpr auto fields = std::tuple{field("baseSha", &T::baseSha), field("review", &T::review)};
  // Both fields are required and nothing else is accepted: arguments that also name a repository
  // or a head revision are refused, not ignored.
  static constexpr bool deny_unknown = true;
};

namespace tarn::bots::bot_trigger_runtime {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using Answer = std::expected<std::string, std::string>;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// The isError key is added only for a refusal and is absent on success, so readers test for its
// presence and not for a value.
json::Value tool_result(const Answer& answer) {
  const std::string& text = answer ? *answer : answer.error();
  json::Object result{{"content", json::Array{json::Object{{"type", "text"}, {"text", text}}}}};
  if (!answer) result.append("isError", true);
  return result;
}


// All three values are needed to pin one revision of one pull request. An event that lacks any of
// them counts as not being about a pull request, and the callers refuse it.
std::optional<TriggerPullTarget> pull_target(const TriggerEvent& event) {
  if (!event.repositoryId || !event.pullRequest || !event.headSha) return std::nullopt;
  return TriggerPullTarget{*event.repositoryId, *event.pullRequest, *event.headSha};
}

// Runs a blocking connector call as a task and waits for it a bounded time.
Answer connector_task(TriggerRuntime& runtime, std::move_only_function<Answer()> operation) {
  if (!runtime.tasks) return refuse(kConnectorLate);
  // The operation may still be running when the wait gives up. The closures passed in therefore
  // own what they use, by copy or shared pointer, and do not refer to the caller's locals. Errors
  // other than a timeout or a stop are passed on unchanged.
  auto answer = tools::wait_for_connector<std::string>(*runtime.tasks, std::move(operation), runtime.connector_wait);
  // A trigger turn learns only that the connector gave no result: it must not publish again.
  if (!answer && (answer.error() == tools::kConnectorTimedOut || answer.error() == tools::kConnectorStopped)) {
    return refuse(kConnectorLate);
  }
  return answer;
}

Answer connector_list(TriggerRuntime& runtime, const ClaimedJob& job) {
  if (!runtime.catalog) return refuse(bot_catalog::kSettingsError);
  return bot_catalog::connector_grant_for_bot(*runtime.catalog, job.bot);
}

Answer connector_read(TriggerRuntime& runtime, std::string_view key, const ClaimedJob& job,
                      const json::Value& arguments) {
  auto read = json::from_value<CatalogRead>(arguments);
  if (!read) return refuse(kConnectorReadArguments);
  if (!runtime.catalog) return refuse(bot_catalog::kSettingsError);
  // An operation set on the runtime replaces the catalog's own, which lets a caller substitute the
  // read without a real connector.
  auto operation = runtime.connectors.read ? runtime.connectors.read : tools::catalog_connector_operations().read;
  auto answer = connector_task(runtime, [catalog = runtime.catalog, operation, bot = job.bot, read = *read] {
    return operation(*catalog, bot, read);
  });
  // The wait can be long enough for the turn to end or its trigger to be paused. The job is looked
  // up again, and if it is no longer active the content just read is withheld.
  if (auto still = active_job(runtime, key); !still) return std::unexpected(std::move(still.error()));
  return answer;
}

Answer read_pull_request(TriggerRuntime& runtime, const ClaimedJob& job, const json::Value& arguments) {
  auto read = json::from_value<ReadPull>(arguments);
  if (!read) return refuse(kOnlyDiffPage);
  auto target = pull_target(job.event);
  if (!target) return refuse(kNotPullEvent);
  if (!runtime.catalog) return refuse(bot_catalog::kSettingsError);
  auto operation = runtime.connectors.read_pull_request;
  if (!operation) operation = broker_client::read_trigger_pull_request;
  // The bot chooses only the page. The head revision goes along with the request, so the read is
  // tied to the revision that set off the trigger.
  return connector_task(runtime, [catalog = runtime.catalog, operation, bot = job.bot, target = *target,
                                  page = read->page] {
    return operation(*catalog, bot, target.repository, target.number, target.head, page);
  });
}

Answer run_check(TriggerRuntime& runtime, const ClaimedJob& job) {
  auto target = pull_target(job.event);
  if (!target) return refuse(kNotPullEvent);
  if (job.event.fork) return refuse(kForkCode);
  if (!job.config.checkProfile) return refuse(kNoTestProfile);
  auto authority = load_authority(triggers_of(runtime).bots_folder);
  if (!authority) return std::unexpected(std::move(authority.error()));
  // Points into the loaded authority, which must stay alive and unchanged until the check has run.
  const AdmittedCheck* admitted = nullptr;
  std::size_t matches = 0;
  for (const AdmittedCheck& check : authority->checks) {
    if (check.name == *job.config.checkProfile && check.bot == job.bot && check.sourceId == job.source_id &&
        check.repositoryId == target->repository) {
      admitted = &check;
      ++matches;
    }
  }
  // Exactly one entry must match on name, bot, source and repository. None means the check was not
  // admitted; two would leave open which profile applies, so that is refused as well.
  if (matches != 1) return refuse(kProfileNotAdmitted);
  if (!bot_triggers::job_is_active(triggers_of(runtime), job)) return refuse(kNoLongerEnabled);
  if (!runtime.run_check && !runtime.repos) return refuse(kProfileNotAdmitted);
  {
    std::lock_guard lock(runtime.checks_lock);
    // Insertion reports false when the job id is already there. The attempt is recorded before the
    // check runs, so two calls at once cannot both start it, and a check that fails still uses up
    // the job's single attempt. The lock is released before the slow part begins.
    if (!runtime.checks_attempted.insert(job.id).second) return refuse(kCheckAlreadyRun);
  }
  auto ran = runtime.run_check ? runtime.run_check(admitted->profile, target->head)
                               : trigger_checks::run_trigger_check(*runtime.repos, admitted->profile, target->head);
  if (!ran) return std::unexpected(std::move(ran.error()));
  // Asked a second time because the check may run for long: if the trigger was paused meanwhile,
  // the bot does not get the result.
  if (!bot_triggers::job_is_active(triggers_of(runtime), job)) return refuse(kNoLongerEnabled);
  return json::to_json(*ran);
}

// Whether `path` lies at or below `folder`, component by component.
bool inside(const fs::path& path, const fs::path& folder) {
  auto part = path.begin();
  for (const fs::path& component : folder) {
    // A folder written with a trailing slash ends in an empty component, which would otherwise
    // never match.
    if (component.empty()) continue;
    if (part == path.end() || *part != component) return false;
    ++part;
  }
  return true;
}

// The broker account's grant of the repository must allow comments.
std::expected<void, std::string> broker_grant(const Saved& saved, const ClaimedJob& job,
                                              const Account& account, std::uint64_t repository) {
  bool granted = false;
  for (const Assignment& assignment : saved.assignments) {
    if (assignment.owner != job.owner || assignment.account_id != account.id || !assignment.repository ||
        assignment.repository->repository != repository) {
      continue;
    }
    // One assignment that allows comments is enough, even after a read-only one for the same
    // repository. The flag below only chooses the refusal text: read-only if some grant was found,
    // not granted if there was none.
    if (assignment.repository->can_comment) return {};
    granted = true;
  }
  return refuse(granted ? bot_catalog::kReadOnly : bot_catalog::kNotGranted);
}

Answer publish_legacy(TriggerRuntime& runtime, const std::shared_ptr<const ClaimedJob>& job,
                      const TriggerPullTarget& target, const Publish& publish) {
  // Used when no broker account is saved. The trigger's own setting must allow publishing, and the
  // authority must also admit exactly one publisher for this bot, source and repository.
  if (!job->config.allowPublish) return refuse(kPublishNotAuthorized);
  const fs::path& bots_folder = triggers_of(runtime).bots_folder;
  auto authority = load_authority(bots_folder);
  if (!authority) return std::unexpected(std::move(authority.error()));
  const AdmittedPublisher* admitted = nullptr;
  std::size_t matches = 0;
  for (const AdmittedPublisher& publisher : authority->publishers) {
    if (publisher.bot == job->bot && publisher.sourceId == job->source_id &&
        publisher.repositoryId == target.repository) {
      admitted = &publisher;
      ++matches;
    }
  }
  if (matches != 1) return refuse(kNoPublisher);

  const fs::path key_path(admitted->privateKeyFile);
  // A first test on the path as written, before the disk is touched. The bots folder is ruled out
  // as a place for the key.
  if (!key_path.is_absolute() || inside(key_path, bots_folder)) return refuse(kKeyInsideBots);
  std::error_code ec;
  const fs::path key_canonical = fs::canonical(key_path, ec);
  if (ec) return refuse(kKeyUnverified);
  const fs::path bots_canonical = fs::canonical(bots_folder, ec);
  if (ec) return refuse(kProfileUnverified);
  // Resolving must give back the very same path, so a symbolic link or a ".." is refused:
  // "/keys/x/../app.pem" resolves to "/keys/app.pem", which differs. The location is then tested
  // again with both paths resolved, in case the bots folder itself is reached through a link.
  if (key_canonical.native() != key_path.native() || inside(key_canonical, bots_canonical)) return refuse(kKeyNotRegular);
  auto bytes = read_private_file(key_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto key = tarn_github::catalog_github_pr::load_app_key(admitted->appId, *bytes);
  if (!key) return refuse(key.error());
  if (!runtime.catalog) return refuse(bot_catalog::kSettingsError);

  AppPublisher publisher{bot_catalog::shared_github_client(*runtime.catalog),
                         std::make_shared<const tarn_github::catalog_github_pr::GitHubAppKey>(std::move(*key)),
                         admitted->installationId};
  const tarn_github::GitHubPrRevision expected{target.head, publish.baseSha};
  // The job is captured as a shared pointer and the webhook state likewise, since the task can go
  // on after the wait, and even the turn, is over.
  return connector_task(runtime, [runtime_state = runtime.webhooks, job, target, publisher = std::move(publisher),
                                  expected, draft = publish.review] {
    return publish_trigger_review_app(publisher, *runtime_state->triggers, *job, target, expected, draft);
  });
}

Answer publish_review(TriggerRuntime& runtime, const std::shared_ptr<const ClaimedJob>& job,
                      const json::Value& arguments) {
  auto publish = json::from_value<Publish>(arguments);
  if (!publish) return refuse(kReviewArguments);
  auto target = pull_target(job->event);
  if (!target) return refuse(kNotPullEvent);
  // Without a catalog this stays empty, so no broker account is found and the call takes the app
  // key path.
  Saved saved;
  if (runtime.catalog) {
    auto loaded = bot_catalog::load_connector_settings(*runtime.catalog);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    saved = std::move(*loaded);
  }
  const Account* broker_account = nullptr;
  for (const Account& account : saved.accounts) {
    if (account.provider == CatalogProvider::Github && std::holds_alternative<GithubOfficialSecret>(account.secret)) {
      broker_account = &account;
      break;
    }
  }
  // The existence of a broker account decides the path, not its grants. If that account lacks the
  // repository, the review is refused below and does not fall back to the app key.
  if (!broker_account) return publish_legacy(runtime, job, *target, *publish);
  if (auto granted = broker_grant(saved, *job, *broker_account, target->repository); !granted) {
    return std::unexpected(std::move(granted.error()));
  }
  const tarn_github::broker_client::Review review{target->number, {target->head, publish->baseSha}, publish->review};
  return connector_task(runtime, [webhooks = runtime.webhooks, catalog = runtime.catalog, job, target = *target,
                                  review] {
    return publish_trigger_review_broker(*webhooks->triggers, *job, *catalog, target, review);
  });
}

class TriggerToolHandler final : public tarn_core::agents::ToolHandler {
 public:
  explicit TriggerToolHandler(std::shared_ptr<TriggerRuntime> runtime) : runtime_(std::move(runtime)) {}
  // The session id serves as the key to the job. The second argument plays no part in the answer.
  tarn_core::agents::ToolOutcome call(const std::string& session_id, const std::string&,
                                      const json::Value& arguments, const std::string& tool) override {
    return trigger_tool_server(*runtime_, session_id, tool, arguments);
  }

 private:
  std::shared_ptr<TriggerRuntime> runtime_;
};

}  // namespace

json::Value trigger_tool_server(TriggerRuntime& runtime, std::string_view key, std::string_view tool,
                                const json::Value& arguments) {
  // The shared pointer is held for the whole call, so the reference taken from it below stays
  // valid even if the turn ends meanwhile. Looking the job up first also means that an ended turn
  // gets the same refusal for any tool.
  auto job = active_job(runtime, key);
  if (!job) return tool_result(std::unexpected(std::move(job.error())));
  const json::Object* object = arguments.as_object();
  // The limit applies to the arguments as written back to JSON, not to the bytes received.
  // Anything but an object is refused, so a tool without arguments must be called with {}.
  if (!object || json::write(arguments).size() > kArgumentLimit) return tool_result(refuse(kCheckArguments));
  // A tool that takes no arguments matches only an empty object. Called with {"x": 1},
  // bot_trigger_event falls through every line below and is reported as unavailable.
  const bool no_arguments = object->empty();
  const ClaimedJob& claimed = **job;
  if (tool == "bot_trigger_event" && no_arguments) return tool_result(json::to_json(claimed.event));
  if (tool == "bot_connector_list" && no_arguments) return tool_result(connector_list(runtime, claimed));
  if (tool == "bot_connector_read") return tool_result(connector_read(runtime, key, claimed, arguments));
  if (tool == "bot_trigger_read_pull_request") return tool_result(read_pull_request(runtime, claimed, arguments));
  if (tool == "bot_trigger_run_check" && no_arguments) return tool_result(run_check(runtime, claimed));
  if (tool == "bot_trigger_publish_review") return tool_result(publish_review(runtime, *job, arguments));
  return tool_result(refuse(kToolUnavailable));
}

std::shared_ptr<tarn_core::agents::ToolHandler> trigger_tool_handler(std::shared_ptr<TriggerRuntime> runtime) {
  return std::make_shared<TriggerToolHandler>(std::move(runtime));
}

}  // namespace tarn::bots::bot_trigger_runtime
