/*
 * Sends the App side's GitHub requests and turns the answers into data or a CatalogGitHubError.
 * prepare takes a slot from the budget, checks the shared pause and builds the request; the
 * transport sends it; answer_body sorts the result by headers and status. A rate-limited answer
 * moves the pause that copies of the client check before their next request. Submitting a review
 * differs: when the outcome stays open, the result is ReviewUncertain instead of an error.
 */
#include "github/catalog_github_api.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/text_rules.hpp"

namespace tarn_github::catalog_github_api {
namespace {

namespace texts = catalog_github::texts;

// Whole seconds up to `until`, rounded up and capped to what the error carries.
std::uint32_t seconds_until(std::chrono::steady_clock::time_point until, std::chrono::steady_clock::time_point now) {
  // Rounding up keeps a running pause from being reported as 0: 4.2 seconds left give 5.
  if (until <= now) return 0;
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(until - now).count();
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(seconds, std::numeric_limits<std::uint32_t>::max()));
}

HttpHeaders fixed_headers(std::string bearer) {
  return {{"user-agent", std::string(kUserAgent)},
          {"accept", std::string(kAccept)},
          {"x-github-api-version", std::string(kApiVersion)},
          {"authorization", std::move(bearer)}};
}

// The first steps of every request: a slot, the pause, the bearer value.
std::expected<HttpRequest, CatalogGitHubError> prepare(const GitHubRestClient& client, RequestBudget& budget,
                                                       std::string_view token, std::string_view method,
                                                       std::string_view path) {
  // The slot is spent first, so a request then refused by the pause or the bearer check still
  // counts against the budget.
  auto timeout = take_request_slot(budget);
  if (!timeout) return std::unexpected(timeout.error());
  if (auto paused = check_rate_limit_pause(client); !paused) return std::unexpected(paused.error());
  auto bearer = bearer_value(token);
  if (!bearer) return std::unexpected(bearer.error());
  HttpRequest request;
  request.method = std::string(method);
  request.url = client.api_origin() + std::string(path);
  request.headers = fixed_headers(std::move(*bearer));
  request.timeout = *timeout;
  request.max_body = kMaxAnswerBytes;
  return request;
}

bool says_rate_limit(std::string_view body) {
  // At most the first 8192 bytes are read. The message is lowered before the search, so "API Rate
  // Limit exceeded" matches too.
  auto forbidden = read_answer<Forbidden>(body.substr(0, std::min(body.size(), kMaxForbiddenBytes)));
  return forbidden && tarn_core::text::lower_ascii(forbidden->message).find("rate limit") != std::string::npos;
}

}  // namespace

std::expected<std::chrono::milliseconds, CatalogGitHubError> take_request_slot(RequestBudget& budget) {
  if (budget.remaining == 0) return std::unexpected(CatalogGitHubError::message(texts::kRequestLimit));
  const auto now = budget.clock.monotonic();
  // Neither refusal lowers remaining, and a deadline equal to now is already over.
  if (budget.deadline <= now) return std::unexpected(CatalogGitHubError::message(texts::kRequestLimit));
  budget.remaining -= 1;
  // Rounded up, so a few microseconds left never become "no time-out at all".
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(budget.deadline - now);
  // With 12 seconds left the request gets 5; with 800 milliseconds left it gets 800.
  return std::min<std::chrono::milliseconds>(left, catalog_github::kRequestTime);
}

std::expected<void, CatalogGitHubError> check_rate_limit_pause(const GitHubRestClient& client) {
  const auto now = client.clock().monotonic();
  auto& shared = client.shared();
  std::lock_guard lock(shared.pause_lock);
  // An expired pause is not cleared, only ignored by this comparison. The call returns at once and
  // leaves any waiting to the caller.
  if (shared.rate_limit_pause && *shared.rate_limit_pause > now) {
    return std::unexpected(CatalogGitHubError::rate_limited(seconds_until(*shared.rate_limit_pause, now)));
  }
  return {};
}

CatalogGitHubError record_rate_limit(const GitHubRestClient& client, std::uint64_t seconds) {
  const auto now = client.clock().monotonic();
  // Capped before it becomes a signed duration, so a huge count cannot overflow the addition to
  // now.
  const auto wait = std::chrono::seconds(std::min<std::uint64_t>(seconds, catalog_github::kLongestWait));
  auto& shared = client.shared();
  std::lock_guard lock(shared.pause_lock);
  const auto until = now + wait;
  // A shorter wait leaves the pause as it is. With 300 seconds left, recording 60 keeps the 300,
  // and the error reports 300.
  if (!shared.rate_limit_pause || *shared.rate_limit_pause < until) shared.rate_limit_pause = until;
  return CatalogGitHubError::rate_limited(seconds_until(*shared.rate_limit_pause, now));
}

