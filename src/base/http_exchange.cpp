#include "base/http_exchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "core/text_rules.hpp"

namespace tarn::http {
namespace {

struct Run {
  const Request* request = nullptr;
  const HeadHandler* on_head = nullptr;
  const BodyHandler* on_body = nullptr;
  CURL* handle = nullptr;
  Head head;
  bool head_given = false;
  bool ended = false;  // the caller chose to stop
};

bool same_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Hands the head over once; false when the caller wants no more.
bool give_head(Run& run) {
  if (run.head_given) return !run.ended;
  run.head_given = true;
  curl_easy_getinfo(run.handle, CURLINFO_RESPONSE_CODE, &run.head.status);
  if (*run.on_head && !(*run.on_head)(run.head)) run.ended = true;
  return !run.ended;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* raw) {
  auto& run = *static_cast<Run*>(raw);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    run.head.headers.clear();  // a new answer (after an interim one) starts over
  } else if (const auto colon = line.find(':'); colon != line.npos) {
    run.head.headers.emplace_back(std::string(tarn_core::text::trim(line.substr(0, colon))),
                                  std::string(tarn_core::text::trim(line.substr(colon + 1))));
  }
  return length;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* raw) {
  auto& run = *static_cast<Run*>(raw);
  const std::size_t length = size * count;
  if (!give_head(run)) return 0;
  if (*run.on_body && !(*run.on_body)(std::string_view(data, length))) {
    run.ended = true;
    return 0;
  }
  return length;
}

int on_progress(void* raw, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& run = *static_cast<Run*>(raw);
  if (run.request->cancelled && run.request->cancelled()) {
    run.ended = true;
    return 1;
  }
  return 0;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using List = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ascii(key, name)) return value;
  }
  return std::nullopt;
}

std::expected<Head, Failure> exchange(const Request& request, const HeadHandler& on_head,
                                      const BodyHandler& on_body) {
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return std::unexpected(Failure{Failure::Kind::Transport, "could not start an HTTP client"});
  Run run{.request = &request, .on_head = &on_head, .on_body = &on_body, .handle = easy.get()};
  List headers(nullptr, &curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    // A field with a line break could smuggle another one in.
    if (name.find_first_of("\r\n:") != name.npos || value.find_first_of("\r\n") != value.npos) {
      return std::unexpected(Failure{Failure::Kind::Transport, "a header field cannot be sent"});
    }
    auto* next = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (next == nullptr) return std::unexpected(Failure{Failure::Kind::Transport, "out of memory"});
    (void)headers.release();
    headers.reset(next);
  }
  // No "Expect: 100-continue" round trip before a body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, request.timeout.count())));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &run);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &run);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &run);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    const auto& body = request.body ? *request.body : std::string();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  const CURLcode code = curl_easy_perform(h);
  if (run.ended) return std::unexpected(Failure{Failure::Kind::Ended, {}});
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return std::unexpected(Failure{Failure::Kind::TimedOut, curl_easy_strerror(code)});
  }
  if (code != CURLE_OK) return std::unexpected(Failure{Failure::Kind::Transport, curl_easy_strerror(code)});
  give_head(run);  // an answer without a body
  if (run.ended) return std::unexpected(Failure{Failure::Kind::Ended, {}});
  return run.head;
}

}  // namespace tarn::http
