#pragma once
// The client of the Tarn GitHub broker, which holds the GitHub App and hands
// the desktop only short bearer tokens: which broker is configured, whether a
// stored connection still belongs to it, and its ten POST requests, each
// turned into its record or one of five failures with a fixed sentence.
// Every call blocks; callers run it as one job on the blocking pool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "github/github_records.hpp"
#include "github/http_transport.hpp"
#include "github/web_address.hpp"

namespace tarn_github::broker_client {

/// The environment variable naming the broker's base address.
inline constexpr const char* kBrokerUrlVariable = "TARN_OFFICIAL_GITHUB_BROKER_URL";
/// The broker used when the variable is unset; its base lies under "/api/github/".
inline constexpr std::string_view kBuiltInOrigin = "https://tarn.typesafe.ai";
inline constexpr std::string_view kBuiltInBase = "https://tarn.typesafe.ai/api/github/";
/// Connections made while this was the built-in address stay valid.
inline constexpr std::string_view kFormerBuiltInAddress = "https://github-broker.typesafe.ai/";
/// The only host a sign-in page may be on.
inline constexpr std::string_view kGitHubWebHost = "github.com";

inline constexpr std::chrono::milliseconds kRequestTimeout{55'000};
inline constexpr std::size_t kAnswerCap = 600'000;

namespace texts {
inline constexpr std::string_view kAddressInvalid = "The Tarn GitHub broker address is invalid.";
inline constexpr std::string_view kBrokerChanged =
    "The configured GitHub service changed. Disconnect GitHub and reconnect.";
}  // namespace texts

enum class BrokerErrorKind { Unavailable, SessionExpired, AccessRefused, PullRequestChanged, Refused };

/// The sentence shown for `kind`.
std::string_view broker_error_text(BrokerErrorKind kind);

/// 43 ASCII letters, digits, "-" or "_": every broker token, proof and code.
bool is_broker_token(std::string_view text);

/// What the desktop hands the client: its transport and its address parser.
struct BrokerPlatform {
  std::shared_ptr<HttpTransport> transport;
  ParseAddress parse_address;
};

/// One broker; cheap to copy, copies share the transport.
class BrokerClient {
 public:
  BrokerClient(WebAddress base, std::shared_ptr<HttpTransport> transport)
      : base_(std::move(base)), transport_(std::move(transport)) {}

  /// The base address as connections store it (their `origin`).
  const std::string& base_address() const { return base_.href; }
  const WebAddress& base() const { return base_; }
  HttpTransport& transport() const { return *transport_; }

  std::chrono::milliseconds request_timeout() const { return timeout_; }
  /// Tests shorten the limit to see a slow broker fail.
  void set_request_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

 private:
  WebAddress base_;
  std::shared_ptr<HttpTransport> transport_;
  std::chrono::milliseconds timeout_ = kRequestTimeout;
};

/// The variable's value: none when unset or not valid UTF-8, else as set.
std::optional<std::string> configured_broker_address();

/// A client for `address`, or kAddressInvalid when it is no absolute URL.
std::expected<BrokerClient, std::string> new_broker_client(std::string_view address, const BrokerPlatform& platform);

/// The configured broker for the variable's value `configured` (none: the
/// built-in one); none when the empty value switches it off.
std::expected<std::optional<BrokerClient>, std::string> official_broker_base(
    const std::optional<std::string>& configured, const BrokerPlatform& platform);

/// The configured broker when a connection stored with `stored_origin` still
/// belongs to it, else the sentence why not.
std::expected<BrokerClient, std::string> check_broker_unchanged(std::string_view stored_origin,
                                                                const std::optional<std::string>& configured,
                                                                const BrokerPlatform& platform);

/// Whether a sign-in address from the broker may be shown: https on GitHub's
/// web host, port 443, no user or password, the authorize path, no fragment.
bool check_authorization_url(std::string_view text, const ParseAddress& parse_address);

/// `path` resolved against the base address as a relative reference.
std::optional<std::string> resolve(const WebAddress& base, std::string_view path);

/// Sends one POST and hands back the body of a 200 answer, or the failure.
/// `body` is the JSON text; none sends "{}".
std::expected<std::string, BrokerErrorKind> post(const BrokerClient& client, std::string_view path,
                                                 std::optional<std::string_view> bearer,
                                                 std::optional<std::string> body);

/// A body record as JSON text, or none when it cannot be sent as JSON.
std::optional<std::string> body_text(std::string text);

/// One broker request whose 200 answer reads as `Answer`.
template <typename Answer, typename Body = std::nullptr_t>
std::expected<Answer, BrokerErrorKind> send_authorized(const BrokerClient& client, std::string_view path,
                                                       std::optional<std::string_view> bearer,
                                                       const std::optional<Body>& body = std::nullopt) {
  if (!resolve(client.base(), path)) return std::unexpected(BrokerErrorKind::Unavailable);
  std::optional<std::string> text;
  if constexpr (!std::is_same_v<Body, std::nullptr_t>) {
    if (body) {
      text = body_text(tarn_core::json::to_json(*body));
      if (!text) return std::unexpected(BrokerErrorKind::Refused);
    }
  }
  auto answer = post(client, path, bearer, std::move(text));
  if (!answer) return std::unexpected(answer.error());
  auto read = tarn_core::json::from_json<Answer>(*answer);
  if (!read) return std::unexpected(BrokerErrorKind::Unavailable);
  return std::move(*read);
}

// ---- the broker's own records ----

struct Login {
  std::string attempt_id;
  std::string proof;  // bearer token of the connect request
  std::string authorization_url;
};

struct ConnectRequest {
  std::string attempt_id;
  std::string code;
};

struct LinkedAccount {
  GitHubIdentity identity;
  std::string token;  // the session token
};

struct GrantRequest {
  std::uint64_t installation_id = 0;
  std::uint64_t repository_id = 0;
};

struct ScopedGrant {
  GitHubRepository repository;
  std::string token;  // valid for that repository only
};

struct FilesRequest {
  std::uint64_t number = 0;
  GitHubPrRevision revision;
  std::uint32_t page = 0;
};

struct Review {
  std::uint64_t number = 0;
  GitHubPrRevision revision;
  GitHubReviewDraft draft;
  friend bool operator==(const Review&, const Review&) = default;
};

struct Receipt {
  bool ok = false;
};

// ---- the ten requests ----

std::expected<Login, BrokerErrorKind> post_login(const BrokerClient& client);
std::expected<LinkedAccount, BrokerErrorKind> post_connect(const BrokerClient& client, std::string_view proof,
                                                           const ConnectRequest& request);
std::expected<std::vector<GitHubRepository>, BrokerErrorKind> post_repositories(const BrokerClient& client,
                                                                                std::string_view session);
std::expected<ScopedGrant, BrokerErrorKind> post_grant(const BrokerClient& client, std::string_view session,
                                                       const GrantRequest& request);
std::expected<Receipt, BrokerErrorKind> post_revoke(const BrokerClient& client, std::string_view grant_token);
std::expected<Receipt, BrokerErrorKind> post_disconnect(const BrokerClient& client, std::string_view session);
std::expected<GitHubPullRequestDetails, BrokerErrorKind> post_pull(const BrokerClient& client,
                                                                   std::string_view grant_token, std::uint64_t number);
std::expected<GitHubPullFilesPage, BrokerErrorKind> post_files(const BrokerClient& client,
                                                               std::string_view grant_token,
                                                               const FilesRequest& request);
std::expected<GitHubSummary, BrokerErrorKind> post_summary(const BrokerClient& client, std::string_view grant_token);
std::expected<GitHubPublishedReview, BrokerErrorKind> post_review(const BrokerClient& client, const Review& review,
                                                                  std::string_view grant_token);

/// The pull request's details, or the sentence of the failure.
std::expected<GitHubPullRequestDetails, std::string> get_pull(const BrokerClient& client,
                                                              std::string_view grant_token, std::uint64_t number);
/// One page of its files at `revision`; the page is sent as given.
std::expected<GitHubPullFilesPage, std::string> get_files_page(const BrokerClient& client,
                                                               std::string_view grant_token, std::uint64_t number,
                                                               const GitHubPrRevision& revision, std::uint32_t page);

}  // namespace tarn_github::broker_client

namespace tarn_core::json {

template <>
struct Mapping<tarn_github::broker_client::Login> {
  using T = tarn_github::broker_client::Login;
  static constexpr std::string_view name = "Login";
  static constexpr auto fields = std::tuple{field("attemptId", &T::attempt_id), field("proof", &T::proof),
                                            field("authorizationUrl", &T::authorization_url)};
  static constexpr bool deny_unknown = true;
};

template <>
struct Mapping<tarn_github::broker_client::ConnectRequest> {
  using T = tarn_github::broker_client::ConnectRequest;
  static constexpr std::string_view name = "ConnectRequest";
  static constexpr auto fields = std::tuple{field("attemptId", &T::attempt_id), field("code", &T::code)};
};

template <>
struct Mapping<tarn_github::broker_client::LinkedAccount> {
  using T = tarn_github::broker_client::LinkedAccount;
  static constexpr std::string_view name = "LinkedAccount";
  static constexpr auto fields = std::tuple{field("identity", &T::identity), field("token", &T::token)};
  static constexpr bool deny_unknown = true;
};

template <>
struct Mapping<tarn_github::broker_client::GrantRequest> {
  using T = tarn_github::broker_client::GrantRequest;
  static constexpr std::string_view name = "GrantRequest";
  static constexpr auto fields =
      std::tuple{field("installationId", &T::installation_id), field("repositoryId", &T::repository_id)};
};

template <>
struct Mapping<tarn_github::broker_client::ScopedGrant> {
  using T = tarn_github::broker_client::ScopedGrant;
  static constexpr std::string_view name = "ScopedGrant";
  static constexpr auto fields = std::tuple{field("repository", &T::repository), field("token", &T::token)};
  static constexpr bool deny_unknown = true;
};

template <>
struct Mapping<tarn_github::broker_client::FilesRequest> {
  using T = tarn_github::broker_client::FilesRequest;
  static constexpr std::string_view name = "FilesRequest";
  static constexpr auto fields =
      std::tuple{field("number", &T::number), field("revision", &T::revision), field("page", &T::page)};
};

template <>
struct Mapping<tarn_github::broker_client::Review> {
  using T = tarn_github::broker_client::Review;
  static constexpr std::string_view name = "Review";
  static constexpr auto fields =
      std::tuple{field("number", &T::number), field("revision", &T::revision), field("draft", &T::draft)};
  static constexpr bool deny_unknown = true;
};

template <>
struct Mapping<tarn_github::broker_client::Receipt> {
  using T = tarn_github::broker_client::Receipt;
  static constexpr std::string_view name = "Receipt";
  static constexpr auto fields = std::tuple{field("ok", &T::ok)};
  static constexpr bool deny_unknown = true;
};

}  // namespace tarn_core::json
