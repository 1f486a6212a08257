/*
 * Parses an address and hands its parts over in the connector library's type.
 */
#include "bots/accounts/github_address.hpp"

#include <utility>

#include "base/url.hpp"

namespace tarn::bots {

std::optional<tarn_github::WebAddress> parse_github_address(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  tarn_github::WebAddress out;
  // Taken while url is still whole; the moves below leave its strings unspecified, and text
  // assembled from them could be wrong.
  out.href = url->href();
  out.pathname = url->pathname();
  out.scheme = std::move(url->scheme);
  out.username = std::move(url->username);
  out.password = std::move(url->password);
  out.host = std::move(url->host);
  out.port = url->port;
  out.opaque_path = url->opaque_path;
  out.query = std::move(url->query);
  out.fragment = std::move(url->fragment);
  return out;
}

}  // namespace tarn::bots
