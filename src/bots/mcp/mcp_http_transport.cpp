/*
 * Carries MCP messages as HTTP POSTs and reads each answer from a JSON body or an event stream.
 * open_http_transport() checks the entry and builds an HttpTransport, whose send_message() posts
 * through post_mcp_message(). There the status is judged first; then the content type decides how
 * AnswerReader takes the body, and its finish() gives the outcome. The target holds the state that
 * lasts between messages: the session id, taken only while no protocol version is set, and that
 * version, both sent with later POSTs.
 */
#include "bots/mcp/mcp_http_transport.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "bots/mcp/event_stream.hpp"

namespace tarn::bots::mcp {
namespace {

namespace json = tarn_core::json;

constexpr std::string_view kUnreachable = "Could not reach the MCP endpoint. Check its URL, network and TLS settings.";
constexpr std::string_view kRedirect = "The MCP endpoint did not accept the request; redirects are not followed.";
constexpr std::size_t kMaxJsonBody = 1048576;
constexpr std::size_t kMaxSessionId = 256;
constexpr std::size_t kMaxHttpStreamLines = 512;
// Written in lower case because check_mcp_url() puts a configured name through lower() before
// looking here; "Content-Type" is thus found too.
constexpr std::array<std::string_view, 9> kProtocolHeaders = {
    "host",           "accept",         "connection",          "content-type",        "content-length",
    "mcp-session-id", "transfer-encoding", "proxy-authorization", "mcp-protocol-version"};

// Takes each char as unsigned because std::tolower() is undefined for negative values other than
// EOF, which bytes above 0x7f can be.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool valid_session_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxSessionId &&
         std::ranges::all_of(id, [](char c) { return c >= 0x21 && c <= 0x7e; });
}

// Reads the answer of one POST: a JSON body, or an event stream in which the
// response arrives among other messages; a server request met on the way
// is answered by a POST of its own.
class AnswerReader final : public EventStreamSink {
 public:
  // Keeps references to the target and the limits, so both must outlive the reader; send_message()
  // keeps it as a local.
  AnswerReader(const McpHttpTarget& target, std::uint32_t awaited, const Limits& limits)
      : target_(target), awaited_(awaited), limits_(limits) {}

  // Has to be set from the response head before the first body bytes arrive, since body() chooses
  // its way by it.
  bool stream = false;
  std::optional<json::Value> response;
  std::optional<std::string> failure;

  bool body(std::string_view bytes) {
    if (!stream) {
      // Tested before appending, so json_ never grows past the limit; a body of exactly 1048576
      // bytes is accepted.
      if (json_.size() + bytes.size() > kMaxJsonBody) return fail(std::string(kUnsupported));
      json_ += bytes;
      return true;
    }
    switch (reader_.feed(bytes, *this)) {
      case EventStreamReader::Status::More:
        return true;
      case EventStreamReader::Status::DataTooLong:
        return fail(std::string(kLocalLimit));
      case EventStreamReader::Status::LineTooLong:
      case EventStreamReader::Status::StreamTooLong:
        return fail(std::string(kUnsupported));
      case EventStreamReader::Status::Stopped:
        // Sets no failure: line() and event() return false only after they have stored a failure
        // or the response, and finish() looks there.
        return false;
    }
    return false;
  }

  /// The outcome once the exchange is over.
  std::expected<json::Value, std::string> finish() {
    // A failure comes before all else. A stream that ended without the awaited response is an
    // error, while a JSON body can only be judged here, once it is complete.
    if (failure) return std::unexpected(*failure);
    if (response) return std::move(*response);
    if (stream) return std::unexpected(std::string(kUnsupported));
    auto parsed = json::parse(json_);
    if (!parsed || !is_response_to(*parsed, awaited_)) return std::unexpected(std::string(kUnsupported));
    return std::move(*parsed);
  }

  bool line() override {
    // Checked on every line, so a stream that keeps sending lines without an answer cannot outlast
    // the turn.
    if (auto checked = check_turn_deadline(limits_); !checked) return fail(checked.error());
    if (lines_++ == kMaxHttpStreamLines) return fail(std::string(kUnsupported));
    return true;
  }

