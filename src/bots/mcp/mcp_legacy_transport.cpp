/*
 * Keeps one long GET open on a detached thread and passes what arrives through a bounded queue to
 * the transport, which POSTs its messages separately. legacy_sse_stream takes a slot, starts the
 * thread and waits for the endpoint; send_message depends on that endpoint and then reads
 * responses from the same queue. The two sides share a LegacyShared, owned jointly so that either
 * may end first. Closing the queue tells the session that the stream is over, while the gone flag
 * tells the thread that the session is.
 */
#include "bots/mcp/mcp_legacy_transport.hpp"

#include <atomic>
#include <thread>
#include <variant>

#include "bots/mcp/bounded_queue.hpp"
#include "bots/mcp/event_stream.hpp"
#include "bots/mcp/mcp_http_transport.hpp"
#include "core/thread_name.hpp"

namespace tarn::bots::mcp {
namespace {

namespace json = tarn_core::json;

// Given to the GET as its timeout; running into it is reported with the unsupported-response
// sentence.
constexpr std::chrono::seconds kStreamLife{205};
constexpr std::size_t kMaxLegacyLines = 4096;
// Bounds one wait for a response, counting unrelated messages too, so a server that keeps sending
// other things cannot prolong it without end.
constexpr std::size_t kMaxItemsPerWait = 512;
constexpr std::string_view kOutsideOrigin = "The legacy MCP server returned an endpoint outside its configured origin.";

// Raised by legacy_sse_stream before the thread exists and lowered by the thread as its last act,
// so it may stay up for a while after the transport is destroyed.
std::atomic<int> g_open_streams{0};

struct LegacyEndpoint {
  std::string text;
};
struct LegacyFailure {
  std::string text;
};
using LegacyItem = std::variant<LegacyEndpoint, json::Value, LegacyFailure>;

// What the stream thread and the session share; the thread outlives the
// session until it notices the session has gone.
struct LegacyShared {
  // When there is no room the stream thread waits in queue() instead of dropping items, which also
  // holds back its reading of the stream.
  BoundedQueue<LegacyItem> items{8};
  std::atomic<bool> gone{false};
};

// Runs on the stream thread and turns events into queue items. Returning false from line() or
// event() ends the reading.
class LegacyStreamSink final : public EventStreamSink {
 public:
  explicit LegacyStreamSink(LegacyShared& shared) : shared_(shared) {}
  // Set only for data that is not JSON. It stays empty when the line limit or a departed session
  // stopped the reading.
  std::optional<std::string> failure;

  bool line() override { return ++lines_ <= kMaxLegacyLines; }

  bool event(StreamEvent event) override {
    // An event without a name counts as a message. Names other than "message" and "endpoint" are
    // skipped and the stream goes on.
    if (event.name.empty() || event.name == "message") {
      auto parsed = json::parse(event.data);
      if (!parsed) {
        failure = std::string(kUnsupported);
        return false;
      }
      return queue(LegacyItem(std::move(*parsed)));
    }
    if (event.name == "endpoint") return queue(LegacyItem(LegacyEndpoint{std::move(event.data)}));
    return true;
  }

  /// Waits for room while the session is there; false once it has gone.
  bool queue(LegacyItem item) {
    for (;;) {
      // Each try waits one slice at most, so a thread facing a full queue still notices within
      // about 65 ms that the session has gone.
      switch (shared_.items.push(item, Clock::now() + kWaitSlice)) {
        case QueueStatus::Done:
          return true;
        case QueueStatus::Closed:
          return false;
        case QueueStatus::Waiting:
          if (shared_.gone) return false;
          break;
      }
    }
  }

