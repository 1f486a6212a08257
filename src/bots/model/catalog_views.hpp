/*
 * Holds the outward forms of the stored records: CatalogAccountView goes into the panel's
 * CatalogView, ConnectionEntry into the answer to the bot, and both list repositories as
 * CatalogGrantView. None of the types has a member for a secret, so whoever fills them copies
 * single values from an Account and never the record itself.
 */
#pragma once
// What the connector catalogue shows of its accounts, and the connection
// entries the bot tool `bot_connector_list` answers with.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bots/model/catalog_records.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {

/// One granted repository: `id` is its selection "installation:repository".
struct CatalogGrantView {
  std::string id;
  std::string label;
  // Starts as false, whereas ScopedRepository::can_comment starts as true; a view built without
  // copying the value shows less than was granted.
  bool canComment = false;
  friend bool operator==(const CatalogGrantView&, const CatalogGrantView&) = default;
};

// Repeats id, label and provider of an Account; the other members depend on who is looking or are
// worked out from the assignments.
struct CatalogAccountView {
  std::string id;
  CatalogProvider provider = CatalogProvider::Github;
  std::string label;
  bool assigned = false;
  bool officialGithub = false;
  std::optional<std::string> repository;
  std::vector<CatalogGrantView> grants;
  std::vector<std::string> usedBy;
  friend bool operator==(const CatalogAccountView&, const CatalogAccountView&) = default;
};

/// One connector a bot may read, as the bot is told of it.
struct ConnectionEntry {
  CatalogProvider provider = CatalogProvider::Github;
  std::optional<std::string> server;
  std::optional<std::string> repository;
  std::vector<CatalogGrantView> repositories;
  // Together with readOnly this starts at the most limited claim: an entry filled in no further
  // tells the bot it may only read.
  bool commentReviews = false;
  // Pairs in a vector, not a map: the order of insertion is kept and equal first texts may repeat.
  std::vector<std::pair<std::string, std::string>> operations;
  bool readOnly = true;
};

// Wraps the list in an object, so the answer is {"connections":[]} when the bot has no connector.
struct ConnectorList {
  std::vector<ConnectionEntry> connections;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::CatalogGrantView> {
  using T = tarn::bots::CatalogGrantView;
  static constexpr std::string_view name = "CatalogGrantView";
  static constexpr std::string_view doc = " One repository a bot was granted, and whether it may post comment reviews there.";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("label", &T::label), field("canComment", &T::canComment)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::CatalogAccountView> {
  using T = tarn::bots::CatalogAccountView;
  static constexpr std::string_view name = "CatalogAccountView";
  static constexpr std::string_view doc = " One connected account, with what the bot in view holds of it.";
  // Every member is written, with a null `repository` and empty lists included, so the panel can
  // count on all eight being there.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),       field("provider", &T::provider),     field("label", &T::label),
      field("assigned", &T::assigned), field("officialGithub", &T::officialGithub),
      field("repository", &T::repository), field("grants", &T::grants), field("usedBy", &T::usedBy)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::ConnectionEntry> {
  using T = tarn::bots::ConnectionEntry;
  static constexpr std::string_view name = "ConnectionEntry";
  // `server` and `repository` are optional but not omitted when empty: the bot sees null for the
  // one that does not apply.
  static constexpr auto fields =
      std::tuple{field("provider", &T::provider),         field("server", &T::server),
                 field("repository", &T::repository),     field("repositories", &T::repositories),
                 field("commentReviews", &T::commentReviews), field("operations", &T::operations),
                 field("readOnly", &T::readOnly)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::ConnectorList> {
  using T = tarn::bots::ConnectorList;
  static constexpr std::string_view name = "ConnectorList";
  static constexpr auto fields = std::tuple{field("connections", &T::connections)};
};
