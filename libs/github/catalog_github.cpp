/*
 * Checks the form of tokens, ids and names, and works out how long an answer asks the client to
 * wait. The checks look at the text alone, so they can run before a request is spent. Those that
 * return an expected refuse with a fixed sentence, which github_error_text later turns into
 * display text. The factories set up what requests share: new_client puts transport, clock and an
 * empty pause behind one shared pointer, and request_budget fixes a deadline.
 */
#include "github/catalog_github.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "core/text_rules.hpp"

namespace tarn_github::catalog_github {
namespace {

bool ascii_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool all_of(std::string_view text, bool (*allowed)(char)) { return std::all_of(text.begin(), text.end(), allowed); }

bool owner_char(char c) { return ascii_letter_or_digit(c) || c == '-' || c == '_'; }
bool name_char(char c) { return owner_char(c) || c == '.'; }
bool installation_token_char(char c) { return name_char(c); }

// A header value counts only when it is visible ASCII or tab throughout.
std::optional<std::string_view> plain_header(const HttpResponse& answer, std::string_view name) {
  auto value = answer.header(name);
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x21 || byte > 0x7E)) return std::nullopt;
  }
  return value;
}

// An optional single "+" and one or more decimal digits that fit 64 bits.
std::optional<std::uint64_t> header_number(const HttpResponse& answer, std::string_view name) {
  // A missing, malformed or too large value all give no number. A Retry-After written as a date
  // holds spaces, so plain_header drops it.
  auto value = plain_header(answer, name);
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::expected<std::string_view, CatalogGitHubError> prefixed_token(std::string_view token, std::string_view prefix,
                                                                   std::string_view refusal) {
  // The 24 bytes include the prefix, so a four-byte prefix leaves at least 20 after it. The
  // returned view points into the caller's token and lives no longer than that text.
  if (!token.starts_with(prefix) || !valid_token_chars(token, 24)) {
    return std::unexpected(CatalogGitHubError::message(refusal));
  }
  return token;
}

}  // namespace

GitHubRestClient new_client(std::shared_ptr<HttpTransport> transport, std::string api_origin,
                            std::string web_origin, Clock clock) {
  auto shared = std::make_shared<GitHubRestClient::Shared>();
  shared->transport = std::move(transport);
  shared->clock = std::move(clock);
  return GitHubRestClient(std::move(api_origin), std::move(web_origin), std::move(shared));
}

RequestBudget request_budget(Clock clock) {
  RequestBudget budget;
  // The deadline must be read before clock is moved away below.
  budget.deadline = clock.monotonic() + kOperationTime;
  budget.clock = std::move(clock);
  return budget;
}

RequestBudget request_budget(const GitHubRestClient& client) { return request_budget(client.clock()); }

std::string github_error_text(const CatalogGitHubError& error) {
  if (const auto* message = std::get_if<CatalogGitHubError::Message>(&error.kind)) return std::string(message->text);
  if (const auto* limited = std::get_if<CatalogGitHubError::RateLimited>(&error.kind)) {
    return fmt::format("GitHub is rate-limiting requests. Try again in {} seconds.", limited->seconds);
  }
  // Only RepositoryUnavailable is left here; a new alternative of kind would get this text too
  // unless it is tested above.
  return std::string(texts::kRepositoryUnavailable);
}

bool valid_github_id(std::uint64_t n) { return n >= 1 && n <= 9007199254740991ULL; }

bool valid_full_name(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view owner = text.substr(0, slash);
  const std::string_view name = text.substr(slash + 1);
  if (owner.empty() || owner.size() > 100 || !all_of(owner, owner_char)) return false;
  if (name.empty() || name.size() > 100 || !all_of(name, name_char)) return false;  // a further "/" fails here
  // Both pass the character test, yet as a path segment they mean the current or parent directory.
  // The owner needs no such test because owner_char has no dot.
  return name != "." && name != "..";
}

bool valid_token_chars(std::string_view text, std::size_t min) {
  return text.size() >= min && text.size() <= 512 && all_of(text, owner_char);
}

std::expected<std::string, CatalogGitHubError> validate_client_id(std::string_view text) {
  const std::string_view id = tarn_core::text::trim(text);
  const auto rest_fits = [](std::string_view rest) {
    return rest.size() >= 10 && rest.size() <= 124 && all_of(rest, ascii_letter_or_digit);
  };
  // The dot belongs to the first prefix. "Iv1.0123456789" has a rest of 10 and passes;
  // "Iv2.0123456789" takes the second branch and fails on its dot.
  const bool accepted = id.starts_with("Iv1.") ? rest_fits(id.substr(4)) : id.starts_with("Iv") && rest_fits(id.substr(2));
  if (!accepted) return std::unexpected(CatalogGitHubError::message(texts::kClientId));
  return std::string(id);
}

std::expected<std::string_view, CatalogGitHubError> check_user_token(std::string_view token) {
  return prefixed_token(token, kUserTokenPrefix, texts::kUserTokenRequired);
}

std::expected<std::string_view, CatalogGitHubError> check_refresh_token(std::string_view token) {
  return prefixed_token(token, kRefreshTokenPrefix, texts::kCannotRefresh);
}

std::expected<std::string_view, CatalogGitHubError> check_installation_token(std::string_view token) {
  // prefixed_token does not fit here: this kind may hold dots and run to 8192 bytes, where the
  // other two stop at 512.
  if (!token.starts_with(kInstallationTokenPrefix) || token.size() < 24 || token.size() > 8192 ||
      !all_of(token, installation_token_char)) {
    return std::unexpected(CatalogGitHubError::message(texts::kInstallationTokenRequired));
  }
  return token;
}

std::optional<std::uint64_t> rate_limit_wait(const HttpResponse& answer, const Clock& clock) {
  if (answer.status != 429 && answer.status != 403) return std::nullopt;
  const auto clamp = [](std::uint64_t wait) { return std::clamp(wait, kShortestWait, kLongestWait); };
  // Retry-After wins over the other headers; a value of 0 is raised to 5.
  if (auto after = header_number(answer, "retry-after")) return clamp(*after);
  if (auto remaining = header_number(answer, "x-ratelimit-remaining"); remaining && *remaining == 0) {
    const auto since_epoch = clock.wall().time_since_epoch();
    if (since_epoch.count() < 0) return std::nullopt;  // a clock before 1970 gives no wait
    const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
    // Comparing before subtracting keeps the unsigned difference from wrapping once the reset has
    // passed. With now at 1000, a reset of 1030 gives 30 and one of 990 gives 0, raised to 5.
    if (auto reset = header_number(answer, "x-ratelimit-reset")) return clamp(*reset > now ? *reset - now : 0);
    return clamp(kDefaultWait);
  }
  // A 429 is a rate limit even without usable headers. A 403 may be a plain refusal, so it gets no
  // wait here and answer_body looks at its text.
  if (answer.status == 429) return clamp(kDefaultWait);
  return std::nullopt;
}

}  // namespace tarn_github::catalog_github
