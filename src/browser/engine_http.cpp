#include "browser/engine_http.hpp"

#include <curl/curl.h>

#include <memory>

#include "core/text_rules.hpp"

namespace tarn::browser {

namespace {

constexpr std::size_t kFetchedTextLimit = 10 * 1024 * 1024;

struct Transfer {
  const BodySink* sink = nullptr;
  CURL* handle = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* raw) {
  auto* transfer = static_cast<Transfer*>(raw);
  const std::size_t length = size * count;
  curl_off_t announced = -1;
  std::optional<std::uint64_t> known;
  if (curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced >= 0) {
    known = static_cast<std::uint64_t>(announced);
  }
  // A short count makes libcurl end the transfer with a write error.
  return (*transfer->sink)(std::string_view(data, length), known) ? length : 0;
}

}  // namespace

std::expected<void, std::string> http_get(const std::string& address, const BodySink& sink) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected(std::string("the HTTP client could not start"));
  Transfer transfer{&sink, handle.get()};
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return std::unexpected(std::string(error[0] != '\0' ? error : curl_easy_strerror(code)));
  return {};
}

std::expected<std::string, std::string> http_get_text(const std::string& address) {
  std::string body;
  bool too_long = false;
  auto got = http_get(address, [&](std::string_view bytes, std::optional<std::uint64_t>) {
    if (body.size() + bytes.size() > kFetchedTextLimit) {
      too_long = true;
      return false;
    }
    body.append(bytes);
    return true;
  });
  if (too_long) return std::unexpected(std::string("the answer is longer than 10 MiB"));
  if (!got) return std::unexpected(std::move(got.error()));
  if (tarn_core::text::lossy_utf8(body) != body) return std::unexpected(std::string("the answer is not UTF-8 text"));
  return body;
}

}  // namespace tarn::browser
