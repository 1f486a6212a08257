/*
 * Judges a webhook request by its head alone and yields either the first refusal status or the
 * values a delivery needs. Small parsers pull out the hook id, the content type and the signature
 * bytes, and check_request_head turns each failed one into its status. Only form is checked:
 * whether the id exists or the signature matches is not decided here. The parsers work on views
 * into the head, and the result holds copies.
 */
#include "bots/webhooks/receiver_http.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "core/text_rules.hpp"

namespace tarn::bots::trigger_webhook_receiver {
namespace {

namespace http = boost::beast::http;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Accepts tab and 0x20 to 0x7e. Bytes from 0x80 up fail whether char is signed or not.
bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

// All values of one header field, names compared without case.
std::vector<std::string_view> values_of(const http::request_header<>& head, std::string_view name) {
  std::vector<std::string_view> values;
  auto [first, last] = head.equal_range(boost::beast::string_view(name.data(), name.size()));
  for (auto it = first; it != last; ++it) values.emplace_back(it->value().data(), it->value().size());
  return values;
}

// Drops the query first, so "/hooks/<id>?a=1" still yields its id; the caller refuses the query
// itself. Hex of either case passes, and the id keeps the case it was sent in.
std::optional<std::string> hook_id_of(std::string_view target) {
  constexpr std::string_view kPrefix = "/hooks/";
  const std::string_view path = target.substr(0, target.find('?'));
  if (!path.starts_with(kPrefix)) return std::nullopt;
  const std::string_view id = path.substr(kPrefix.size());
  if (id.size() != 32 || !std::all_of(id.begin(), id.end(), is_hex)) return std::nullopt;
  return std::string(id);
}

bool content_type_is_json(const http::request_header<>& head) {
  auto values = values_of(head, "content-type");
  if (values.empty() || !is_visible_ascii(values.front())) return false;
  // Parameters go before the trim: "Application/JSON ; charset=utf-8" becomes "Application/JSON",
  // then matches in lower case.
  const std::string_view media = tarn_core::text::trim(values.front().substr(0, values.front().find(';')));
  return tarn_core::text::lower_ascii(media) == "application/json";
}

std::optional<Signature> signature_of(const http::request_header<>& head) {
  auto values = values_of(head, "x-hub-signature-256");
  constexpr std::string_view kPrefix = "sha256=";
  // A repeated signature header is refused, so there is no choice of which one counts.
  if (values.size() != 1 || !values.front().starts_with(kPrefix)) return std::nullopt;
  const std::string_view hex = values.front().substr(kPrefix.size());
  if (hex.size() != 64 || !std::all_of(hex.begin(), hex.end(), is_lower_hex)) return std::nullopt;
  Signature signature{};
  // Right for lower-case hex only, which the check above ensures; 'A' would give -22. "a7" becomes
  // 10 << 4 | 7, which is 0xa7.
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < signature.size(); ++i) {
    signature[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return signature;
}

}  // namespace

HeadCheck check_request_head(const http::request_header<>& head) {
  HeadCheck check;
  const std::string_view target(head.target().data(), head.target().size());
  auto id = hook_id_of(target);
  if (!id || target.find('?') != std::string_view::npos) return HeadCheck{.refusal = 404};
  if (head.method() != http::verb::post) return HeadCheck{.refusal = 405};
  if (!content_type_is_json(head)) return HeadCheck{.refusal = 415};
  auto signature = signature_of(head);
  if (!signature) return HeadCheck{.refusal = 401};
  auto stamps = values_of(head, "x-tarn-timestamp");
  if (stamps.size() > 1) return HeadCheck{.refusal = 400};
  if (stamps.size() == 1) {
    const std::string_view stamp = stamps.front();
    // At most 12 digits, so the text fits a 64-bit integer. Without the header the timestamp stays
    // empty and the head still passes.
    if (stamp.empty() || stamp.size() > 12 || !std::all_of(stamp.begin(), stamp.end(), [](char c) {
          return c >= '0' && c <= '9';
        })) {
      return HeadCheck{.refusal = 400};
    }
    check.timestamp = std::string(stamp);
  }
  // From here on nothing refuses: an unfit test or event header is left out of the result.
  auto tests = values_of(head, "x-tarn-test");
  check.test = !tests.empty() && tests.front() == "1";
  auto events = values_of(head, "x-github-event");
  if (!events.empty() && is_visible_ascii(events.front())) check.github_event = std::string(events.front());
  check.hook_id = std::move(*id);
  check.signature = *signature;
  return check;
}

}  // namespace tarn::bots::trigger_webhook_receiver
