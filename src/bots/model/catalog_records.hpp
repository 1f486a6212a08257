/*
 * Plain structs come first, then one JSON mapping for each, so records are read and written
 * without code of their own. Saved is the root; an Assignment names its Account by the text in
 * account_id, and the types do not enforce that such an account exists. The order of fields in a
 * mapping is the order members are written in, and also the order of elements when a record is
 * read from an array. Changing a mapped name or that order therefore changes what stored documents
 * mean.
 */
#pragma once
// The connector settings document "bot-catalog-accounts.json": the connected
// accounts with their stored credentials, and each grant of one to a bot. The
// grant of GitHub events kept in a webhook connection lives here too.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::bots {

enum class CatalogProvider { Github, Linear, Sentry };
// The providers without GitHub, as a type of its own, so an OAuthGrant cannot name GitHub as its
// app.
enum class CatalogApp { Linear, Sentry };

/// The OAuth grant of a hosted MCP connector.
struct OAuthGrant {
  CatalogApp app = CatalogApp::Linear;
  std::string access_token;
  // Empty when no expiry is known; it is then written as null, not left out.
  std::optional<std::int64_t> expires_at;
  std::string client_id;
  std::optional<std::string> refresh_token;
  friend bool operator==(const OAuthGrant&, const OAuthGrant&) = default;
};

/// GitHub App user tokens of an account connected through the user's own App.
struct GithubSecret {
  std::string client_id;
  std::string access_token;
  std::optional<std::string> refresh_token;
  // May be missing from a stored account; it then reads as empty and is written back as null.
  std::optional<std::int64_t> refresh_expires_at;
  std::optional<std::int64_t> expires_at;
  friend bool operator==(const GithubSecret&, const GithubSecret&) = default;
};

// Wraps the grant in a member of its own, so the stored form nests it: "kind" stands beside
// "grant", not among the token members.
struct OfficialMcpSecret {
  OAuthGrant grant;
  friend bool operator==(const OfficialMcpSecret&, const OfficialMcpSecret&) = default;
};

/// A GitHub account connected through the broker: its origin and session token.
struct GithubOfficialSecret {
  std::string origin;
  std::string token;
  friend bool operator==(const GithubOfficialSecret&, const GithubOfficialSecret&) = default;
};

/// The stored credentials of one account, tagged by "kind".
struct Secret : std::variant<GithubSecret, OfficialMcpSecret, GithubOfficialSecret> {
  using variant::variant;
};

// Test failures print records; credentials must never show there.
void PrintTo(const Secret& secret, std::ostream* out);

// The provider alone does not tell which credential is held: a "github" account may carry a
// GithubSecret or a GithubOfficialSecret. Code that needs the token must look at the alternative
// held in `secret`.
struct Account {
  std::string id;
  std::string label;
  CatalogProvider provider = CatalogProvider::Github;
  std::string version;
  Secret secret;
  // Secret is compared through std::variant, so secrets of different kinds are unequal whatever
  // they hold, and every alternative needs an operator== of its own.
  friend bool operator==(const Account&, const Account&) = default;
};

/// The broker's grant of one repository.
struct OfficialScope {
  std::string origin;
  std::string generation;
  std::string token;
  friend bool operator==(const OfficialScope&, const OfficialScope&) = default;
};
// GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of their types. Origin and generation are shown, the token is not.
void PrintTo(const OfficialScope& scope, std::ostream* out);

struct ScopedRepository {
  // Both ids are unsigned 64-bit and keep the full range through JSON; a negative number makes the
  // read fail.
  std::uint64_t installation = 0;
  std::uint64_t repository = 0;
  std::string label;
  // Holds a value only for a repository with a broker's grant; when empty, the member is left out
  // of the JSON altogether.
  std::optional<OfficialScope> official;
  // A stored repository without this member reads as true, so a writer that means "no comments"
  // has to store false explicitly.
  bool can_comment = true;
  // Reads as an empty string when the stored repository lacks it, and is written even then.
  std::string webhook_generation;
  friend bool operator==(const ScopedRepository&, const ScopedRepository&) = default;
};

/// One grant of an account to the bot whose owner key is `owner`.
struct Assignment {
  std::string owner;
  std::string account_id;
  // Empty for a grant that names no repository; written as null.
  std::optional<ScopedRepository> repository;
  friend bool operator==(const Assignment&, const Assignment&) = default;
};

// Either list may be missing and then reads as empty, but an explicit null for `accounts` is an
// error.
struct Saved {
  std::vector<Account> accounts;
  std::vector<Assignment> assignments;
  friend bool operator==(const Saved&, const Saved&) = default;
};

/// The grant of GitHub events for one repository, kept in a webhook connection.
struct GitEventGrant {
  std::string account_id;
  std::string selector;
  std::string generation;
  std::uint64_t repository = 0;
  std::string name;
  friend bool operator==(const GitEventGrant&, const GitEventGrant&) = default;
};

