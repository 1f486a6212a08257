/*
 * Serves a local HTTP endpoint on a Unix socket through which agent programs deliver hooks, run
 * tool calls, ask for gate decisions and relay MCP messages. HookHub::start loads the secret,
 * binds the socket and starts a listener thread; that thread gives each accepted connection a
 * place and a thread of its own, where handle_connection has serve read the request and pick an
 * answer method by its path. The HookHub methods and those threads meet in one Shared object,
 * which the threads co-own. A session must be registered before its requests are routed, and a
 * handler set before its kind of request succeeds.
 */
#include "core/agents/hook_hub.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/accept_errors.hpp"
#include "core/agents/hook_records.hpp"
#include "core/agents/hub_address.hpp"
#include "core/agents/hub_places.hpp"
#include "core/agents/tool_pass.hpp"
#include "core/log.hpp"
#include "core/thread_name.hpp"

namespace tarn_core::agents {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
namespace json = tarn_core::json;
namespace harness = tarn_core::agents::harness;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Connections whose request is being read or answered, shared out by peer
// process, and, counted apart, tool calls, which may wait for minutes and so
// must not use up the places that hooks need.
constexpr std::size_t kMaxConnections = 64;
// One limit for tool calls and relayed MCP messages together: both draw on open_tool_calls.
constexpr std::size_t kMaxToolCalls = 64;
// A head or body above its limit makes the parser report an error, which serve answers with 400.
constexpr std::size_t kHeadLimit = 16'384;
// Passes a turn holds at once; the oldest goes first.
constexpr std::size_t kMaxPasses = 64;
constexpr std::uint64_t kBodyLimit = 1'048'576;
// The longest single wait in milliseconds, for reading a request and for writing an answer.
constexpr int kIoWaitMs = 2000;
// The whole head and body, from the accept: the per-read wait alone lets a
// client that sends a byte now and then hold its place for hours. Tarn's own
// clients give themselves at most 5 s to write a request.
constexpr Clock::duration kRequestLimit = 5s;

// These texts go straight after "HTTP/1.1 " in the answer. Handlers report their failures in the
// same form, so an error string from a ToolOutcome can be used as a status without translation.
constexpr std::string_view kOk = "200 OK";
constexpr std::string_view kNoContent = "204 No Content";
constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kUnauthorized = "401 Unauthorized";
constexpr std::string_view kForbidden = "403 Forbidden";
constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kTooManyTools = "429 Too Many Requests";
constexpr std::string_view kUnavailable = "503 Service Unavailable";

struct Answer {
  std::string status;
  std::string body;
};

Answer status_only(std::string_view status) { return {std::string(status), {}}; }

// Compares in time that depends only on the expected token's length.
bool same_token(std::string_view given, std::string_view expected) {
  // A length mismatch is recorded here and never cleared, since the loop only ors bits in. For
  // "abcd" given against "abc" the loop finds no differing byte, but difference is already 1, so
  // the result is false.
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char have = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= have ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

// One place in a bounded count, given back when its holder ends.
class Slot {
 public:
  Slot() = default;
  /// A place in `count`, or an empty slot when `limit` places are taken.
  static Slot take(std::atomic<std::size_t>& count, std::size_t limit) {
    // Adds first and checks the earlier value, so two threads cannot both win the last place. With
    // a limit of 64, the caller that sees 63 gets the place and the one that sees 64 gives its
    // increment back. The counter may pass the limit for a moment, but the number of slots held
    // does not.
    if (count.fetch_add(1) >= limit) {
      count.fetch_sub(1);
      return {};
    }
    Slot slot;
    slot.count_ = &count;
    return slot;
  }
  // Leaves the source empty, so that one place is given back once. Declaring the move operations
  // also removes copying, which would return a place twice.
  Slot(Slot&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  Slot& operator=(Slot&& other) noexcept {
    if (this != &other) {
      // Gives back the place already held before taking the other one; otherwise that count would
      // stay one too high for good.
      release();
      count_ = std::exchange(other.count_, nullptr);
    }
    return *this;
  }
  ~Slot() { release(); }
  explicit operator bool() const { return count_ != nullptr; }

 private:
  void release() {
    if (count_ != nullptr) count_->fetch_sub(1);
    count_ = nullptr;
  }
  std::atomic<std::size_t>* count_ = nullptr;
};

}  // namespace

// A bot engine's turn: its own token and the tool calls its gate admitted.
struct TurnAccess {
  std::string token;
  std::vector<std::pair<std::string, ToolPass>> passes;  // oldest first
};

// State shared by the hub object, the listener and the request threads. No method holds two of
// these mutexes at once, and sinks and handlers are called with none of them held, so a slow
// handler does not block other sessions and may call back into the hub. Keep both rules when
// adding a method.
struct HookHub::Shared {
  // Written once in start, before the listener thread exists, and only read afterwards, so it
  // needs no lock.
  std::string secret;
  std::shared_ptr<HubPlaces> places = std::make_shared<HubPlaces>(kMaxConnections);
  std::atomic<std::size_t> open_tool_calls{0};

  mutable std::mutex sessions_mutex;
  std::map<std::string, std::shared_ptr<HookSink>, std::less<>> sessions;
  std::map<std::string, TurnAccess, std::less<>> turns;  // under sessions_mutex
  mutable std::mutex tool_mutex;
  std::shared_ptr<ToolHandler> tool_handler;
  mutable std::mutex gate_mutex;
  std::shared_ptr<GateHandler> gate_handler;
  mutable std::mutex relay_mutex;
  std::shared_ptr<McpRelayHandler> relay_handler;
  mutable std::mutex running_mutex;
  // Holds an id only while its count is at least 1; tool_call_running relies on this and just
  // looks for the key.
  std::map<std::string, std::uint32_t, std::less<>> running_tools;

  // Gives a turn its stored random token and any other id, registered or not, an HMAC computed on
  // the spot. Nothing is stored for plain sessions, so the same secret and id give the same token
  // after a restart. Takes sessions_mutex, which is not recursive, so a caller must not hold it.
  std::string token_for(std::string_view session_id) const {
    {
      std::lock_guard lock(sessions_mutex);
      if (auto turn = turns.find(session_id); turn != turns.end()) return turn->second.token;
    }
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    // The label is part of the authenticated message, so changing it changes the token of every
    // plain session.
    constexpr std::string_view kLabel = "tarn-hook-session:";
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(kLabel.data()), kLabel.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(session_id.data()),
                                  session_id.size());
    crypto_auth_hmacsha256_final(&state, mac);
    // Two hex digits for each byte and one terminating zero: a 32-byte MAC needs 65 characters, of
    // which the returned string keeps 64.
    char hex[sizeof mac * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return std::string(hex, sizeof mac * 2);
  }

  // Returns a shared owner, so the sink stays alive for the caller even when the session is
  // forgotten right after the lock is released.
  std::shared_ptr<HookSink> sink_of(std::string_view id) const {
    std::lock_guard lock(sessions_mutex);
    auto found = sessions.find(id);
    return found == sessions.end() ? nullptr : found->second;
  }

  bool known(std::string_view id) const { return sink_of(id) != nullptr; }

  bool is_turn(std::string_view id) const {
    std::lock_guard lock(sessions_mutex);
    return turns.contains(id);
  }

  // The word the engine's shell runs an admitted tool call by: "list" and
  // "help" as they are, a call under a new pass of the turn's.
  std::optional<std::string> keep_pass(std::string_view id, const ToolPass& pass) {
    // Nothing is stored for these two, so they do not push an older pass out of the turn's list.
    if (pass.tool == "list" || pass.tool == "help") return pass.tool;
    std::string word = tool_pass::new_pass();
    if (word.empty()) return std::nullopt;
    std::lock_guard lock(sessions_mutex);
    auto turn = turns.find(id);
    // The lock was not held while the gate decided, so the turn may have ended in the meantime.
    if (turn == turns.end()) return std::nullopt;
    auto& passes = turn->second.passes;
    // With 64 passes kept, the next one drops the first in the vector and the size stays at 64.
    // The dropped word is then unknown to take_pass.
    if (passes.size() >= kMaxPasses) passes.erase(passes.begin());
    passes.emplace_back(word, pass);
    return word;
  }

  // The call kept under `word` for the turn, taken away: it runs once.
  std::optional<ToolPass> take_pass(std::string_view id, std::string_view word) {
    // The search and the removal happen under one lock, so of two requests that present the same
    // word at once only one gets the call.
    std::lock_guard lock(sessions_mutex);
    auto turn = turns.find(id);
    if (turn == turns.end()) return std::nullopt;
    auto& passes = turn->second.passes;
    auto found = std::ranges::find_if(passes, [&](const auto& kept) { return kept.first == word; });
    if (found == passes.end()) return std::nullopt;
    ToolPass pass = std::move(found->second);
    passes.erase(found);
    return pass;
  }

  // Delivers outside sessions_mutex. False covers both an unknown id and a sink that refuses the
  // event, and answer_hook turns either into 404.
  bool route_hook(const std::string& id, HookEvent event) const {
    auto sink = sink_of(id);
    return sink && sink->deliver(std::move(event));
  }

  // Runs a tool call that has already been authorised, for the socket and for in-process callers
  // alike. It blocks for as long as the handler does, and the call is counted as running for that
  // time.
  ToolOutcome route_tool(const std::string& id, const std::string& agent, const json::Value& arguments,
                         const std::string& tool) {
    if (!known(id)) return std::unexpected(std::string(kNotFound));
    std::shared_ptr<ToolHandler> handler;
    {
      std::lock_guard lock(tool_mutex);
      // The copy keeps this handler alive through the call even if set_tool_handler replaces it
      // meanwhile.
      handler = tool_handler;
    }
    if (!handler) return std::unexpected(std::string(kUnavailable));
    {
      std::lock_guard lock(running_mutex);
      auto& count = running_tools[id];
      // The count stops at its maximum instead of wrapping to 0, which would read as no call
      // running.
      if (count != UINT32_MAX) ++count;
    }
    ToolOutcome outcome = handler->call(id, agent, arguments, tool);
    {
      std::lock_guard lock(running_mutex);
      // Two overlapping calls of one session take the count from 2 to 1 and then to 0, and only
      // the last one erases the key.
      if (auto found = running_tools.find(id); found != running_tools.end()) {
        if (found->second > 0) --found->second;
        if (found->second == 0) running_tools.erase(found);
      }
    }
    return outcome;
  }

  Answer answer_hook(std::string_view token, std::string_view body) {
    auto envelope = json::from_json<tarn_core::agents::Envelope>(body);
    if (!envelope) return status_only(kBadRequest);
    auto kind = harness::parse_harness_id(envelope->harness);
    if (!kind) return status_only(kBadRequest);
    // Checked before the session is looked up, so a caller without the right token gets 401
    // whether or not the session exists.
    if (!same_token(token, token_for(envelope->session_id))) return status_only(kUnauthorized);
    return status_only(route_hook(envelope->session_id, HookEvent{*kind, std::move(envelope->payload)}) ? kNoContent
                                                                                                        : kNotFound);
  }

  // Moves the connection's place from the requests to the tool calls.
  Answer answer_tool(std::string_view token, std::string_view body, HubPlace& place, Slot& tool_place) {
    auto call = json::from_json<tarn_core::agents::ToolCall>(body);
    if (!call) return status_only(kBadRequest);
    if (!same_token(token, token_for(call->session_id))) return status_only(kUnauthorized);
    // A turn's calls are the ones its gate admitted, each once; nothing else
    // in its view speaks for its engine.
    if (call->pass || is_turn(call->session_id)) {
      // A pass presented for an id that is not a turn also ends in 403, because take_pass finds no
      // turn for it.
      auto passed = call->pass ? take_pass(call->session_id, *call->pass) : std::nullopt;
      if (!passed) return status_only(kForbidden);
      // The tool and arguments come from what the gate admitted and overwrite whatever the request
      // named, so a pass cannot be used for a different call.
      call->tool = std::move(passed->tool);
      call->arguments = std::move(passed->arguments);
    }
    // The tool place is taken before the request place is released, so the connection is counted
    // somewhere at each moment. When no tool place is free, the request place stays held until the
    // 429 is written.
    tool_place = Slot::take(open_tool_calls, kMaxToolCalls);
    if (!tool_place) return status_only(kTooManyTools);
    place.release();
    auto outcome = route_tool(call->session_id, call->agent.value_or(std::string()), call->arguments, call->tool);
    if (!outcome) return status_only(outcome.error());
    return {std::string(kOk), json::write(*outcome)};
  }

  // Like a tool call, a relayed message may wait on its server for long.
  Answer answer_relay(std::string_view token, std::string_view body, HubPlace& place, Slot& tool_place) {
    auto call = json::from_json<tarn_core::agents::McpRelayCall>(body);
    if (!call) return status_only(kBadRequest);
    if (!same_token(token, token_for(call->session_id))) return status_only(kUnauthorized);
    // The relay handler is called directly and not through route_tool, so the session has to be
    // checked here. For the same reason a relayed message does not show up in tool_call_running.
    if (!known(call->session_id)) return status_only(kNotFound);
    std::shared_ptr<McpRelayHandler> handler;
    {
      std::lock_guard lock(relay_mutex);
      handler = relay_handler;
    }
    if (!handler) return status_only(kUnavailable);
    tool_place = Slot::take(open_tool_calls, kMaxToolCalls);
    if (!tool_place) return status_only(kTooManyTools);
    place.release();
    auto outcome = handler->relay(*call);
    if (!outcome) return status_only(outcome.error());
    return {std::string(kOk), json::write(*outcome)};
  }

  Answer answer_gate(std::string_view token, std::string_view body) {
    auto envelope = json::from_json<tarn_core::agents::Envelope>(body);
    if (!envelope) return status_only(kBadRequest);
    // A harness text that does not parse compares unequal too, so it gets the same 400 as a
    // harness other than Claude.
    if (harness::parse_harness_id(envelope->harness) != HarnessId::Claude) return status_only(kBadRequest);
    if (!same_token(token, token_for(envelope->session_id))) return status_only(kUnauthorized);
    if (!known(envelope->session_id)) return status_only(kNotFound);
    std::shared_ptr<GateHandler> handler;
    {
      std::lock_guard lock(gate_mutex);
      handler = gate_handler;
    }
    if (!handler) return status_only(kUnavailable);
    // May take its time: no lock is held, and the connection keeps its request place, since gates
    // do not move to the tool-call count.
    const GateDecision decision = handler->decide(envelope->session_id, envelope->payload);
    json::Object out{{"allow", decision.allow}, {"reason", decision.reason}};
    if (decision.allow && decision.pass) {
      auto word = keep_pass(envelope->session_id, *decision.pass);
      // An allowed call whose pass could not be kept would fail later in the shell, so it is
      // turned into a refusal here. This happens when the id is not a turn, the turn ended during
      // the decision, or no pass could be made. The HTTP status stays 200, because the decision is
      // in the body.
      if (!word) return {std::string(kOk), json::write(json::Object{{"allow", false}, {"reason", decision.reason}})};
      out.append("pass", *word);
    }
    return {std::string(kOk), json::write(json::Value(std::move(out)))};
  }

  // Reads one request with 2 s per wait, all of it before `deadline`, and
  // answers it.
  Answer serve(int fd, Clock::time_point deadline, HubPlace& place, Slot& tool_place) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeadLimit);
    parser.body_limit(kBodyLimit);
    // Lets one put go on from the head into the body; without it the parser stops after the head.
    parser.eager(true);
    std::string pending;
    char chunk[4096];
    while (!parser.is_done()) {
      if (!pending.empty()) {
        boost::beast::error_code ec;
        const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
        // The parser may use only part of the bytes. What it leaves stays at the front of pending,
        // and the next read is appended behind it.
        pending.erase(0, used);
        if (ec && ec != http::error::need_more) return status_only(kBadRequest);
        // Progress without an error goes back to the is_done test first. Waiting for more bytes
        // here would stall on a client that has already sent its whole request.
        if (!ec) continue;
      }
      // Rounds up, so 0.4 ms left becomes a wait of 1 ms and not 0. With 3000 ms left the poll
      // waits at most 2000 ms, with 700 ms left at most 700.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return status_only(kBadRequest);
      pollfd ready{fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left, kIoWaitMs)));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return status_only(kBadRequest);
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero means the peer closed its side, or the socket was shut, before the request was
      // complete.
      if (got <= 0) return status_only(kBadRequest);
      pending.append(chunk, static_cast<std::size_t>(got));
    }
    // Called as soon as the request is complete, because a full hub takes places away from
    // connections that are still reading.
    place.read_done();
    // The method, path and token views below point into the parser's message, so they are valid
    // only while the parser lives. The answers hold strings of their own.
    const auto& request = parser.get();
    const auto method_text = request.method_string();
    const auto target_text = request.target();
    const std::string_view method(method_text.data(), method_text.size());
    const std::string_view path(target_text.data(), target_text.size());
    // The head must be UTF-8 text; the parser lets other high bytes through.
    namespace address = tarn_core::agents::hub_address;
    if (!address::is_utf8(method) || !address::is_utf8(path)) return status_only(kBadRequest);
    for (const auto& header : request) {
      const auto name = header.name_string();
      const auto value = header.value();
      if (!address::is_utf8(std::string_view(name.data(), name.size())) ||
          !address::is_utf8(std::string_view(value.data(), value.size()))) {
        return status_only(kBadRequest);
      }
    }
    // The target must match exactly: "/agent-hook?x=1" is answered with 404, and so is any method
    // other than POST.
    if (method != "POST" ||
        (path != "/agent-hook" && path != "/agent-tool" && path != "/agent-gate" && path != "/agent-mcp")) {
      return status_only(kNotFound);
    }
    std::optional<std::string_view> token;
    for (const auto& header : request) {
      // The last token header counts.
      if (boost::beast::iequals(header.name_string(), "x-tarn-token")) {
        token = std::string_view(header.value().data(), header.value().size());
      }
    }
    if (!token) return status_only(kUnauthorized);
    const std::string& body = request.body();
    if (path == "/agent-hook") return answer_hook(*token, body);
    if (path == "/agent-tool") return answer_tool(*token, body, place, tool_place);
    if (path == "/agent-mcp") return answer_relay(*token, body, place, tool_place);
    // Only "/agent-gate" is left, since the other paths returned above and unknown ones were
    // refused.
    return answer_gate(*token, body);
  }

  // `place` (or a tool call's place) is held until the answer is written, and
  // given back before the descriptor is closed: the places may shut it.
  void handle_connection(int fd, Clock::time_point deadline, HubPlace place) {
    Slot tool_place;
    const Answer answer = serve(fd, deadline, place, tool_place);
    const std::string bytes =
        fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                    answer.status, answer.body.size(), answer.body);
    std::string_view rest = bytes;
    while (!rest.empty()) {
      pollfd ready{fd, POLLOUT, 0};
      const int polled = ::poll(&ready, 1, kIoWaitMs);
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) break;
      // MSG_NOSIGNAL turns a write to a peer that has gone into an error, which ends the loop; a
      // SIGPIPE would by default end the process.
      const ssize_t wrote = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (wrote <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    // Once the descriptor is closed, its number can be reused by another connection, and a place
    // still tied to it could shut the wrong one.
    place.release();
    ::close(fd);
  }
};