 private:
  LegacyShared& shared_;
  std::size_t lines_ = 0;
};

// Both parameters are taken by value: the thread is detached and may still use them after the
// transport has been destroyed.
void open_event_stream(McpHttpTarget target, std::shared_ptr<LegacyShared> shared) {
  tarn_core::name_this_thread("tarn-mcp-sse");
  LegacyStreamSink sink(*shared);
  EventStreamReader reader(1048575, 1048575);
  std::optional<std::string> failure;
  http::Request request{.method = "GET", .url = target.url.href(), .headers = {{"accept", "text/event-stream"}},
                        .body = {}, .timeout = kStreamLife, .cancelled = [&] { return shared->gone.load(); }};
  request.headers.insert(request.headers.end(), target.headers.begin(), target.headers.end());
  // 401 and 403 must be tested before the general 400 branch to get the sign-in sentence. A 404
  // means the stream could not be opened; a 302, or a 200 carrying application/json, counts as not
  // being an event stream.
  const auto on_head = [&](const http::Head& head) {
    if (head.status == 401 || head.status == 403) {
      failure = std::string(kUnauthorized);
    } else if (head.status >= 400) {
      failure = "Could not open the legacy MCP event stream.";
    } else if (head.status < 200 || head.status > 299 || !is_event_stream_type(head.header("content-type"))) {
      failure = "The legacy MCP URL did not return a text/event-stream response.";
    }
    return !failure;
  };
  const auto on_body = [&](std::string_view bytes) {
    switch (reader.feed(bytes, sink)) {
      case EventStreamReader::Status::More:
        return true;
      case EventStreamReader::Status::DataTooLong:
        failure = std::string(kLocalLimit);
        return false;
      case EventStreamReader::Status::LineTooLong:
      case EventStreamReader::Status::StreamTooLong:
        failure = std::string(kUnsupported);
        return false;
      case EventStreamReader::Status::Stopped:
        if (sink.failure) failure = sink.failure;
        return false;
    }
    return false;
  };
  auto done = http::exchange(request, on_head, on_body);
  // A reason already found by the handlers is more exact and is kept. A stream that simply ends
  // leaves no failure, and the session then learns of it from the closed queue.
  if (!done && !failure && !shared->gone) {
    if (done.error().kind == http::Failure::Kind::TimedOut) {
      failure = std::string(kUnsupported);
    } else if (done.error().kind == http::Failure::Kind::Transport) {
      failure = "Could not open the legacy MCP event stream.";
    }
  }
  // The reason has to be queued before the queue is closed, because a closed queue takes no more
  // items. The slot is released last, so the count covers the thread for as long as it works.
  if (failure && !shared->gone) sink.queue(LegacyItem(LegacyFailure{std::move(*failure)}));
  shared->items.close();
  g_open_streams.fetch_sub(1);
}

// `reference` resolved against the stream's address, as a browser resolves a link.
std::optional<Url> resolve(const Url& base, const std::string& reference) {
  // A reference that is a full URL by itself is taken as it is; its origin is checked later by
  // take_endpoint.
  if (auto absolute = parse_url(reference)) return std::move(*absolute);
  if (reference.empty()) return std::nullopt;
  // Built from scheme, host and port alone, so a relative reference inherits no user name or
  // password.
  const std::string origin =
      base.scheme + "://" + base.host.value_or("") + (base.port ? ":" + std::to_string(*base.port) : "");
  std::string joined;
  if (reference.starts_with("//")) {
    joined = base.scheme + ":" + reference;
  } else if (reference.starts_with('/')) {
    joined = origin + reference;
  } else if (reference.starts_with('?')) {
    joined = origin + base.pathname() + reference;
  } else {
    auto path = base.pathname();
    // Drops the last path segment but keeps its slash: "/a/sse" becomes "/a/", so the reference
    // "messages" gives "/a/messages".
    path.erase(path.rfind('/') + 1);
    joined = origin + path + reference;
  }
  auto parsed = parse_url(joined);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

class LegacyTransport final : public McpTransport {
 public:
  LegacyTransport(McpHttpTarget target, std::shared_ptr<LegacyShared> shared)
      : target_(std::move(target)), shared_(std::move(shared)) {}
  // Does not wait for the thread. The flag is set before the queue closes, so a thread woken by
  // the closing already sees that the session has gone and reports no failure.
  ~LegacyTransport() override {
    shared_->gone = true;
    shared_->items.close();
  }

  /// Waits for the stream's endpoint and checks its origin.
  std::expected<void, std::string> take_endpoint(const Limits& limits) {
    auto item = next_item(limits);
    if (!item) return std::unexpected(std::move(item.error()));
    if (auto* failure = std::get_if<LegacyFailure>(&*item)) return std::unexpected(std::move(failure->text));
    auto* endpoint = std::get_if<LegacyEndpoint>(&*item);
    if (endpoint == nullptr) return std::unexpected(std::string(kUnsupported));
    auto resolved = resolve(target_.url, endpoint->text);
    if (!resolved) return std::unexpected(std::string(kUnsupported));
    if (resolved->scheme != target_.url.scheme || resolved->host != target_.url.host ||
        resolved->port != target_.url.port || !resolved->username.empty() || !resolved->password.empty() ||
        resolved->fragment) {
      return std::unexpected(std::string(kOutsideOrigin));
    }
    endpoint_ = resolved->href();
    return {};
  }

  std::expected<std::optional<json::Value>, std::string> send_message(const json::Value& message,
                                                                      std::optional<std::uint32_t> awaited,
                                                                      const Limits& limits) override {
    if (auto checked = check_turn_deadline(limits); !checked) return std::unexpected(std::move(checked.error()));
    auto text = serialize_message(message);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto posted = post_mcp_message(target_, endpoint_, *text, limits); !posted) {
      return std::unexpected(std::move(posted.error()));
    }
    // With no response awaited the queue is left untouched; whatever arrives meanwhile is handled
    // by the next wait.
    if (!awaited) return std::nullopt;
    for (std::size_t taken = 0; taken < kMaxItemsPerWait; ++taken) {
      auto item = next_item(limits);
      if (!item) return std::unexpected(std::move(item.error()));
      if (auto* failure = std::get_if<LegacyFailure>(&*item)) return std::unexpected(std::move(failure->text));
      auto* got = std::get_if<json::Value>(&*item);
      if (got == nullptr) return std::unexpected(std::string(kUnsupported));  // a second endpoint
      if (is_response_to(*got, *awaited)) return std::move(*got);
      // A message that is neither the response nor a request is dropped. While waiting for id 3, a
      // ping with id 9 is answered by a POST, a late response with id 2 is passed over, and the
      // response with id 3 is returned.
      if (auto answer = answer_server_request(*got)) {
        auto answer_text = serialize_message(*answer);
        if (!answer_text) return std::unexpected(std::move(answer_text.error()));
        if (auto posted = post_mcp_message(target_, endpoint_, *answer_text, limits); !posted) {
          return std::unexpected(std::move(posted.error()));
        }
      }
    }
    return std::unexpected(std::string(kLocalLimit));
  }

 private:
  std::expected<LegacyItem, std::string> next_item(const Limits& limits) {
    for (;;) {
      if (auto checked = check_turn_deadline(limits); !checked) return std::unexpected(std::move(checked.error()));
      // The pop comes before the closed check, so the queue is tried for an item before the stream
      // is declared closed. The short slice lets the loop see the stop flag and deadline.
      if (auto item = shared_->items.pop(kWaitSlice)) return std::move(*item);
      if (shared_->items.closed()) return std::unexpected(std::string("The legacy MCP event stream closed."));
    }
  }

  McpHttpTarget target_;
  std::shared_ptr<LegacyShared> shared_;
  std::string endpoint_;
};

}  // namespace

int open_legacy_streams() { return g_open_streams.load(); }

std::expected<std::unique_ptr<McpTransport>, std::string> legacy_sse_stream(const json::Object& entry,
                                                                            const Limits& limits) {
  auto target = check_mcp_url(entry);
  if (!target) return std::unexpected(std::move(target.error()));
  // A failed exchange reloads open, so the limit is tested again on each round. With seven streams
  // open and two callers racing, one gets the eighth slot and the other then reads 8 and is
  // refused.
  for (int open = g_open_streams.load();;) {
    if (open >= kMaxLegacyStreams) return std::unexpected(std::string("Too many legacy MCP streams are already open."));
    if (g_open_streams.compare_exchange_weak(open, open + 1)) break;
  }
  auto shared = std::make_shared<LegacyShared>();
  try {
    // The thread gets its own copy of the target, because the original is moved into the transport
    // below.
    std::thread(open_event_stream, *target, shared).detach();
  } catch (const std::system_error&) {
    g_open_streams.fetch_sub(1);  // no thread took the slot
    return std::unexpected(std::string("The MCP event stream could not start."));
  }
  auto transport = std::make_unique<LegacyTransport>(std::move(*target), std::move(shared));
  // On failure the transport is destroyed on return, and its destructor tells the thread to end;
  // the thread then gives back the slot.
  if (auto ready = transport->take_endpoint(limits); !ready) return std::unexpected(std::move(ready.error()));
  return transport;
}

}  // namespace tarn::bots::mcp
