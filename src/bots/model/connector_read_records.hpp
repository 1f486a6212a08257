#pragma once
// What a bot asks of a connector and the review it proposes for the owner to
// post: the records the connector tools, the request card and the catalogue share.

#include <string>

#include "bots/model/catalog_records.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "github/broker_client.hpp"

namespace tarn::bots {

/// The arguments of `bot_connector_read`: one operation of one granted provider.
struct CatalogRead {
  CatalogProvider provider = CatalogProvider::Github;
  std::string operation;
  tarn_core::json::Value arguments = tarn_core::json::Object{};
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
};
template <>
struct tarn_core::json::Mapping<tarn::bots::PreparedGitHubReview> {
  using T = tarn::bots::PreparedGitHubReview;
  static constexpr std::string_view name = "PreparedGitHubReview";
  static constexpr auto fields = std::tuple{field("repository", &T::repository),
                                            field("generation", &T::generation), field("review", &T::review)};
};