namespace {

// Owns listen_fd once started and closes it on the way out; stop only shuts the socket down.
// Holding shared by value keeps the state alive even after the HookHub is gone.
void listen_loop(int listen_fd, std::shared_ptr<HookHub::Shared> shared) {
  tarn_core::name_this_thread("agent-hook-listener");
  while (true) {
    // Accepted sockets do not block, so a recv or send after a misleading poll returns EAGAIN
    // instead of hanging past its time limit.
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINVAL || errno == EBADF) {  // stopped
        ::close(listen_fd);
        return;
      }
      // Without the pause the loop would spin, as a connection that could not be accepted for lack
      // of resources stays in the queue.
      if (tarn_core::short_of_resources(errno)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // Counted from the accept and not from the new thread's first step, so time spent starting the
    // thread is part of the limit.
    const auto deadline = Clock::now() + kRequestLimit;
    HubPlace place = shared->places->take(fd, peer_process(fd));
    if (!place) {
      ::close(fd);
      continue;
    }
    try {
      std::thread([fd, shared, deadline, place = std::move(place)]() mutable {
        tarn_core::name_this_thread("agent-hook-request");
        shared->handle_connection(fd, deadline, std::move(place));
      }).detach();
    } catch (const std::system_error&) {
      ::close(fd);  // the place went with the thread's function
    }
  }
}

// Returns a listening descriptor that the caller owns, or the reason as text. A socket file left
// at the path is removed first, because bind fails on a path that exists.
std::expected<int, std::string> bind_socket(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("could not create {}: {}", folder.string(), ec.message()));
  const std::string text = path.string();
  sockaddr_un address{};
  // The path needs room for its terminating zero, which the zeroed address supplies. With a
  // 108-byte sun_path, as on Linux, 107 bytes is the longest path accepted.
  if (text.size() >= sizeof address.sun_path) {
    return std::unexpected("the socket path " + text + " is longer than the system allows; use a shorter data folder");
  }
  (void)::unlink(text.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::chmod(text.c_str(), 0600) != 0) {
    // Read before close, which may change errno.
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return std::unexpected(reason);
  }
  return fd;
}

}  // namespace

