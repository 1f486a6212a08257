#pragma once
// The GitHub REST client of the App side: one transport and one rate-limit
// pause shared by every copy, the request budget of one connector operation,
// the one error every operation returns, and the form checks applied to what
// is sent to GitHub and read back from it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "github/http_transport.hpp"

namespace tarn_github::catalog_github {

/// The two clocks the client reads; tests hand in their own.
struct Clock {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
};

/// Cheap to copy: copies share the transport and the pause.
class GitHubRestClient {
 public:
  struct Shared {
    std::shared_ptr<HttpTransport> transport;
    Clock clock;
    std::mutex pause_lock;
    std::optional<std::chrono::steady_clock::time_point> rate_limit_pause;  // only ever moved later
  };

  GitHubRestClient(std::string api_origin, std::string web_origin, std::shared_ptr<Shared> shared)
      : api_origin_(std::move(api_origin)), web_origin_(std::move(web_origin)), shared_(std::move(shared)) {}

  /// Where REST paths go: https, no trailing slash.
  const std::string& api_origin() const { return api_origin_; }
  /// Where user tokens are refreshed.
  const std::string& web_origin() const { return web_origin_; }
  HttpTransport& transport() const { return *shared_->transport; }
  const Clock& clock() const { return shared_->clock; }
  Shared& shared() const { return *shared_; }

 private:
  std::string api_origin_;
  std::string web_origin_;
  std::shared_ptr<Shared> shared_;
};

/// A client without a pause over `transport`.
GitHubRestClient new_client(std::shared_ptr<HttpTransport> transport, std::string api_origin,
                            std::string web_origin, Clock clock = {});

inline constexpr std::uint64_t kRequestsPerOperation = 24;
inline constexpr std::chrono::seconds kOperationTime{20};
inline constexpr std::chrono::seconds kRequestTime{5};

/// Bounds one connector operation; never refilled.
struct RequestBudget {
  std::uint64_t remaining = kRequestsPerOperation;
  std::chrono::steady_clock::time_point deadline;
  Clock clock;
};

RequestBudget request_budget(Clock clock = {});
/// A budget that runs on the client's clock.
RequestBudget request_budget(const GitHubRestClient& client);

/// What every GitHub App operation fails with.
struct CatalogGitHubError {
  struct Message {
    std::string_view text;  // always one of the connector's fixed sentences
    friend bool operator==(const Message&, const Message&) = default;
  };
  struct RepositoryUnavailable {
    friend bool operator==(const RepositoryUnavailable&, const RepositoryUnavailable&) = default;
  };
  struct RateLimited {
    std::uint32_t seconds = 0;
    friend bool operator==(const RateLimited&, const RateLimited&) = default;
  };
  std::variant<Message, RepositoryUnavailable, RateLimited> kind;

  static CatalogGitHubError message(std::string_view text) { return {Message{text}}; }
  static CatalogGitHubError repository_unavailable() { return {RepositoryUnavailable{}}; }
  static CatalogGitHubError rate_limited(std::uint32_t seconds) { return {RateLimited{seconds}}; }
  friend bool operator==(const CatalogGitHubError&, const CatalogGitHubError&) = default;
};

/// The connector's fixed sentences.
namespace texts {
inline constexpr std::string_view kRequestLimit =
    "GitHub access could not be verified within the request limit. Try again, or select fewer repositories in the "
    "GitHub App installation.";
inline constexpr std::string_view kUnreachable = "Could not reach GitHub securely. Check your connection and try again.";
inline constexpr std::string_view kUnexpected =
    "GitHub returned an unexpected response. Check the GitHub App configuration and try again.";
inline constexpr std::string_view kTooMuchData = "GitHub returned more data than the connector can safely read.";
inline constexpr std::string_view kAuthorizationExpired =
    "GitHub authorization expired or was revoked. Reconnect GitHub.";
inline constexpr std::string_view kDenied =
    "GitHub denied access. Check account access, organization restrictions, and the GitHub App installation.";
inline constexpr std::string_view kRedirected =
    "GitHub redirected this request. Review the repository or application configuration.";
inline constexpr std::string_view kCouldNotComplete =
    "GitHub could not complete this request. Check the application configuration and try again.";
inline constexpr std::string_view kRepositoryUnavailable =
    "The reviewed GitHub repository is no longer available to this installation. Review its access in GitHub and "
    "select it again.";
inline constexpr std::string_view kClientId =
    "Enter the public Client ID from the GitHub App settings, not its App ID or a secret.";
inline constexpr std::string_view kUserTokenRequired = "A GitHub App user token is required. Reconnect GitHub.";
inline constexpr std::string_view kCannotRefresh = "The GitHub credential cannot be refreshed. Reconnect GitHub.";
inline constexpr std::string_view kInstallationTokenRequired =
    "A scoped GitHub App installation credential is required to publish a review.";
}  // namespace texts

/// The text shown for `error`.
std::string github_error_text(const CatalogGitHubError& error);

/// 1 to 2^53 - 1: what GitHub ids may be.
bool valid_github_id(std::uint64_t n);
/// owner/name as GitHub allows them.
bool valid_full_name(std::string_view text);
/// `min` to 512 bytes of ASCII letters, digits, "-" and "_".
bool valid_token_chars(std::string_view text, std::size_t min);

/// The prefixes GitHub gives its token kinds.
inline constexpr std::string_view kUserTokenPrefix = "ghu_";
inline constexpr std::string_view kRefreshTokenPrefix = "ghr_";
inline constexpr std::string_view kInstallationTokenPrefix = "ghs_";

/// The trimmed Client ID, or Message.
std::expected<std::string, CatalogGitHubError> validate_client_id(std::string_view text);
std::expected<std::string_view, CatalogGitHubError> check_user_token(std::string_view token);
std::expected<std::string_view, CatalogGitHubError> check_refresh_token(std::string_view token);
std::expected<std::string_view, CatalogGitHubError> check_installation_token(std::string_view token);

inline constexpr std::uint64_t kShortestWait = 5;
inline constexpr std::uint64_t kLongestWait = 86400;
inline constexpr std::uint64_t kDefaultWait = 60;

/// How long a 429 or 403 answer asks the client to wait, in seconds; none for
/// any other answer and for a 403 that is no rate limit by its headers.
std::optional<std::uint64_t> rate_limit_wait(const HttpResponse& answer, const Clock& clock = {});

}  // namespace tarn_github::catalog_github
