#pragma once
// What a bot asks the person for, as the chat card shows it and the
// conversation stores it inside the asking message. Every member has a
// default, so an older stored request that lacks some still reads.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bots/model/configuration_change.hpp"
#include "bots/model/connector_read_records.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {

enum class RequestKind { Project, Commands, Workers, Configuration, GithubReview };

enum class AccessState { Pending, Approved, Denied };

struct AccessRequest {
  RequestKind kind = RequestKind::Project;
  std::vector<std::string> items;
  std::optional<std::string> repo_id;
  AccessState state = AccessState::Pending;
  // Read as their records: a stored change or review that does not read
  // fails the whole request, so a card never holds what cannot be applied.
  std::optional<ConfigurationChange> configuration;
  std::optional<PreparedGitHubReview> github_review;
  std::optional<std::string> after_reply;
  friend bool operator==(const AccessRequest&, const AccessRequest&) = default;
};

/// Same kind, project, change and review, and the same items in any order (repeats count).
inline bool same_request(const AccessRequest& a, const AccessRequest& b) {
  if (a.kind != b.kind || a.repo_id != b.repo_id || a.configuration != b.configuration ||
      a.github_review != b.github_review) {
    return false;
  }
  auto left = a.items;
  auto right = b.items;
  std::ranges::sort(left);
  std::ranges::sort(right);
  return left == right;
}

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::RequestKind> {
  using E = tarn::bots::RequestKind;
  static constexpr std::string_view name = "RequestKind";
  static constexpr std::string_view doc =
      "What a bot asks the person for. The card in the chat is the same for every kind: it lists the\n"
      "items, and the person approves or refuses. Only what approving does depends on the kind.";
  static constexpr auto names = enum_names<E>(
      {{E::Project, "project", " Read a registered project and coordinate workers in its team."},
       {E::Commands, "commands", " Run commands that match patterns like `minha-cli *`."},
       {E::Workers, "workers", " Legacy card: acknowledge existing project access, but never restore a revoked grant."},
       {E::Configuration, "configuration"},
       {E::GithubReview, "githubReview"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::AccessState> {
  using E = tarn::bots::AccessState;
  static constexpr std::string_view name = "AccessState";
  static constexpr std::string_view doc =
      "Where an access request stands. A request is answered once: pending becomes approved or denied.";
  static constexpr auto names =
      enum_names<E>({{E::Pending, "pending"}, {E::Approved, "approved"}, {E::Denied, "denied"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::AccessRequest> {
  using R = tarn::bots::AccessRequest;
  static constexpr std::string_view name = "AccessRequest";
  static constexpr std::string_view doc = "A bot's request, as the chat shows it.";
  static constexpr bool defaulted = true;
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind),
      field("items", &R::items).doc(" What is asked: the project's name, or the command patterns."),
      field("repoId", &R::repo_id).doc(" The project asked for, when the kind is `project`."),
      field("state", &R::state),
      field("configuration", &R::configuration)
          .omit_empty()
          .doc(" The change a configuration request proposes; applied only when the person approves it."),
      field("githubReview", &R::github_review).omit_empty(),
      field("afterReply", &R::after_reply)
          .omit_empty()
          .doc(" ID of the reply this nonblocking request belongs below, if it was made during a direct turn."),
  };
};