std::shared_ptr<HookHub> HookHub::start(const fs::path& folder) {
  std::shared_ptr<HookHub> hub(new HookHub());
  // Fails only without a source of randomness, which the HMAC does not need.
  if (sodium_init() < 0) tarn_core::log::error("tarn_core::agents::hook_hub", "libsodium did not start");
  hub->shared_ = std::make_shared<Shared>();
  hub->shared_->secret = tarn_core::agents::hub_address::load_or_create_token(folder);
  const fs::path path = folder / tarn_core::agents::hub_address::kSocketFile;
  auto bound = bind_socket(folder, path);
  if (bound) {
    try {
      std::thread(listen_loop, *bound, hub->shared_).detach();
      // Set only once the thread runs, so a hub whose thread could not start still reports that it
      // is not listening.
      hub->listen_fd_ = *bound;
      hub->socket_ = path;
      return hub;
    } catch (const std::system_error& e) {
      ::close(*bound);
      // Puts the thread failure where a bind failure would be, so both are logged and kept as the
      // reason below.
      bound = std::unexpected(std::string(e.what()));
    }
  }
  tarn_core::log::error("tarn_core::agents::hook_hub", "the hub could not listen, so hooks and CLI tools are off: {}",
                        bound.error());
  hub->reason_ = bound.error();
  return hub;
}

