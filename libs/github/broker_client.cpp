#include "github/broker_client.hpp"

#include <cstddef>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text_rules.hpp"

namespace tarn_github::broker_client {
namespace {

bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Only the statuses that mean something to the caller have a kind of their own.
BrokerErrorKind status_kind(long status) {
  switch (status) {
    case 401:
      return BrokerErrorKind::SessionExpired;
    case 403:
    case 404:
      return BrokerErrorKind::AccessRefused;
    case 409:
      return BrokerErrorKind::PullRequestChanged;
    case 422:
      return BrokerErrorKind::Refused;
    default:
      return BrokerErrorKind::Unavailable;
  }
}

}  // namespace

std::string_view broker_error_text(BrokerErrorKind kind) {
  switch (kind) {
    case BrokerErrorKind::Unavailable:
      return "The Tarn GitHub service is unavailable. Try again in a moment.";
    case BrokerErrorKind::SessionExpired:
      return "The Tarn GitHub session expired or was disconnected. Connect again.";
    case BrokerErrorKind::AccessRefused:
      return "GitHub refused access to the selected installation or repository.";
    case BrokerErrorKind::PullRequestChanged:
      return "The pull request changed or closed. Read the latest revision.";
    case BrokerErrorKind::Refused:
      return "The Tarn GitHub service refused this request. Check the connection code or review.";
  }
  return "The Tarn GitHub service is unavailable. Try again in a moment.";
}

bool is_broker_token(std::string_view text) {
  if (text.size() != 43) return false;
  for (char c : text) {
    if (!token_char(c)) return false;
  }
  return true;
}

std::optional<std::string> configured_broker_address() {
  const char* set = std::getenv(kBrokerUrlVariable);
  if (set == nullptr || !tarn_core::text::is_utf8(set)) return std::nullopt;
  return std::string(set);
}

std::expected<BrokerClient, std::string> new_broker_client(std::string_view address, const BrokerPlatform& platform) {
  auto parsed = platform.parse_address(address);
  if (!parsed) return std::unexpected(std::string(texts::kAddressInvalid));
  // The bare built-in origin means its broker, which lies under a path.
  if (parsed->href == std::string(kBuiltInOrigin) + "/") {
    parsed->pathname = "/api/github/";
    parsed->href = std::string(kBuiltInBase);
  }
  return BrokerClient(std::move(*parsed), platform.transport);
}

std::expected<std::optional<BrokerClient>, std::string> official_broker_base(
    const std::optional<std::string>& configured, const BrokerPlatform& platform) {
  if (configured && configured->empty()) return std::optional<BrokerClient>();
  auto client = new_broker_client(configured ? std::string_view(*configured) : kBuiltInOrigin, platform);
  if (!client) return std::unexpected(std::move(client.error()));
  return std::optional<BrokerClient>(std::move(*client));
}

std::expected<BrokerClient, std::string> check_broker_unchanged(std::string_view stored_origin,
                                                                const std::optional<std::string>& configured,
                                                                const BrokerPlatform& platform) {
  auto configured_client = official_broker_base(configured, platform);
  if (!configured_client) return std::unexpected(std::move(configured_client.error()));
  if (!*configured_client) return std::unexpected(std::string(texts::kBrokerChanged));
  BrokerClient& client = **configured_client;
  if (client.base_address() == stored_origin) return std::move(client);
  if (stored_origin == kFormerBuiltInAddress && client.base_address() == kBuiltInBase) return std::move(client);
  return std::unexpected(std::string(texts::kBrokerChanged));
}

bool check_authorization_url(std::string_view text, const ParseAddress& parse_address) {
  auto url = parse_address(text);
  if (!url) return false;
  return url->scheme == "https" && url->host == kGitHubWebHost && (!url->port || *url->port == 443) &&
         url->username.empty() && url->password.empty() && !url->opaque_path &&
         url->pathname == "/login/oauth/authorize" && !url->fragment;
}

std::optional<std::string> resolve(const WebAddress& base, std::string_view path) {
  // Only the broker's own paths come here: segments without dots, query or
  // fragment, so resolving replaces what follows the base path's last "/".
  if (base.opaque_path || path.empty() || path.front() == '/') return std::nullopt;
  const std::size_t tail = base.pathname.size() + (base.query ? base.query->size() + 1 : 0) +
                           (base.fragment ? base.fragment->size() + 1 : 0);
  if (tail > base.href.size()) return std::nullopt;
  const std::string_view prefix = std::string_view(base.href).substr(0, base.href.size() - tail);
  if (std::string_view(base.href).substr(prefix.size(), base.pathname.size()) != base.pathname) return std::nullopt;
  const std::size_t slash = base.pathname.rfind('/');
  const std::string_view directory =
      slash == std::string::npos ? std::string_view("/") : std::string_view(base.pathname).substr(0, slash + 1);
  std::string out(prefix);
  out += directory;
  out += path;
  return out;
}

std::optional<std::string> body_text(std::string text) {
  // Text that is not UTF-8 cannot be sent as JSON.
  if (!tarn_core::text::is_utf8(text)) return std::nullopt;
  return text;
}

std::expected<std::string, BrokerErrorKind> post(const BrokerClient& client, std::string_view path,
                                                 std::optional<std::string_view> bearer,
                                                 std::optional<std::string> body) {
  auto url = resolve(client.base(), path);
  if (!url) return std::unexpected(BrokerErrorKind::Unavailable);
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers.emplace_back("accept", "application/json");
  if (bearer) {
    // A token of another form never leaves the process; the broker token
    // form is always a valid header value.
    if (!is_broker_token(*bearer)) return std::unexpected(BrokerErrorKind::SessionExpired);
    request.headers.emplace_back("authorization", "Bearer " + std::string(*bearer));
  }
  request.headers.emplace_back("content-type", "application/json");
  request.body = body ? std::move(*body) : std::string("{}");
  request.timeout = client.request_timeout();
  request.max_body = kAnswerCap;

  auto answer = client.transport().send(request);
  if (!answer) {
    // A long error body is not read, so its status still counts.
    const HttpFailure& failure = answer.error();
    if (failure.kind == HttpFailure::Kind::TooLarge && failure.partial.status != 0 && failure.partial.status != 200) {
      return std::unexpected(status_kind(failure.partial.status));
    }
    return std::unexpected(BrokerErrorKind::Unavailable);
  }
  if (answer->status != 200) return std::unexpected(status_kind(answer->status));
  return std::move(answer->body);
}

std::expected<Login, BrokerErrorKind> post_login(const BrokerClient& client) {
  return send_authorized<Login>(client, "v1/login", std::nullopt);
}

std::expected<LinkedAccount, BrokerErrorKind> post_connect(const BrokerClient& client, std::string_view proof,
                                                           const ConnectRequest& request) {
  return send_authorized<LinkedAccount>(client, "v1/connect", proof, std::optional(request));
}

std::expected<std::vector<GitHubRepository>, BrokerErrorKind> post_repositories(const BrokerClient& client,
                                                                                std::string_view session) {
  return send_authorized<std::vector<GitHubRepository>>(client, "v1/repositories", session);
}

std::expected<ScopedGrant, BrokerErrorKind> post_grant(const BrokerClient& client, std::string_view session,
                                                       const GrantRequest& request) {
  return send_authorized<ScopedGrant>(client, "v1/grant", session, std::optional(request));
}

std::expected<Receipt, BrokerErrorKind> post_revoke(const BrokerClient& client, std::string_view grant_token) {
  return send_authorized<Receipt>(client, "v1/revoke", grant_token);
}

std::expected<Receipt, BrokerErrorKind> post_disconnect(const BrokerClient& client, std::string_view session) {
  return send_authorized<Receipt>(client, "v1/disconnect", session);
}

std::expected<GitHubPullRequestDetails, BrokerErrorKind> post_pull(const BrokerClient& client,
                                                                   std::string_view grant_token, std::uint64_t number) {
  return send_authorized<GitHubPullRequestDetails>(client, "v1/pull", grant_token, std::optional(number));
}

std::expected<GitHubPullFilesPage, BrokerErrorKind> post_files(const BrokerClient& client,
                                                               std::string_view grant_token,
                                                               const FilesRequest& request) {
  return send_authorized<GitHubPullFilesPage>(client, "v1/files", grant_token, std::optional(request));
}

std::expected<GitHubSummary, BrokerErrorKind> post_summary(const BrokerClient& client, std::string_view grant_token) {
  return send_authorized<GitHubSummary>(client, "v1/summary", grant_token);
}

std::expected<GitHubPublishedReview, BrokerErrorKind> post_review(const BrokerClient& client, const Review& review,
                                                                  std::string_view grant_token) {
  return send_authorized<GitHubPublishedReview>(client, "v1/review", grant_token, std::optional(review));
}

std::expected<GitHubPullRequestDetails, std::string> get_pull(const BrokerClient& client,
                                                              std::string_view grant_token, std::uint64_t number) {
  auto details = post_pull(client, grant_token, number);
  if (!details) return std::unexpected(std::string(broker_error_text(details.error())));
  return std::move(*details);
}

std::expected<GitHubPullFilesPage, std::string> get_files_page(const BrokerClient& client,
                                                               std::string_view grant_token, std::uint64_t number,
                                                               const GitHubPrRevision& revision, std::uint32_t page) {
  auto files = post_files(client, grant_token, FilesRequest{.number = number, .revision = revision, .page = page});
  if (!files) return std::unexpected(std::string(broker_error_text(files.error())));
  return std::move(*files);
}

}  // namespace tarn_github::broker_client
