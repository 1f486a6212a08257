/*
 * Fetches one address with libcurl's multi interface, so that the waiting thread can be woken from
 * another one. http_get() drives the transfer in a loop, hands body bytes to the caller's sink
 * through on_body(), and checks the stop switch, the deadline and the rate between steps.
 * TransferRun lends the running multi handle to a TransferStop, and both sides touch it only under
 * the switch's lock. http_get_text() is the same request with a sink that collects a bounded
 * string.
 */
#include "browser/engine_http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "core/text_rules.hpp"

namespace tarn::browser {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFetchedTextLimit = 10 * 1024 * 1024;

// Lives on http_get()'s stack and reaches on_body() as libcurl's user pointer; `received` also
// feeds the rate check.
struct Transfer {
  const BodySink* sink = nullptr;
  CURL* handle = nullptr;
  std::uint64_t received = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* raw) {
  auto* transfer = static_cast<Transfer*>(raw);
  const std::size_t length = size * count;
  curl_off_t announced = -1;
  std::optional<std::uint64_t> known;
  // libcurl gives -1 when the server named no length, which becomes "not known"; an announced 0 is
  // passed on as 0.
  if (curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced >= 0) {
    known = static_cast<std::uint64_t>(announced);
  }
  transfer->received += length;
  // A short count makes libcurl end the transfer with a write error.
  return (*transfer->sink)(std::string_view(data, length), known) ? length : 0;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

}  // namespace

void TransferStop::arm() {
  std::lock_guard hold(lock_);
  armed_ = true;
  stopped_ = false;
}

void TransferStop::finish() {
  std::lock_guard hold(lock_);
  armed_ = false;
  stopped_ = false;
}

void TransferStop::stop() {
  std::lock_guard hold(lock_);
  if (!armed_) return;
  stopped_ = true;
  // The wake-up happens under the lock that ~TransferRun also takes, so the handle cannot be freed
  // in the middle of it.
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

bool TransferStop::stopped() const {
  std::lock_guard hold(lock_);
  return stopped_;
}

/// Makes one transfer the one a TransferStop wakes while it runs.
class TransferRun {
 public:
  TransferRun(TransferStop* stop, CURLM* multi) : stop_(stop) {
    if (!stop_) return;
    std::lock_guard hold(stop_->lock_);
    stop_->multi_ = multi;
  }
  ~TransferRun() {
    if (!stop_) return;
    std::lock_guard hold(stop_->lock_);
    stop_->multi_ = nullptr;
  }
  TransferRun(const TransferRun&) = delete;
  TransferRun& operator=(const TransferRun&) = delete;
  bool stopped() const { return stop_ && stop_->stopped(); }

 private:
  TransferStop* stop_;
};

std::expected<void, std::string> http_get(const std::string& address, const BodySink& sink, const HttpLimits& limits,
                                          TransferStop* stop) {
  Easy handle(curl_easy_init(), &curl_easy_cleanup);
  Multi multi(curl_multi_init(), &curl_multi_cleanup);
  if (!handle || !multi) return std::unexpected(std::string("the HTTP client could not start"));
  Transfer transfer{&sink, handle.get()};
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its time-outs, which would be unsound in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // With this, the body of an error page does not reach the sink.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return std::unexpected(std::string("the HTTP client could not start"));
  }
  // The deadline and the slowest rate are checked here rather than by
  // libcurl, whose one time-out code cannot tell them apart.
  const auto started = Clock::now();
  auto window_start = started;
  std::uint64_t window_bytes = 0;
  std::optional<std::string> failure;
  // Declared after `multi`, so it is destroyed first and the switch lets go of the handle before
  // that is freed.
  TransferRun run(stop, multi.get());
  for (int running = 1; running > 0;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      failure = "the HTTP client failed";
      break;
    }
    // Tested before the stop and the limits: a transfer that finished in this step keeps its own
    // result.
    if (running == 0) break;
    if (run.stopped()) {
      failure = "the transfer was stopped";
      break;
    }
    const auto now = Clock::now();
    if (now - started >= limits.deadline) {
      failure = fmt::format("the answer took longer than {} seconds", limits.deadline.count());
      break;
    }
    // The rate is judged over back-to-back windows, not as a running average. With the defaults,
    // 59 new bytes in 60 seconds fail and 60 pass, and then a new window starts from the current
    // count.
    if (now - window_start >= limits.slow_for) {
      const auto seconds = static_cast<std::uint64_t>(limits.slow_for.count());
      if (transfer.received - window_bytes < limits.slowest * seconds) {
        failure = fmt::format("the answer came slower than {} bytes a second for {} seconds", limits.slowest,
                              seconds);
        break;
      }
      window_start = now;
      window_bytes = transfer.received;
    }
    const auto left = std::min<Clock::duration>({limits.deadline - (now - started),
                                                  limits.slow_for - (now - window_start), std::chrono::seconds(1)});
    // Rounding up keeps the last fraction of a millisecond from becoming a wait of 0, which would
    // spin. The least wait of 1 covers a `slow_for` of zero.
    const int wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    if (curl_multi_poll(multi.get(), nullptr, 0, std::max(wait_ms, 1), nullptr) != CURLM_OK) {
      failure = "the HTTP client failed";
      break;
    }
  }
  CURLcode code = CURLE_OK;
  if (!failure) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE) code = message->data.result;
    }
  }
  // libcurl wants the easy handle taken out of the multi handle before either is cleaned up.
  curl_multi_remove_handle(multi.get(), h);
  if (failure) return std::unexpected(std::move(*failure));
  // The buffer usually holds more detail than the code's general text, but it may have stayed
  // empty.
  if (code != CURLE_OK) return std::unexpected(std::string(error[0] != '\0' ? error : curl_easy_strerror(code)));
  return {};
}

std::expected<std::string, std::string> http_get_text(const std::string& address, const HttpLimits& limits,
                                                      TransferStop* stop) {
  std::string body;
  bool too_long = false;
  const BodySink keep = [&](std::string_view bytes, std::optional<std::uint64_t>) {
    if (body.size() + bytes.size() > kFetchedTextLimit) {
      too_long = true;
      return false;
    }
    body.append(bytes);
    return true;
  };
  auto got = http_get(address, keep, limits, stop);
  // Looked at before `got`, because the sink's refusal also makes http_get() fail, with a less
  // useful write error.
  if (too_long) return std::unexpected(std::string("the answer is longer than 10 MiB"));
  if (!got) return std::unexpected(std::move(got.error()));
  if (tarn_core::text::lossy_utf8(body) != body) return std::unexpected(std::string("the answer is not UTF-8 text"));
  return body;
}

}  // namespace tarn::browser