// Destroying the hub does not end the listener, which has its own reference to the shared state;
// only stop does.
HookHub::~HookHub() = default;

void HookHub::stop() {
  // A second stop, or one on a hub that never listened, does nothing and leaves the first reason
  // in place.
  if (listen_fd_ < 0) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  listen_fd_ = -1;
  // From here status reports not listening and agent_env is empty, while the in-process routes go
  // on working.
  socket_.reset();
  reason_ = "the hub was stopped";
}

HubStatus HookHub::status() const { return HubStatus{socket_.has_value(), reason_}; }

std::vector<std::pair<std::string, std::string>> HookHub::agent_env(const std::string& session_id) const {
  if (!socket_) return {};
  namespace address = tarn_core::agents::hub_address;
  return {{address::kSessionIdVar, session_id},
          {address::kTokenVar, shared_->token_for(session_id)},
          {address::kSocketVar, socket_->string()}};
}

std::string HookHub::session_token(const std::string& session_id) const { return shared_->token_for(session_id); }

void HookHub::register_session(const std::string& session_id, std::shared_ptr<HookSink> sink) {
  // Declared before the lock, so it is destroyed after the lock is released. If this was the last
  // owner, the old sink's destructor runs without sessions_mutex and may call the hub.
  std::shared_ptr<HookSink> replaced;
  std::lock_guard lock(shared_->sessions_mutex);
  replaced = std::exchange(shared_->sessions[session_id], std::move(sink));
  // Drops any turn under the id, so its token goes back to the HMAC and its unused passes are
  // gone.
  shared_->turns.erase(session_id);
}

