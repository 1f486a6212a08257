#pragma once
// The one request pipeline of the GitHub App side: a slot of the operation's
// budget, the shared rate-limit pause, the fixed headers in their order, and
// the reading of every answer into its record or one fixed sentence. Nothing
// here is retried.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json_record.hpp"
#include "github/catalog_github.hpp"
#include "github/http_transport.hpp"
#include "github/rest_records.hpp"

namespace tarn_github::catalog_github_api {

using catalog_github::CatalogGitHubError;
using catalog_github::GitHubRestClient;
using catalog_github::RequestBudget;

inline constexpr std::size_t kMaxAnswerBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxForbiddenBytes = 8192;
inline constexpr std::string_view kUserAgent = "Tarn-IDE GitHub connector";
inline constexpr std::string_view kAccept = "application/vnd.github+json";
inline constexpr std::string_view kApiVersion = "2026-03-10";

/// Spends one request of `budget`: the request's time-out, or the request-limit Message.
std::expected<std::chrono::milliseconds, CatalogGitHubError> take_request_slot(RequestBudget& budget);

/// RateLimited while the client's pause lasts.
std::expected<void, CatalogGitHubError> check_rate_limit_pause(const GitHubRestClient& client);

/// Moves the pause at least `seconds` ahead; RateLimited with what is left of it.
CatalogGitHubError record_rate_limit(const GitHubRestClient& client, std::uint64_t seconds);

/// "Bearer " and the token, refused when it holds a control character.
std::expected<std::string, CatalogGitHubError> bearer_value(std::string_view token);

using Exchange = std::expected<HttpResponse, HttpFailure>;

/// The body of a successful answer, or what the answer means as an error.
std::expected<std::string, CatalogGitHubError> answer_body(const GitHubRestClient& client, Exchange exchange);

/// Reads one answer as a T.
template <typename T>
std::expected<T, CatalogGitHubError> map_github_error(const GitHubRestClient& client, Exchange exchange) {
  auto body = answer_body(client, std::move(exchange));
  if (!body) return std::unexpected(body.error());
  auto record = read_answer<T>(*body);
  if (!record) return std::unexpected(CatalogGitHubError::message(catalog_github::texts::kUnexpected));
  return std::move(*record);
}

/// One GET of `path` (beginning with "/"), whatever its token's kind: the body text.
std::expected<std::string, CatalogGitHubError> get_body(const GitHubRestClient& client, RequestBudget& budget,
                                                        std::string_view token, std::string_view path);

template <typename T>
std::expected<T, CatalogGitHubError> get_json(const GitHubRestClient& client, RequestBudget& budget,
                                              std::string_view token, std::string_view path) {
  auto body = get_body(client, budget, token, path);
  if (!body) return std::unexpected(body.error());
  auto record = read_answer<T>(*body);
  if (!record) return std::unexpected(CatalogGitHubError::message(catalog_github::texts::kUnexpected));
  return std::move(*record);
}

/// A GET made with a user token: its form is checked before the budget is touched.
template <typename T>
std::expected<T, CatalogGitHubError> get_json_as_user(const GitHubRestClient& client, RequestBudget& budget,
                                                      std::string_view user_token, std::string_view path) {
  if (auto checked = catalog_github::check_user_token(user_token); !checked) return std::unexpected(checked.error());
  return get_json<T>(client, budget, user_token, path);
}

/// A GET made with an installation token: its form is checked before the budget is touched.
template <typename T>
std::expected<T, CatalogGitHubError> get_json_as_installation(const GitHubRestClient& client, RequestBudget& budget,
                                                              std::string_view installation_token,
                                                              std::string_view path) {
  if (auto checked = catalog_github::check_installation_token(installation_token); !checked) {
    return std::unexpected(checked.error());
  }
  return get_json<T>(client, budget, installation_token, path);
}

/// The review may or may not exist on GitHub: never retried.
struct ReviewUncertain {
  friend bool operator==(const ReviewUncertain&, const ReviewUncertain&) = default;
};
using ReviewSubmission = std::variant<catalog_github_pr::ReviewResponse, CatalogGitHubError, ReviewUncertain>;

/// POSTs `review_json` (the review body record's JSON) to the pull request's reviews.
ReviewSubmission submit_review_request(const GitHubRestClient& client, RequestBudget& budget,
                                       std::string_view installation_token, std::string_view full_name,
                                       std::uint64_t pull_number, const std::string& review_json);

template <typename Review>
  requires(!std::is_convertible_v<Review, std::string>)
ReviewSubmission submit_review_request(const GitHubRestClient& client, RequestBudget& budget,
                                       std::string_view installation_token, std::string_view full_name,
                                       std::uint64_t pull_number, const Review& review) {
  return submit_review_request(client, budget, installation_token, full_name, pull_number,
                               tarn_core::json::to_json(review));
}

/// Asks for an installation token that reaches one repository, to read contents and write reviews.
std::expected<catalog_github_tokens::MintedInstallationToken, CatalogGitHubError> mint_installation_token_request(
    const GitHubRestClient& client, RequestBudget& budget, std::string_view app_jwt, std::uint64_t installation_id,
    std::uint64_t repository_id);

}  // namespace tarn_github::catalog_github_api