std::expected<std::string, CatalogGitHubError> bearer_value(std::string_view token) {
  const bool control = std::any_of(token.begin(), token.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // A CR or LF could end the header line early. The cast matters where char is signed: bytes
    // from 0x80 up would be negative and count as control characters.
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
  if (control) return std::unexpected(CatalogGitHubError::message(texts::kUnexpected));
  return "Bearer " + std::string(token);
}

std::expected<std::string, CatalogGitHubError> answer_body(const GitHubRestClient& client, Exchange exchange) {
  std::optional<HttpResponse> answer;
  bool too_large = false;
  if (exchange) {
    answer = std::move(*exchange);
  } else if (exchange.error().kind == HttpFailure::Kind::TooLarge) {
    // The partial answer still has a status to sort by, so an oversized 429 sets the pause and a
    // 404 keeps its meaning; only a 2xx becomes kTooMuchData.
    answer = std::move(exchange.error().partial);
    too_large = true;
  } else {
    return std::unexpected(CatalogGitHubError::message(texts::kUnreachable));
  }
  const long status = answer->status;
  // This comes before the status tests, since a 403 with rate-limit headers would otherwise be
  // reported as denied access.
  if (auto wait = catalog_github::rate_limit_wait(*answer, client.clock())) {
    return std::unexpected(record_rate_limit(client, *wait));
  }
  if (status >= 200 && status <= 299) {
    if (too_large) return std::unexpected(CatalogGitHubError::message(texts::kTooMuchData));
    return std::move(answer->body);
  }
  if (status == 401) return std::unexpected(CatalogGitHubError::message(texts::kAuthorizationExpired));
  if (status == 403) {
    // A 403 whose headers give no wait can still name the limit in its body; it then pauses for
    // the default 60 seconds.
    if (says_rate_limit(answer->body)) return std::unexpected(record_rate_limit(client, catalog_github::kDefaultWait));
    return std::unexpected(CatalogGitHubError::message(texts::kDenied));
  }
  if (status == 404) return std::unexpected(CatalogGitHubError::repository_unavailable());
  if (status >= 300 && status <= 399) return std::unexpected(CatalogGitHubError::message(texts::kRedirected));
  return std::unexpected(CatalogGitHubError::message(texts::kCouldNotComplete));
}

std::expected<std::string, CatalogGitHubError> get_body(const GitHubRestClient& client, RequestBudget& budget,
                                                        std::string_view token, std::string_view path) {
  auto request = prepare(client, budget, token, "GET", path);
  if (!request) return std::unexpected(request.error());
  return answer_body(client, client.transport().send(*request));
}

ReviewSubmission submit_review_request(const GitHubRestClient& client, RequestBudget& budget,
                                       std::string_view installation_token, std::string_view full_name,
                                       std::uint64_t pull_number, const std::string& review_json) {
  // These checks come before prepare, so bad arguments cost no slot and full_name is checked
  // before it enters the path.
  if (!catalog_github::valid_full_name(full_name) || !catalog_github::valid_github_id(pull_number)) {
    return CatalogGitHubError::repository_unavailable();
  }
  if (auto checked = catalog_github::check_installation_token(installation_token); !checked) return checked.error();
  auto request =
      prepare(client, budget, installation_token, "POST", fmt::format("/repos/{}/pulls/{}/reviews", full_name, pull_number));
  if (!request) return request.error();
  request->headers.emplace_back("content-type", "application/json");
  request->body = review_json;
  auto exchange = client.transport().send(*request);
  // Without an answer the POST may still have reached GitHub, so this is not reported as a
  // failure.
  if (!exchange && exchange.error().kind != HttpFailure::Kind::TooLarge) return ReviewUncertain{};
  // Read before exchange is moved on the next line; map_github_error does not hand the status
  // back.
  const long status = exchange ? exchange->status : exchange.error().partial.status;
  auto review = map_github_error<catalog_github_pr::ReviewResponse>(client, std::move(exchange));
  if (review) return std::move(*review);
  constexpr long kRefusals[] = {400, 401, 403, 404, 409, 422, 429};
  // Only these statuses count as a refusal. A 422 returns the error; a 502, a redirect or a 201
  // whose body cannot be read leaves it open whether the review exists.
  if (std::find(std::begin(kRefusals), std::end(kRefusals), status) != std::end(kRefusals)) return review.error();
  return ReviewUncertain{};
}

std::expected<catalog_github_tokens::MintedInstallationToken, CatalogGitHubError> mint_installation_token_request(
    const GitHubRestClient& client, RequestBudget& budget, std::string_view app_jwt, std::uint64_t installation_id,
    std::uint64_t repository_id) {
  if (!catalog_github::valid_github_id(installation_id) || !catalog_github::valid_github_id(repository_id)) {
    return std::unexpected(CatalogGitHubError::repository_unavailable());
  }
  auto request =
      prepare(client, budget, app_jwt, "POST", fmt::format("/app/installations/{}/access_tokens", installation_id));
  if (!request) return std::unexpected(request.error());
  request->headers.emplace_back("content-type", "application/json");
  // Doubled braces are how fmt writes literal ones. For repository 42 the body begins with
  // {"repository_ids":[42], which limits the token to that repository.
  request->body = fmt::format(R"({{"repository_ids":[{}],"permissions":{{"contents":"read","pull_requests":"write"}}}})",
                              repository_id);
  // A lost answer is an ordinary kUnreachable error here, unlike a lost review.
  return map_github_error<catalog_github_tokens::MintedInstallationToken>(client, client.transport().send(*request));
}

}  // namespace tarn_github::catalog_github_api