void HookHub::register_turn(const std::string& session_id, std::shared_ptr<HookSink> sink) {
  // Made before the lock is taken. An empty result means no randomness; the line feed stored in
  // its place cannot occur in a header value, so no request matches it.
  std::string token = tool_pass::new_pass();
  std::shared_ptr<HookSink> replaced;
  std::lock_guard lock(shared_->sessions_mutex);
  replaced = std::exchange(shared_->sessions[session_id], std::move(sink));
  // Without randomness no token is given that a caller could match.
  shared_->turns[session_id] = TurnAccess{.token = token.empty() ? std::string("\n") : std::move(token), .passes = {}};
}

void HookHub::forget_session(const std::string& session_id) {
  std::shared_ptr<HookSink> released;
  std::lock_guard lock(shared_->sessions_mutex);
  // Sessions and turns are erased together, so a turn does not outlive its session's entry.
  if (auto found = shared_->sessions.find(session_id); found != shared_->sessions.end()) {
    released = std::move(found->second);
    shared_->sessions.erase(found);
    shared_->turns.erase(session_id);
  }
}

void HookHub::forget_session(const std::string& session_id, const HookSink& sink) {
  std::shared_ptr<HookSink> released;
  std::lock_guard lock(shared_->sessions_mutex);
  // Compares the sink's address, so late cleanup by an old owner leaves a newer sink, and its
  // turn, untouched.
  if (auto found = shared_->sessions.find(session_id); found != shared_->sessions.end() && found->second.get() == &sink) {
    released = std::move(found->second);
    shared_->sessions.erase(found);
    shared_->turns.erase(session_id);
  }
}

