#include "base/http_exchange.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/text_rules.hpp"

namespace tarn::http {

using Clock = std::chrono::steady_clock;

namespace {

struct Run {
  const Request* request = nullptr;
  const HeadHandler* on_head = nullptr;
  const BodyHandler* on_body = nullptr;
  CURL* handle = nullptr;
  Head head;
  bool head_given = false;
  bool head_in = false;  // the final answer's head has been read to its end
  bool ended = false;  // the caller chose to stop
  std::uint64_t received = 0;
};

bool same_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// libcurl opens its sockets without close-on-exec; a program started by
// another thread meanwhile would hold the connection.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Hands the head over once; false when the caller wants no more.
bool give_head(Run& run) {
  if (run.head_given) return !run.ended;
  run.head_given = true;
  curl_easy_getinfo(run.handle, CURLINFO_RESPONSE_CODE, &run.head.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(run.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    run.head.length = static_cast<std::uint64_t>(length);
  }
  if (*run.on_head && !(*run.on_head)(run.head)) run.ended = true;
  return !run.ended;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* raw) {
  auto& run = *static_cast<Run*>(raw);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    run.head.headers.clear();  // a new answer (after an interim one or a redirect) starts over
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(run.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) run.head_in = true;  // an interim answer's head is not the one awaited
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
  run.received += length;
  if (*run.on_body && !(*run.on_body)(std::string_view(data, length))) {
    run.ended = true;
    return 0;
  }
  return length;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using List = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::unexpected<Failure> failed(Failure::Kind kind, std::string detail, bool no_connection = false) {
  Failure failure;
  failure.kind = kind;
  failure.detail = std::move(detail);
  failure.no_connection = no_connection;
  return std::unexpected(std::move(failure));
}

}  // namespace

/// Makes one exchange the one a TransferStop wakes while it runs.
class StopLink {
 public:
  StopLink(TransferStop* stop, CURLM* multi) : stop_(stop) {
    if (!stop_) return;
    std::lock_guard hold(stop_->lock_);
    stop_->multi_ = multi;
  }
  ~StopLink() {
    if (!stop_) return;
    std::lock_guard hold(stop_->lock_);
    stop_->multi_ = nullptr;
  }
  StopLink(const StopLink&) = delete;
  StopLink& operator=(const StopLink&) = delete;
  bool stopped() const { return stop_ && stop_->stopped(); }

 private:
  TransferStop* stop_;
};

namespace {

// Runs the added transfer to its end: libcurl's result, or why it was cut
// short. The time-out and the slowest rate are watched here rather than by
// libcurl, whose one time-out code cannot tell them from a slow connect.
std::expected<CURLcode, Failure> drive(Run& run, CURLM* multi) {
  const Request& request = *run.request;
  const auto started = Clock::now();
  auto window_start = started;
  std::uint64_t window_bytes = 0;
  const StopLink link(request.stop, multi);
  for (;;) {
    if (link.stopped() || (request.cancelled && request.cancelled())) {
      run.ended = true;
      return failed(Failure::Kind::Ended, {});
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      return failed(Failure::Kind::Transport, "the HTTP client failed");
    }
    if (running == 0) break;
    const auto now = Clock::now();
    if (now - started >= request.timeout) {
      return failed(Failure::Kind::TimedOut, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    }
    Clock::duration wait = request.timeout - (now - started);
    if (request.head_timeout && !run.head_in) {
      if (now - started >= *request.head_timeout) {
        return failed(Failure::Kind::TimedOut, "the answer's head did not come in time");
      }
      wait = std::min<Clock::duration>(wait, *request.head_timeout - (now - started));
    }
    // Only the cancel check needs asking; a stop switch wakes the wait itself.
    if (request.cancelled) wait = std::min<Clock::duration>(wait, std::chrono::seconds(1));
    if (const auto& slow = request.slowest) {
      if (now - window_start >= slow->over) {
        const auto seconds = static_cast<std::uint64_t>(slow->over.count());
        if (run.received - window_bytes < slow->bytes_per_second * seconds) {
          return failed(Failure::Kind::TooSlow, "the answer came too slowly");
        }
        window_start = now;
        window_bytes = run.received;
      }
      wait = std::min<Clock::duration>(wait, slow->over - (now - window_start));
    }
    const int wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    if (curl_multi_poll(multi, nullptr, 0, std::max(wait_ms, 1), nullptr) != CURLM_OK) {
      return failed(Failure::Kind::Transport, "the HTTP client failed");
    }
  }
  CURLcode code = CURLE_OK;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) code = message->data.result;
  }
  return code;
}

// Where the authorities a connection trusts are read from.
struct TrustSource {
  std::string file;
  std::string folder;
  auto operator<=>(const TrustSource&) const = default;
};

// Test builds trust the certificate authority their fakes are signed by, and
// only it; a packaged build has no way to change whom it trusts.
TrustSource trust_source(CURL* h) {
#ifdef TARN_TEST_OVERRIDES
  if (const char* file = std::getenv("TARN_TEST_CA_FILE"); file != nullptr && *file != '\0') return {file, {}};
#endif
  // libcurl's own defaults, the system's bundle and folder.
  const char* file = nullptr;
  const char* folder = nullptr;
  curl_easy_getinfo(h, CURLINFO_CAINFO, &file);
  curl_easy_getinfo(h, CURLINFO_CAPATH, &folder);
  return {file ? file : "", folder ? folder : ""};
}

// The authorities of each source, read once: OpenSSL takes some 30 ms to read
// the system's bundle, which every new connection paid before its handshake.
// Never released: connections of any thread share them.
X509_STORE* trust_store(const TrustSource& source) {
  static std::mutex lock;
  // Held through a pointer that is never destroyed, so a connection on a
  // thread still running at exit never meets a freed store.
  static auto* const stores = new std::map<TrustSource, X509_STORE*>;
  std::lock_guard hold(lock);
  if (auto found = stores->find(source); found != stores->end()) return found->second;
  X509_STORE* store = X509_STORE_new();
  const bool read = store != nullptr && (!source.file.empty() || !source.folder.empty()) &&
                    (source.file.empty() || X509_STORE_load_file(store, source.file.c_str()) == 1) &&
                    (source.folder.empty() || X509_STORE_load_path(store, source.folder.c_str()) == 1);
  if (!read) {
    X509_STORE_free(store);
    return nullptr;  // asked again next time
  }
  stores->emplace(source, store);
  return store;
}

CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

void trust_authorities(CURL* h) {
  const TrustSource source = trust_source(h);
  if (X509_STORE* store = trust_store(source);
      store != nullptr && curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store) == CURLE_OK) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    return;
  }
  // libcurl reads the source itself, and says what failed.
  if (!source.file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, source.file.c_str());
  if (!source.folder.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, source.folder.c_str());
}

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
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

bool TransferStop::stopped() const {
  std::lock_guard hold(lock_);
  return stopped_;
}

std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_ascii(key, name)) return value;
  }
  return std::nullopt;
}

