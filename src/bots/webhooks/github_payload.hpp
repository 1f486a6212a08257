#pragma once
// A GitHub delivery (`pull_request`, `workflow_run`) as one trigger event,
// with the digest that makes it count once per source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/connection_kind.hpp"
#include "bots/model/trigger_event_records.hpp"
#include "core/json.hpp"

namespace tarn::bots::bot_triggers {

enum class MappingOutcome { Mapped, Ignored, Invalid };

struct GithubMapping {
  MappingOutcome outcome = MappingOutcome::Ignored;
  TriggerEvent event;
  std::string digest;
  std::optional<std::uint64_t> run_id;  // failed workflow runs only
};

/// A JSON integer written without fraction, sign or exponent, 1 to 2^53 - 1.
std::optional<std::uint64_t> valid_id(const tarn_core::json::Value* value);

/// 40 or 64 hexadecimal digits, either case.
bool is_commit_id(std::string_view text);

/// A name git and GitHub both accept as a branch, 1 to 200 bytes.
bool is_branch_name(std::string_view text);

/// The names of the first 100 entries of `labels` that are plain texts of 1 to 120 bytes, at most 32, each once.
std::vector<std::string> label_names(const tarn_core::json::Value* labels);

/// Whether `head` is another repository than `base`.
bool is_fork(const tarn_core::json::Value* base, const tarn_core::json::Value* head);

std::optional<std::string> branch_name(const tarn_core::json::Value* value);

GithubMapping map_github_payload(ConnectionKind kind, std::string_view granted_repository,
                                 std::optional<std::string_view> github_event, std::string_view body,
                                 const tarn_core::json::Value& parsed);

}  // namespace tarn::bots::bot_triggers