bool HookHub::tool_call_running(const std::string& session_id) const {
  std::lock_guard lock(shared_->running_mutex);
  return shared_->running_tools.contains(session_id);
}

// A null handler makes later tool calls answer 503; calls in progress keep the handler they
// copied. The gate and relay setters work the same way.
void HookHub::set_tool_handler(std::shared_ptr<ToolHandler> handler) {
  std::lock_guard lock(shared_->tool_mutex);
  shared_->tool_handler = std::move(handler);
}

void HookHub::set_gate_handler(std::shared_ptr<GateHandler> handler) {
  std::lock_guard lock(shared_->gate_mutex);
  shared_->gate_handler = std::move(handler);
}

void HookHub::set_mcp_relay_handler(std::shared_ptr<McpRelayHandler> handler) {
  std::lock_guard lock(shared_->relay_mutex);
  shared_->relay_handler = std::move(handler);
}

bool HookHub::route_hook_request(const std::string& session_id, HookEvent event) {
  return shared_->route_hook(session_id, std::move(event));
}

// Needs no token or pass and takes none of the 64 tool-call places, but it does count as running
// for tool_call_running. The argument order differs from that of route_tool.
ToolOutcome HookHub::route_tool_request(const std::string& session_id, const std::string& tool,
                                        const json::Value& arguments) {
  return shared_->route_tool(session_id, std::string(), arguments, tool);
}

}  // namespace tarn_core::agents
