/*
 * Carries the GitHub library's requests over the program's HTTP exchange and turns its outcome
 * into the library's response or failure. Two callbacks fill the response while the exchange runs,
 * and the body callback enforces the size cap. The two factories at the end plug this transport
 * into the REST client and the broker client.
 */
#include "bots/accounts/github_transport.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/http_exchange.hpp"
#include "base/service_origins.hpp"
#include "bots/accounts/github_address.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots {
namespace {

using tarn_github::HttpFailure;

bool https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() && tarn_core::text::lower_ascii(url.substr(0, kScheme.size())) == kScheme;
}

HttpFailure failure(HttpFailure::Kind kind, std::string detail) {
  HttpFailure out;
  out.kind = kind;
  out.detail = std::move(detail);
  return out;
}

}  // namespace

std::expected<tarn_github::HttpResponse, HttpFailure> GitHubTransport::send(const tarn_github::HttpRequest& request) {
  if (!https_url(request.url)) return std::unexpected(failure(HttpFailure::Kind::Transport, "not an https address"));
  http::Request exchange{.method = request.method, .url = request.url};
  exchange.headers = request.headers;
  exchange.body = request.body;
  exchange.timeout = request.timeout;
  exchange.redirects = 0;
  exchange.no_proxy = true;

  tarn_github::HttpResponse response;
  bool too_large = false;
  const auto on_head = [&](const http::Head& head) {
    response.status = head.status;
    response.headers = head.headers;
    return true;
  };
  const auto on_body = [&](std::string_view bytes) {
    // Does not wrap, since the body is kept within max_body. With a cap of 10 and 8 bytes held, a
    // block of 5 finds room for 2: those are kept and the answer is marked too large.
    const std::size_t room = request.max_body - response.body.size();
    if (bytes.size() > room) {
      response.body.append(bytes.substr(0, room));
      too_large = true;
      return false;
    }
    response.body.append(bytes);
    return true;
  };
  auto done = http::exchange(exchange, on_head, on_body);
  // Tested before done, because stopping the body early must be reported as too large, whatever
  // the exchange itself answers. The status, headers and bytes so far go along in partial.
  if (too_large) {
    HttpFailure out = failure(HttpFailure::Kind::TooLarge, "the answer ran over its cap");
    out.partial = std::move(response);
    return std::unexpected(std::move(out));
  }
  if (!done) {
    // A time-out keeps its own kind; other failures of the exchange are reported as transport
    // failures.
    const auto kind = done.error().kind == http::Failure::Kind::TimedOut ? HttpFailure::Kind::TimedOut
                                                                          : HttpFailure::Kind::Transport;
    return std::unexpected(failure(kind, std::move(done.error().detail)));
  }
  return response;
}

tarn_github::catalog_github::GitHubRestClient new_github_rest_client() {
  return tarn_github::catalog_github::new_client(std::make_shared<GitHubTransport>(), service::github_api_origin(),
                                                 service::github_web_origin());
}

tarn_github::broker_client::BrokerPlatform broker_platform() {
  return {.transport = std::make_shared<GitHubTransport>(), .parse_address = parse_github_address};
}

}  // namespace tarn::bots
