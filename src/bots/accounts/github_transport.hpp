#pragma once
// The desktop's one HTTP client as the GitHub connector's transport: HTTPS
// only, the environment's proxy never used, redirects handed back as answers,
// one overall time-out and the body read through the request's cap.

#include <expected>

#include "github/http_transport.hpp"

namespace tarn::bots {

class GitHubTransport final : public tarn_github::HttpTransport {
 public:
  std::expected<tarn_github::HttpResponse, tarn_github::HttpFailure> send(
      const tarn_github::HttpRequest& request) override;
};

}  // namespace tarn::bots
