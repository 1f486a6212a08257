#pragma once
// Test helper: the browser of a ChatGPT sign-in, driven headless. It opens the
// authorize address (the fake answers with a redirect) and follows that one
// redirect to Tarn's loopback callback, as a person's browser would.

#include <string>
#include <string_view>
#include <utility>

#include "base/http_exchange.hpp"

namespace test_support {

/// An HTTP GET with no redirects followed: the status and the Location, if any.
inline std::pair<long, std::string> get_without_redirects(const std::string& url) {
  tarn::http::Request request{.url = url};
  request.no_proxy = true;
  auto head =
      tarn::http::exchange(request, [](const tarn::http::Head&) { return true; }, [](std::string_view) { return true; });
  if (!head) return {0, ""};
  std::string location;
  if (auto found = head->header("location")) location = std::string(*found);
  return {head->status, location};
}

/// Opens `url` and follows its redirect; the callback page's status, or 0.
inline long follow_sign_in_redirect(const std::string& url) {
  auto [status, location] = get_without_redirects(url);
  if (status != 302 || location.empty()) return 0;
  return get_without_redirects(location).first;
}

}  // namespace test_support
