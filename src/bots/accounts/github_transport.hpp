#pragma once
// The desktop's one HTTP client as the GitHub connector's transport: HTTPS
// only, the environment's proxy never used, redirects handed back as answers,
// one overall time-out and the body read through the request's cap.

#include <expected>

#include "github/broker_client.hpp"
#include "github/catalog_github.hpp"
#include "github/http_transport.hpp"

namespace tarn::bots {

class GitHubTransport final : public tarn_github::HttpTransport {
 public:
  std::expected<tarn_github::HttpResponse, tarn_github::HttpFailure> send(
      const tarn_github::HttpRequest& request) override;
};

/// A REST client over this transport, at GitHub's origins (a local fake's in a test build).
tarn_github::catalog_github::GitHubRestClient new_github_rest_client();

/// The broker client's platform: this transport and the desktop's address parser.
tarn_github::broker_client::BrokerPlatform broker_platform();

}  // namespace tarn::bots