/// The JSON name of a provider: "github", "linear" or "sentry".
std::string_view provider_name(CatalogProvider provider);

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::CatalogProvider> {
  using E = tarn::bots::CatalogProvider;
  // These texts are what documents hold, and provider_name() repeats them in its own switch, so a
  // new provider has to be added in both places.
  static constexpr auto names = enum_names<E>({{E::Github, "github"}, {E::Linear, "linear"}, {E::Sentry, "sentry"}});
};
template <>
struct tarn_core::json::Mapping<tarn::bots::CatalogApp> {
  using E = tarn::bots::CatalogApp;
  static constexpr auto names = enum_names<E>({{E::Linear, "linear"}, {E::Sentry, "sentry"}});
};
template <>
struct tarn_core::json::Mapping<tarn::bots::OAuthGrant> {
  using T = tarn::bots::OAuthGrant;
  static constexpr std::string_view name = "OAuthGrant";
  static constexpr auto fields =
      std::tuple{field("app", &T::app), field("access_token", &T::access_token), field("expires_at", &T::expires_at),
                 field("client_id", &T::client_id), field("refresh_token", &T::refresh_token)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::GithubSecret> {
  using T = tarn::bots::GithubSecret;
  static constexpr std::string_view name = "Github";
  // Only refresh_expires_at is marked defaulted, yet the other optional members may be missing
  // too: an account with just client_id and access_token reads well and is written with three
  // nulls.
  static constexpr auto fields = std::tuple{
      field("client_id", &T::client_id), field("access_token", &T::access_token),
      field("refresh_token", &T::refresh_token), field("refresh_expires_at", &T::refresh_expires_at).defaulted(),
      field("expires_at", &T::expires_at)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::OfficialMcpSecret> {
  using T = tarn::bots::OfficialMcpSecret;
  static constexpr std::string_view name = "OfficialMcp";
  static constexpr auto fields = std::tuple{field("grant", &T::grant)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::GithubOfficialSecret> {
  using T = tarn::bots::GithubOfficialSecret;
  static constexpr std::string_view name = "GithubOfficial";
  static constexpr auto fields = std::tuple{field("origin", &T::origin), field("token", &T::token)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::Secret> {
  static constexpr std::string_view name = "Secret";
  // The tag sits in the same object as the members of the chosen alternative, and is written
  // first. A secret without "kind" cannot be read.
  static constexpr auto tagging = internally_tagged("kind");
  // Matched to the variant's alternatives by position: index 1, "officialmcp", is
  // OfficialMcpSecret. Swapping two entries would read one kind of credential as another; the
  // table in PrintTo follows the same order.
  static constexpr std::array<std::string_view, 3> names = {"github", "officialmcp", "githubofficial"};
  static constexpr bool positional = true;
};
template <>
struct tarn_core::json::Mapping<tarn::bots::Account> {
  using T = tarn::bots::Account;
  static constexpr std::string_view name = "Account";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("label", &T::label), field("provider", &T::provider),
                 field("version", &T::version), field("secret", &T::secret)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::OfficialScope> {
  using T = tarn::bots::OfficialScope;
  static constexpr std::string_view name = "OfficialScope";
  static constexpr auto fields =
      std::tuple{field("origin", &T::origin), field("generation", &T::generation), field("token", &T::token)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::ScopedRepository> {
  using T = tarn::bots::ScopedRepository;
  static constexpr std::string_view name = "ScopedRepository";
  // Three members may be missing: `official` reads as empty, can_comment as true and
  // webhook_generation as "". Only `official` is also left out on writing, so the other two appear
  // in the document after its first rewrite.
  static constexpr auto fields = std::tuple{
      field("installation", &T::installation), field("repository", &T::repository), field("label", &T::label),
      field("official", &T::official).defaulted().omit_empty(), field("can_comment", &T::can_comment).defaulted(),
      field("webhook_generation", &T::webhook_generation).defaulted()};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::Assignment> {
  using T = tarn::bots::Assignment;
  static constexpr std::string_view name = "Assignment";
  static constexpr auto fields =
      std::tuple{field("owner", &T::owner), field("account_id", &T::account_id), field("repository", &T::repository)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::Saved> {
  using T = tarn::bots::Saved;
  static constexpr std::string_view name = "Saved";
  // Lets the whole record be partial: "{}" and "[]" both read as a Saved with two empty lists.
  static constexpr bool defaulted = true;
  static constexpr auto fields = std::tuple{field("accounts", &T::accounts), field("assignments", &T::assignments)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::GitEventGrant> {
  using T = tarn::bots::GitEventGrant;
  static constexpr std::string_view name = "GitEventGrant";
  // As an array this needs all five elements in this order: ["a","s","g",7,"n"] sets repository to
  // 7 and name to "n", while four elements are refused.
  static constexpr auto fields =
      std::tuple{field("account_id", &T::account_id), field("selector", &T::selector),
                 field("generation", &T::generation), field("repository", &T::repository), field("name", &T::name)};
};