  bool event(StreamEvent event) override {
    auto parsed = json::parse(event.data);
    if (!parsed) return fail(std::string(kUnsupported));
    if (is_response_to(*parsed, awaited_)) {
      response = std::move(*parsed);
      // False ends the reading but is no error here; the server may keep the stream open after its
      // answer, and there is no reason to wait for that.
      return false;
    }
    // Messages that need no answer are passed over. An answer goes out while the outer exchange is
    // still open, with the same limits, so its time counts against the same deadline.
    if (auto answer = answer_server_request(*parsed)) {
      auto text = serialize_message(*answer);
      if (!text) return fail(text.error());
      auto sent = post_mcp_message(target_, target_.url.href(), *text, limits_);
      if (!sent) return fail(sent.error());
    }
    return true;
  }

 private:
  // Returns false so that a caller can store the reason and end the reading in one statement.
  bool fail(std::string text) {
    failure = std::move(text);
    return false;
  }
  const McpHttpTarget& target_;
  std::uint32_t awaited_;
  const Limits& limits_;
  std::string json_;
  EventStreamReader reader_{1048575, 1048575};
  std::size_t lines_ = 0;
};

class HttpTransport final : public McpTransport {
 public:
  explicit HttpTransport(McpHttpTarget target) : target_(std::move(target)) {}

  bool accepts_oldest_version() const override { return false; }
  // Also ends the initializing phase: from now on send_message() takes no session id from an
  // answer.
  void set_protocol_version(const std::string& version) override { target_.protocol_version = version; }

  std::expected<std::optional<json::Value>, std::string> send_message(const json::Value& message,
                                                                      std::optional<std::uint32_t> awaited,
                                                                      const Limits& limits) override {
    if (auto checked = check_turn_deadline(limits); !checked) return std::unexpected(std::move(checked.error()));
    auto text = serialize_message(message);
    if (!text) return std::unexpected(std::move(text.error()));
    // With nothing awaited, on_head asks for the reading to end and finish() is not called, so the
    // 0 does not stand for a real request.
    AnswerReader reader(target_, awaited.value_or(0), limits);
    const bool initializing = !target_.protocol_version.has_value();
    const auto on_head = [&](const http::Head& head) {
      reader.stream = is_event_stream_type(head.header("content-type"));
      return awaited.has_value();
    };
    auto head = post_mcp_message(target_, target_.url.href(), *text, limits, on_head,
                                 [&](std::string_view bytes) { return reader.body(bytes); });
    if (!head) return std::unexpected(std::move(head.error()));
    // Comes before the early return below, so the id is looked at whether or not an answer is
    // awaited. An id that fails the check fails the whole call, even if the answer itself was
    // good.
    if (initializing) {
      if (auto id = head->header("mcp-session-id")) {
        if (!valid_session_id(*id)) return std::unexpected(std::string(kUnsupported));
        target_.session_id = std::string(*id);
      }
    }
    // An empty optional means sent with no answer expected, as distinct from an error.
    if (!awaited) return std::nullopt;
    auto done = reader.finish();
    if (!done) return std::unexpected(std::move(done.error()));
    return std::optional<json::Value>(std::move(*done));
  }

 private:
  McpHttpTarget target_;
};

}  // namespace

