/*
 * Reduces a server's configuration entry to one short text. An http or sse entry passes through
 * libcurl's URL parser, which drops everything but scheme, host and port, while a stdio entry
 * gives its command unchanged. A missing or wrongly typed member yields an empty string, not an
 * error.
 */
#include "bots/approvals/server_target.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace tarn::bots::approvals {
namespace {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string url_origin(const std::string& address) {
  Url url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_PATH, CURLUPART_QUERY,
                         CURLUPART_FRAGMENT}) {
    curl_url_set(url.get(), part, nullptr, 0);
  }
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string lowered(host);
    curl_free(host);
    // tolower needs a value that fits unsigned char, hence the lambda's parameter type.
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    curl_url_set(url.get(), CURLUPART_HOST, lowered.c_str(), 0);
  }
  char* text = nullptr;
  // The flag omits a port that is the scheme's default: under https, 443 disappears and 8443
  // stays.
  if (curl_url_get(url.get(), CURLUPART_URL, &text, CURLU_NO_DEFAULT_PORT) != CURLUE_OK) return {};
  std::string out(text);
  curl_free(text);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string string_member(const tarn_core::json::Object& entry, std::string_view key) {
  const tarn_core::json::Value* value = entry.find(key);
  const std::string* text = value ? value->as_string() : nullptr;
  return text ? *text : std::string();
}

}  // namespace

std::string server_target(const tarn_core::json::Value& config) {
  const tarn_core::json::Object* entry = config.as_object();
  if (!entry) return {};
  const tarn_core::json::Value* type_member = entry->find("type");
  std::string type;
  if (type_member && type_member->is_string()) {
    type = *type_member->as_string();
  } else {
    // Without a string "type", the mere presence of "url" decides; a "url" that is not a string
    // still selects http and then gives an empty target.
    type = entry->find("url") ? "http" : "stdio";
  }
  if (type == "http" || type == "sse") {
    const std::string address = string_member(*entry, "url");
    return address.empty() ? std::string() : url_origin(address);
  }
  if (type == "stdio") return string_member(*entry, "command");
  return {};
}

}  // namespace tarn::bots::approvals
