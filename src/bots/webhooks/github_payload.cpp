/*
 * Reads a parsed GitHub delivery into one trigger event and a digest. The mapping first checks
 * that the payload names the granted repository, fills in the facts both event types share, and
 * hands over to the pull request or workflow run mapper. Those go through null-tolerant JSON
 * lookups and the id, commit, branch, label and fork rules. A delivery of no interest ends as
 * Ignored, one with broken required facts as Invalid, and a mapped event must still pass the
 * metadata check.
 */
#include "bots/webhooks/github_payload.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "bots/webhooks/event_metadata.hpp"
#include "core/agents/hook_files.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::bot_triggers {
namespace json = tarn_core::json;

namespace {

constexpr std::uint64_t kMaxId = 9007199254740991ULL;

// Null in gives null out, so lookups can be nested: member(member(pull, "base"), "ref") is null
// when any step is absent or not an object.
const json::Value* member(const json::Value* value, std::string_view key) {
  if (!value) return nullptr;
  const json::Object* object = value->as_object();
  return object ? object->find(key) : nullptr;
}

const std::string* text_of(const json::Value* value) { return value ? value->as_string() : nullptr; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return tarn_core::text::lower_ascii(a) == tarn_core::text::lower_ascii(b);
}

// Works on code points, not bytes, so that spaces outside ASCII such as U+00A0 are found as well.
bool has_white_space_or_control(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = tarn_core::text::next_code_point(text, at);
    if (tarn_core::text::is_control(c) || tarn_core::text::is_unicode_space(c)) return true;
  }
  return false;
}

std::string digest_of(std::string_view bytes) { return tarn_core::agents::hook_files::sha256_hex(bytes); }

GithubMapping outcome(MappingOutcome kind) { return GithubMapping{.outcome = kind}; }

GithubMapping map_pull_request(GithubMapping mapped, std::string_view action, const json::Value& payload,
                               std::string_view body) {
  const json::Value* repository = member(&payload, "repository");
  const json::Value* pull = member(&payload, "pull_request");
  const json::Value* head = member(pull, "head");
  if (action == "opened") {
    mapped.event.event = TriggerEventKind::PullOpened;
  } else if (action == "reopened") {
    mapped.event.event = TriggerEventKind::PullReopened;
  } else if (action == "synchronize") {
    mapped.event.event = TriggerEventKind::PullUpdated;
  } else if (action == "ready_for_review") {
    mapped.event.event = TriggerEventKind::PullReady;
  } else {
    return outcome(MappingOutcome::Ignored);
  }
  auto number = valid_id(member(&payload, "number"));
  if (!number || !valid_id(member(repository, "id"))) return outcome(MappingOutcome::Invalid);
  // The inner number may be absent, but if present it must agree. An unusable one yields an empty
  // optional, which differs from the valid outer number and is refused too.
  if (const json::Value* inner = member(pull, "number"); inner && valid_id(inner) != number) {
    return outcome(MappingOutcome::Invalid);
  }
  const std::string* sha = text_of(member(head, "sha"));
  if (!sha || !is_commit_id(*sha)) return outcome(MappingOutcome::Invalid);
  mapped.event.headSha = *sha;
  // A missing or unacceptable branch leaves the field empty rather than making the delivery
  // invalid, unlike the commit id above.
  mapped.event.branch = branch_name(member(member(pull, "base"), "ref"));
  mapped.event.pullRequest = number;
  // Only an explicit false is a ready pull request; a payload without the flag counts as a draft.
  const json::Value* draft = member(pull, "draft");
  mapped.event.draft = !(draft && draft->as_bool() == false);
  mapped.event.fork = is_fork(repository, member(head, "repo"));
  mapped.event.labels = label_names(member(pull, "labels"));
  // The whole body is hashed, so the same bytes sent again give the same digest, while any change
  // in the payload gives a new one.
  mapped.digest = digest_of(body);
  mapped.outcome = MappingOutcome::Mapped;
  return mapped;
}

GithubMapping map_workflow_run(GithubMapping mapped, ConnectionKind kind, std::string_view action,
                               std::string_view granted_repository, const json::Value& payload) {
  const json::Value* repository = member(&payload, "repository");
  const json::Value* run = member(&payload, "workflow_run");
  // Action and conclusion are tested before any id, so a run that has not failed is Ignored even
  // if its ids are unusable.
  if (action != "completed") return outcome(MappingOutcome::Ignored);
  const std::string* conclusion = text_of(member(run, "conclusion"));
  if (!conclusion || *conclusion != "failure") return outcome(MappingOutcome::Ignored);
  auto run_id = valid_id(member(run, "id"));
  if (!run_id) return outcome(MappingOutcome::Invalid);
  // A run without an attempt counts as attempt 1 and gets the same digest as one that says 1. An
  // attempt that is present but not a valid id is refused.
  std::uint64_t attempt = 1;
  if (const json::Value* given = member(run, "run_attempt")) {
    auto valid = valid_id(given);
    if (!valid) return outcome(MappingOutcome::Invalid);
    attempt = *valid;
  }
  // Other connection kinds may omit the repository id; the metadata check does not ask for it on a
  // failed run.
  if (kind == ConnectionKind::GithubEvents && !valid_id(member(repository, "id"))) {
    return outcome(MappingOutcome::Invalid);
  }
  mapped.event.event = TriggerEventKind::WorkflowFailed;
  mapped.event.branch = branch_name(member(run, "head_branch"));
  if (const std::string* sha = text_of(member(run, "head_sha")); sha && is_commit_id(*sha)) mapped.event.headSha = *sha;
  // The run is tied to a pull request only when exactly one is listed; with none or several the
  // number stays empty.
  if (const json::Value* pulls = member(run, "pull_requests"); pulls && pulls->as_array() &&
                                                                 pulls->as_array()->size() == 1) {
    mapped.event.pullRequest = valid_id(member(&pulls->as_array()->front(), "number"));
  }
  mapped.event.fork = is_fork(repository, member(run, "head_repository"));
  mapped.event.runId = run_id;
  mapped.event.draft = false;
  mapped.run_id = run_id;
  // Built from the run's identity, not the body, so payloads that differ elsewhere still count
  // once per attempt. Run 42 of "o/r" at attempt 2 hashes "github.workflow_run.failed:o/r:42:2",
  // and attempt 3 counts anew. The granted spelling is used because the payload's may differ in
  // case.
  mapped.digest = digest_of("github.workflow_run.failed:" + std::string(granted_repository) + ":" +
                            std::to_string(*run_id) + ":" + std::to_string(attempt));
  mapped.outcome = MappingOutcome::Mapped;
  return mapped;
}

}  // namespace

