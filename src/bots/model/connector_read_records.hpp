#pragma once
// What a bot asks of a connector and the review it proposes for the owner to
// post: the records the connector tools, the request card and the catalogue share.

#include <cstdint>
#include <optional>
#include <string>

#include "bots/model/catalog_records.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "github/broker_client.hpp"
#include "github/github_records.hpp"

namespace tarn::bots {

/// The arguments of `bot_connector_read`: one operation of one granted provider.
struct CatalogRead {
  CatalogProvider provider = CatalogProvider::Github;
  std::string operation;
  tarn_core::json::Value arguments = tarn_core::json::Object{};
};

/// The arguments of `bot_github_read_pull_request`: the pull request, and a
/// page of its files when one is asked for.
struct Pull {
  std::uint64_t number = 0;
  std::optional<std::uint32_t> page;  // null reads as no page
  std::optional<std::string> repository_id;
};

/// The arguments of `bot_github_prepare_review`: the comment review the bot
/// drafted for the revision it read.
struct Prepare {
  std::uint64_t number = 0;
  std::optional<std::string> repository_id;
  tarn_github::GitHubPrRevision revision;
  tarn_github::GitHubReviewDraft draft;
};

/// A comment review prepared in a chat turn, waiting for the owner's approval.
struct PreparedGitHubReview {
  std::string repository;  // owner/name of the granted repository
  std::string generation;  // the grant's generation when it was prepared
  tarn_github::broker_client::Review review;
  friend bool operator==(const PreparedGitHubReview&, const PreparedGitHubReview&) = default;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::CatalogRead> {
  using T = tarn::bots::CatalogRead;
  static constexpr std::string_view name = "CatalogRead";
  static constexpr auto fields = std::tuple{field("provider", &T::provider), field("operation", &T::operation),
                                            field("arguments", &T::arguments).defaulted()};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::Pull> {
  using T = tarn::bots::Pull;
  static constexpr std::string_view name = "Pull";
  static constexpr auto fields = std::tuple{field("number", &T::number), field("page", &T::page),
                                            field("repositoryId", &T::repository_id)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::Prepare> {
  using T = tarn::bots::Prepare;
  static constexpr std::string_view name = "Prepare";
  static constexpr auto fields = std::tuple{field("number", &T::number), field("repositoryId", &T::repository_id),
                                            field("revision", &T::revision), field("draft", &T::draft)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::PreparedGitHubReview> {
  using T = tarn::bots::PreparedGitHubReview;
  static constexpr std::string_view name = "PreparedGitHubReview";
  static constexpr auto fields = std::tuple{field("repository", &T::repository),
                                            field("generation", &T::generation), field("review", &T::review)};
};
