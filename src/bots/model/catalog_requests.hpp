/*
 * A request arrives as one JSON object whose "action" picks the alternative of CatalogRequest; the
 * remaining members fill that alternative's struct. The reply is a CatalogView, built from the
 * account views of catalog_views.hpp plus the open sign-in and the repositories on offer. Member
 * names are in camel case because they equal the JSON names the panel uses, unlike the stored
 * records with their snake case. A new action needs a struct, a mapping, a place in the variant
 * and a name at the same place in the list of names.
 */
#pragma once
// What the connector panel asks of the catalogue and what it is answered:
// one request of `bots_catalog`, and the whole catalogue as the calling bot
// (or the profile) sees it. No view carries a credential.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bots/model/catalog_records.hpp"
#include "bots/model/catalog_views.hpp"
#include "core/json_record.hpp"

namespace tarn::bots {

namespace catalog_request {
// Has no members; as the first alternative it is also what a default-constructed CatalogRequest
// holds.
struct List {};
struct Start {
  CatalogProvider provider = CatalogProvider::Github;
};
struct FinishGitHub {
  std::string flowId;
  std::string code;
};
// Poll and Cancel carry the same single member, as do Repositories, Revoke and Disconnect. They
// stay separate types so that code visiting the variant can tell the actions apart by type.
struct Poll {
  std::string flowId;
};
struct Cancel {
  std::string flowId;
};
struct Repositories {
  std::string accountId;
};
struct Assign {
  std::string accountId;
  // Empty when the request names no repository; RevokeRepository, in contrast, must name one.
  std::optional<std::string> repositoryId;
  // False when the request leaves it out, so comment rights have to be asked for. A stored
  // ScopedRepository has the opposite default: without can_comment it reads as true. Code turning
  // one into the other must copy the value explicitly.
  bool canComment = false;
};
// Names one repository of the account, where Revoke names the account alone.
struct RevokeRepository {
  std::string accountId;
  std::string repositoryId;
};
struct Revoke {
  std::string accountId;
};
struct Disconnect {
  std::string accountId;
};
}  // namespace catalog_request

/// One request of the connector panel, tagged by "action".
struct CatalogRequest
    : std::variant<catalog_request::List, catalog_request::Start, catalog_request::FinishGitHub,
                   catalog_request::Poll, catalog_request::Cancel, catalog_request::Repositories,
                   catalog_request::Assign, catalog_request::RevokeRepository, catalog_request::Revoke,
                   catalog_request::Disconnect> {
  using variant::variant;
};

/// A repository an account can grant: `id` is "installation:repository".
struct CatalogRepositoryView {
  // Two numbers in one text: installation 12 and repository 34 give "12:34". They correspond to
  // the separate integer members of ScopedRepository.
  std::string id;
  std::string label;
  friend bool operator==(const CatalogRepositoryView&, const CatalogRepositoryView&) = default;
};

/// The sign-in that is open.
struct CatalogPrompt {
  std::string id;
  CatalogProvider provider = CatalogProvider::Github;
  std::string url;
  bool needsConnectionCode = false;
  // In seconds; 2 unless the code that builds the prompt sets another value.
  std::uint32_t retryAfterSecs = 2;
  friend bool operator==(const CatalogPrompt&, const CatalogPrompt&) = default;
};

// Default-constructed, it is a valid answer for an empty catalogue: no accounts, no prompt, no
// repositories and both flags false.
struct CatalogView {
  std::vector<CatalogAccountView> accounts;
  // Holds at most one sign-in, and is empty when none is open.
  std::optional<CatalogPrompt> prompt;
  std::vector<CatalogRepositoryView> repositories;
  bool officialGithubReady = false;
  bool remoteRevoked = false;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::catalog_request::List> {
  static constexpr std::string_view name = "List";
  // An empty tuple: the action alone makes the request complete. List is the only one of the ten
  // requests whose mapping does not set deny_unknown.
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::catalog_request::Start> {
  using T = tarn::bots::catalog_request::Start;
  static constexpr std::string_view name = "Start";
  static constexpr auto fields = std::tuple{field("provider", &T::provider)};
  // Members not named in `fields` make the request fail instead of being ignored, so a panel that
  // sends a new member needs the matching struct and mapping first.
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::catalog_request::FinishGitHub> {
  using T = tarn::bots::catalog_request::FinishGitHub;
  static constexpr std::string_view name = "FinishGitHub";
  static constexpr auto fields = std::tuple{field("flowId", &T::flowId), field("code", &T::code)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::catalog_request::Poll> {
  using T = tarn::bots::catalog_request::Poll;
  static constexpr std::string_view name = "Poll";
  static constexpr auto fields = std::tuple{field("flowId", &T::flowId)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::catalog_request::Cancel> {
  using T = tarn::bots::catalog_request::Cancel;
  static constexpr std::string_view name = "Cancel";
  static constexpr auto fields = std::tuple{field("flowId", &T::flowId)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::catalog_request::Repositories> {
  using T = tarn::bots::catalog_request::Repositories;
  static constexpr std::string_view name = "Repositories";
  static constexpr auto fields = std::tuple{field("accountId", &T::accountId)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::catalog_request::Assign> {
  using T = tarn::bots::catalog_request::Assign;
  static constexpr std::string_view name = "Assign";
  // Only accountId is required. An optional member may be missing without being marked, but a bool
  // may not, hence defaulted() on canComment.
  static constexpr auto fields = std::tuple{field("accountId", &T::accountId), field("repositoryId", &T::repositoryId),
                                            field("canComment", &T::canComment).defaulted()};
  // Matters most here: a misspelt "cancomment" is refused, where otherwise it would quietly read
  // as canComment false.
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::catalog_request::RevokeRepository> {
  using T = tarn::bots::catalog_request::RevokeRepository;
  static constexpr std::string_view name = "RevokeRepository";
  // Both members are plain strings without a default, so a request lacking repositoryId fails and
  // cannot be taken for a Revoke of the whole account.
  static constexpr auto fields = std::tuple{field("accountId", &T::accountId), field("repositoryId", &T::repositoryId)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::catalog_request::Revoke> {
  using T = tarn::bots::catalog_request::Revoke;
  static constexpr std::string_view name = "Revoke";
  static constexpr auto fields = std::tuple{field("accountId", &T::accountId)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::catalog_request::Disconnect> {
  using T = tarn::bots::catalog_request::Disconnect;
  static constexpr std::string_view name = "Disconnect";
  static constexpr auto fields = std::tuple{field("accountId", &T::accountId)};
  static constexpr bool deny_unknown = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::CatalogRequest> {
  static constexpr std::string_view name = "CatalogRequest";
  static constexpr std::string_view doc = " One request of the connector panel to the connector catalogue.";
  // The tag shares the object with the members: {"action":"poll","flowId":"f"} becomes a Poll
  // whose flowId is "f".
  static constexpr auto tagging = internally_tagged("action");
  // Paired with the alternatives by position: index 3, "poll", is catalog_request::Poll, and index
  // 8, "revoke", is Revoke. The array's fixed size does not catch two names in the wrong order,
  // which would run one action in place of another.
  static constexpr std::array<std::string_view, 10> names = {
      "list", "start", "finishGitHub", "poll", "cancel", "repositories", "assign", "revokeRepository", "revoke",
      "disconnect"};
  static constexpr bool positional = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::CatalogRepositoryView> {
  using T = tarn::bots::CatalogRepositoryView;
  static constexpr std::string_view name = "CatalogRepositoryView";
  static constexpr std::string_view doc = " A repository an account can grant to a bot.";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("label", &T::label)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::CatalogPrompt> {
  using T = tarn::bots::CatalogPrompt;
  static constexpr std::string_view name = "CatalogPrompt";
  static constexpr std::string_view doc = " The sign-in that is open, with the address the browser opens.";
  // All five members are required on reading, since none is optional or marked defaulted; the
  // initialisers in the struct serve code that builds a prompt.
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("provider", &T::provider), field("url", &T::url),
                 field("needsConnectionCode", &T::needsConnectionCode), field("retryAfterSecs", &T::retryAfterSecs)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::CatalogView> {
  using T = tarn::bots::CatalogView;
  static constexpr std::string_view name = "CatalogView";
  static constexpr std::string_view doc =
      " The connector catalogue as one bot, or the profile, sees it. It carries no credential.";
  // `prompt` has no omit_empty(), so a view without an open sign-in still carries the member, as
  // null.
  static constexpr auto fields =
      std::tuple{field("accounts", &T::accounts), field("prompt", &T::prompt),
                 field("repositories", &T::repositories), field("officialGithubReady", &T::officialGithubReady),
                 field("remoteRevoked", &T::remoteRevoked)};
};