std::expected<Head, Failure> exchange(const Request& request, const HeadHandler& on_head,
                                      const BodyHandler& on_body) {
  char error[CURL_ERROR_SIZE] = {};  // outlives the handle that writes it
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  Multi multi(curl_multi_init(), &curl_multi_cleanup);
  if (!easy || !multi) return failed(Failure::Kind::Transport, "could not start an HTTP client");
  Run run{.request = &request, .on_head = &on_head, .on_body = &on_body, .handle = easy.get()};
  List headers(nullptr, &curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    // A field with a line break could smuggle another one in.
    if (name.find_first_of("\r\n:") != name.npos || value.find_first_of("\r\n") != value.npos) {
      return failed(Failure::Kind::Transport, "a header field cannot be sent");
    }
    auto* next = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (next == nullptr) return failed(Failure::Kind::Transport, "out of memory");
    (void)headers.release();
    headers.reset(next);
  }
  // No "Expect: 100-continue" round trip before a body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.redirects > 0 ? 1L : 0L);
  if (request.redirects > 0) {
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.redirects);
  }
  if (request.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, request.connect_timeout->count())));
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  if (request.no_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  trust_authorities(h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &run);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &run);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    const auto& body = request.body ? *request.body : std::string();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return failed(Failure::Kind::Transport, "could not start an HTTP client");
  }
  auto done = drive(run, multi.get());
  curl_multi_remove_handle(multi.get(), h);
  if (run.ended) return failed(Failure::Kind::Ended, {});
  if (!done) return std::unexpected(std::move(done.error()));
  if (*done != CURLE_OK) {
    const bool no_connection =
        *done == CURLE_COULDNT_RESOLVE_HOST || *done == CURLE_COULDNT_RESOLVE_PROXY || *done == CURLE_COULDNT_CONNECT;
    auto failure = failed(Failure::Kind::Transport, error[0] != '\0' ? error : curl_easy_strerror(*done), no_connection);
    // The overall time-out is watched above, so libcurl's own is the connect time-out.
    failure.error().connect_timed_out = *done == CURLE_OPERATION_TIMEDOUT;
    return failure;
  }
  give_head(run);  // an answer without a body
  if (run.ended) return failed(Failure::Kind::Ended, {});
  return run.head;
}

}  // namespace tarn::http