// Goes by the text alone, without a name lookup, so "localhost" is the only name that counts. The
// brackets of an IPv6 host such as "[::1]" are taken off because inet_pton() does not accept them.
bool is_loopback_host(std::string_view host) {
  if (lower(host) == "localhost") return true;
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::expected<McpHttpTarget, std::string> check_mcp_url(const json::Object& entry) {
  const auto* url = entry.find("url");
  if (url == nullptr || !url->is_string()) return std::unexpected(std::string(kUnsupported));
  auto parsed = parse_url(*url->as_string());
  if (!parsed) return std::unexpected(std::string("The MCP address is not a valid URL."));
  // Credentials belong in "headers", where the HTTPS rule below applies to them.
  if ((parsed->scheme != "http" && parsed->scheme != "https") || !parsed->username.empty() ||
      !parsed->password.empty() || parsed->fragment) {
    return std::unexpected(std::string("Use an HTTP(S) MCP URL without embedded credentials or a fragment."));
  }
  McpHttpTarget target{.url = std::move(*parsed), .headers = {}, .session_id = {}, .protocol_version = {}};
  if (const auto* headers = entry.find("headers"); headers != nullptr && headers->is_object()) {
    for (const auto& [name, value] : *headers->as_object()) {
      if (std::ranges::find(kProtocolHeaders, lower(name)) != kProtocolHeaders.end()) {
        return std::unexpected(std::string("The MCP configuration overrides a protocol header."));
      }
      if (!value.is_string()) return std::unexpected(std::string(kUnsupported));
      target.headers.emplace_back(name, *value.as_string());
    }
  }
  if (target.url.scheme == "http" && !target.headers.empty() && !is_loopback_host(target.url.host.value_or(""))) {
    return std::unexpected(std::string("Use HTTPS for an MCP connection that sends credentials."));
  }
  return target;
}

std::expected<http::Head, std::string> post_mcp_message(const McpHttpTarget& target, const std::string& address,
                                                        const std::string& body, const Limits& limits,
                                                        const http::HeadHandler& on_head,
                                                        const http::BodyHandler& on_body) {
  // The request gets only the time left in the turn. The cast drops fractions, so with 0.4 ms left
  // the count is 0 and the call ends as timed out without sending.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - Clock::now());
  if (left.count() <= 0) return std::unexpected(std::string(kTimedOut));
  http::Request request{.method = "POST", .url = address, .headers = {}, .body = body, .timeout = left,
                        .cancelled = [&limits] { return limits.stop.load(); }};
  request.headers = {{"content-type", "application/json"}, {"accept", "application/json, text/event-stream"}};
  if (target.protocol_version) request.headers.emplace_back("mcp-protocol-version", *target.protocol_version);
  if (target.session_id) request.headers.emplace_back("mcp-session-id", *target.session_id);
  // Added after the protocol's own headers; check_mcp_url() has already refused names that would
  // repeat them.
  request.headers.insert(request.headers.end(), target.headers.begin(), target.headers.end());
  std::optional<std::string> refused;
  http::Head kept;
  const auto judge = [&](const http::Head& head) {
    // Must come before the test for 400 and above, which would catch these two as well and hide
    // that access was denied. What is left outside 200 to 299, such as 302, gets the redirect
    // text.
    if (head.status == 401 || head.status == 403) {
      refused = std::string(kUnauthorized);
    } else if (head.status >= 400) {
      refused = std::string(kUnreachable);
    } else if (head.status < 200 || head.status > 299) {
      refused = std::string(kRedirect);
    }
    if (refused) return false;
    // Kept for the case where a handler ends the reading: exchange() then returns an error without
    // the head, yet the caller still needs it, for example for the session id.
    kept = head;
    return !on_head || on_head(head);
  };
  auto head = http::exchange(request, judge, on_body);
  // Looked at before the result, because a refusal ends the exchange from within judge() and its
  // own text says more than the error kind would.
  if (refused) return std::unexpected(std::move(*refused));
  if (head) return std::move(*head);
  switch (head.error().kind) {
    case http::Failure::Kind::TimedOut:
    case http::Failure::Kind::TooSlow:
      return std::unexpected(std::string(kTimedOut));
    case http::Failure::Kind::Ended:
      // A stop request and a handler that has had enough both arrive as Ended; the flag tells them
      // apart.
      if (limits.stop.load()) return std::unexpected(std::string(kStopped));
      return kept;  // the caller's handlers ended the reading; what they kept is the outcome
    case http::Failure::Kind::Transport:
      break;
  }
  return std::unexpected(std::string(kUnreachable));
}

// Sends nothing yet: a bad entry fails here, an unreachable server only at the first
// send_message().
std::expected<std::unique_ptr<McpTransport>, std::string> open_http_transport(const json::Object& entry) {
  auto target = check_mcp_url(entry);
  if (!target) return std::unexpected(std::move(target.error()));
  return std::make_unique<HttpTransport>(std::move(*target));
}

}  // namespace tarn::bots::mcp