std::optional<std::uint64_t> valid_id(const json::Value* value) {
  if (!value || !value->is_number()) return std::nullopt;
  const std::string* text = value->number_text();
  // Sixteen digits is the length of kMaxId. The cap keeps std::stoull from overflowing:
  // 9999999999999999 still fits 64 bits and is then refused by the range check.
  if (!text || text->empty() || text->size() > 16) return std::nullopt;
  if (!std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const std::uint64_t id = std::stoull(*text);
  if (id < 1 || id > kMaxId) return std::nullopt;
  return id;
}

bool is_commit_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool is_branch_name(std::string_view text) {
  if (text.empty() || text.size() > 200) return false;
  if (has_white_space_or_control(text)) return false;
  if (text.find_first_of("*:?[\\^~") != std::string_view::npos) return false;
  if (text.front() == '-' || text.front() == '/' || text.back() == '.' || text.back() == '/') return false;
  if (text == "@") return false;
  for (std::string_view bad : {"@{", "..", "//"}) {
    if (text.find(bad) != std::string_view::npos) return false;
  }
  std::size_t start = 0;
  // Checks each part between slashes. In "a/b.lock/c" the parts are "a" and then "b.lock", which
  // is refused. At the last part end equals the size, so start moves one past it and the loop
  // stops.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (part.starts_with('.') || part.ends_with(".lock")) return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> branch_name(const json::Value* value) {
  const std::string* text = text_of(value);
  if (!text || !is_branch_name(*text)) return std::nullopt;
  return *text;
}

std::vector<std::string> label_names(const json::Value* labels) {
  std::vector<std::string> names;
  const json::Array* entries = labels ? labels->as_array() : nullptr;
  if (!entries) return names;
  const std::size_t seen = std::min<std::size_t>(entries->size(), 100);
  // Two limits apply: how many entries are looked at, and how many names are kept. Skipped and
  // repeated entries use up the first limit but not the second.
  for (std::size_t i = 0; i < seen && names.size() < 32; ++i) {
    const std::string* name = text_of(member(&(*entries)[i], "name"));
    if (!name || !is_display_text(*name, 120)) continue;
    if (std::find(names.begin(), names.end(), *name) != names.end()) continue;
    names.push_back(*name);
  }
  return names;
}

// Ids decide first when both are valid: different ids mean a fork, and equal ids still mean one if
// the head's name is present and does not match. Without both ids the names must match, so missing
// facts, such as a null head, count as a fork.
bool is_fork(const json::Value* base, const json::Value* head) {
  const std::string* base_name = text_of(member(base, "full_name"));
  const std::string* head_name = text_of(member(head, "full_name"));
  auto base_id = valid_id(member(base, "id"));
  auto head_id = valid_id(member(head, "id"));
  if (base_id && head_id) {
    if (*base_id != *head_id) return true;
    return head_name && (!base_name || !equal_ignoring_ascii_case(*head_name, *base_name));
  }
  return !(head_name && base_name && equal_ignoring_ascii_case(*head_name, *base_name));
}

GithubMapping map_github_payload(ConnectionKind kind, std::string_view granted_repository,
                                 std::optional<std::string_view> github_event, std::string_view body,
                                 const json::Value& parsed) {
  const json::Value* repository = member(&parsed, "repository");
  const std::string* full_name = text_of(member(repository, "full_name"));
  if (!full_name || !equal_ignoring_ascii_case(*full_name, granted_repository)) {
    return outcome(MappingOutcome::Ignored);
  }
  const std::string* action_text = text_of(member(&parsed, "action"));
  const std::string action = action_text ? *action_text : std::string();
  GithubMapping mapped;
  // The metadata check refuses zero in id and time, so both start at 1. The receipt's id and the
  // clock replace them when a job is queued.
  mapped.event.id = 1;
  mapped.event.at = 1;
  mapped.event.repository = *full_name;
  mapped.event.repositoryId = valid_id(member(repository, "id"));
  if (!github_event) return outcome(MappingOutcome::Ignored);
  GithubMapping result;
  if (kind == ConnectionKind::GithubEvents && *github_event == "pull_request") {
    result = map_pull_request(std::move(mapped), action, parsed, body);
  } else if (*github_event == "workflow_run" && kind != ConnectionKind::Generic) {
    result = map_workflow_run(std::move(mapped), kind, action, granted_repository, parsed);
  } else {
    return outcome(MappingOutcome::Ignored);
  }
  // Catches a mapped event that breaks a rule of its kind before any receipt is written for it.
  if (result.outcome == MappingOutcome::Mapped && !validate_event_metadata(result.event)) {
    return outcome(MappingOutcome::Invalid);
  }
  return result;
}

}  // namespace tarn::bots::bot_triggers
