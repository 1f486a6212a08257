/*
 * Writes numbered DevTools calls to the browser and pairs the replies that arrive with the
 * handlers kept in waiting_. read_ready cuts the incoming bytes at each NUL and gives every
 * message to dispatch, which tries a cheap look at the text before a full JSON parse. The peeks
 * accept one exact layout, so a miss costs only the parse. unread_waiting_ must equal the number
 * of unread entries in waiting_, so whatever removes entries adjusts it too. A handler is moved
 * out and its entry removed before it runs, so it may make new calls.
 */
#include "cdp_pipe.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tarn_browser_host {

namespace json = tarn_core::json;

CdpReply failed_reply(std::string_view message) {
  return CdpReply{false, json::Object{{"code", -32000}, {"message", json::Value(message)}}};
}

std::optional<EventHead> peek_session_event(std::string_view text) {
  constexpr std::string_view kStart = "{\"method\":\"";
  constexpr std::string_view kSession = ",\"sessionId\":\"";
  if (!text.starts_with(kStart) || !text.ends_with("\"}")) return std::nullopt;
  // Stopping at a backslash as well refuses a name with escapes, so the view returned never needs
  // unescaping.
  const std::size_t method_end = text.find_first_of("\"\\", kStart.size());
  if (method_end == std::string_view::npos || text[method_end] != '"') return std::nullopt;
  // The last member: a session id of letters and digits, so no quote in it
  // can be escaped and no string can end there but the member's own.
  const std::size_t close = text.size() - 2;
  // Walks back from the closing quote: in {"method":"A.b","params":{},"sessionId":"AB"} it passes
  // B and A and stops at the quote before them.
  std::size_t open = close;
  while (open > 0 && std::isalnum(static_cast<unsigned char>(text[open - 1]))) --open;
  // The size test comes before the subtractions, which are unsigned and would wrap. The last test
  // keeps the session marker from starting inside the method's name.
  if (open == close || open < kSession.size() || text.substr(open - kSession.size(), kSession.size()) != kSession ||
      open - kSession.size() <= method_end) {
    return std::nullopt;
  }
  // Both views point into `text`, so they last only as long as the caller's buffer.
  return EventHead{text.substr(kStart.size(), method_end - kStart.size()), text.substr(open, close - open)};
}

std::optional<ReplyHead> peek_session_reply(std::string_view text) {
  constexpr std::string_view kStart = "{\"id\":";
  constexpr std::string_view kResult = ",\"result\":";
  constexpr std::string_view kSession = ",\"sessionId\":\"";
  if (!text.starts_with(kStart) || !text.ends_with("\"}")) return std::nullopt;
  std::size_t digits = kStart.size();
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  std::uint64_t id = 0;
  // No digits at all, or a number above 64 bits such as 18446744073709551616, sets `error` and the
  // reply is left to the full parse.
  const auto [end, error] = std::from_chars(text.data() + kStart.size(), text.data() + digits, id);
  if (error != std::errc() || end == text.data() + kStart.size() || text.substr(digits, kResult.size()) != kResult) {
    return std::nullopt;
  }
  // The last member, as in peek_session_event: a session id of letters and
  // digits, which no string inside the result can end with unescaped.
  const std::size_t close = text.size() - 2;
  std::size_t open = close;
  while (open > 0 && std::isalnum(static_cast<unsigned char>(text[open - 1]))) --open;
  const std::size_t result_start = digits + kResult.size();
  // The last test also refuses an empty result: in {"id":1,"result":,"sessionId":"AB"} the marker
  // begins right at result_start.
  if (open == close || open < kSession.size() || text.substr(open - kSession.size(), kSession.size()) != kSession ||
      open - kSession.size() <= result_start) {
    return std::nullopt;
  }
  return ReplyHead{id, text.substr(result_start, open - kSession.size() - result_start), text.substr(open, close - open)};
}

std::optional<double> peek_timestamp(std::string_view text) {
  // No other member of these events is named so, and a name in a string
  // would have its quotes escaped.
  constexpr std::string_view kName = "\"timestamp\":";
  const std::size_t at = text.rfind(kName);
  if (at == std::string_view::npos) return std::nullopt;
  // strtod needs a terminated string, which a view is not, so a short piece is copied. Parsing
  // stops at the comma or brace after the number; a value such as null converts nothing and gives
  // none.
  const std::string number(text.substr(at + kName.size(), 32));
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (end == number.c_str()) return std::nullopt;
  return value;
}

CdpPipe::CdpPipe(tarn_core::UniqueFd to_browser, tarn_core::UniqueFd from_browser)
    : to_browser_(std::move(to_browser)), from_browser_(std::move(from_browser)) {}

void CdpPipe::call(std::string_view session, std::string_view method, json::Value params, ReplyHandler done) {
  send(session, method, std::move(params), std::move(done), false);
}

void CdpPipe::call_unread(std::string_view session, std::string_view method, json::Value params, ReplyHandler done) {
  send(session, method, std::move(params), std::move(done), true);
}

// A call takes its number even if the write then fails, so numbers are never used twice.
void CdpPipe::send(std::string_view session, std::string_view method, json::Value params, ReplyHandler done,
                   bool unread) {
  const std::uint64_t id = next_id_++;
  json::Object message{{"id", id}, {"method", json::Value(method)}};
  if (!params.is_null()) message.append("params", std::move(params));
  if (!session.empty()) message.append("sessionId", json::Value(session));
  std::string text = json::write(json::Value(std::move(message)));
  text.push_back('\0');
  std::string_view rest = text;
  // A pipe may take only part of a long message, so the rest is written in further rounds. Any
  // error but EINTR breaks the pipe for good, so the descriptor is expected to be a blocking one.
  while (!broken_ && !rest.empty()) {
    const ssize_t put = ::write(to_browser_.get(), rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      broken_ = true;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  // The call was never put in waiting_, so this is its one answer. It runs before `call` returns,
  // and the caller must be ready for that.
  if (broken_) {
    if (done) done(failed_reply("the browser engine stopped"));
    return;
  }
  // Without a handler nothing is remembered; the reply, even a refusal, later matches no entry and
  // is dropped.
  if (!done) return;
  waiting_.emplace(id, Waiting{std::string(session), std::move(done), unread});
  if (unread) ++unread_waiting_;
}

// Does a single read of at most 64 KiB, so a long message may take several calls. A false return
// leaves waiting_ untouched; fail_all is what answers those calls.
bool CdpPipe::read_ready(const std::function<void(CdpEvent)>& on_event) {
  char chunk[65536];
  const ssize_t got = ::read(from_browser_.get(), chunk, sizeof chunk);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) {
    broken_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(got));
  std::size_t start = 0;
  // What was searched before holds no end: a long message is searched once.
  for (std::size_t end; (end = buffer_.find('\0', std::max(start, searched_))) != std::string::npos; start = end + 1) {
    // The message is a view into buffer_, so neither a handler nor `on_event` may call read_ready
    // again from here: appending could move the bytes.
    dispatch(std::string_view(buffer_).substr(start, end - start), on_event);
  }
  // Keeps the unfinished tail: after {"a":1}, a NUL and {"b, start is 8 and three bytes stay,
  // already known to hold no NUL.
  buffer_.erase(0, start);
  searched_ = buffer_.size();
  return true;
}

void CdpPipe::dispatch(std::string_view text, const std::function<void(CdpEvent)>& on_event) {
  if (deferred_) {
    if (const auto head = peek_session_event(text); head && deferred_(head->method)) {
      // The text is copied because read_ready erases it from buffer_ afterwards.
      on_event(CdpEvent{std::string(head->session), std::string(head->method), {}, std::string(text)});
      return;
    }
  }
  // With no unread call waiting, replies skip the peek and go straight to the parse.
  if (unread_waiting_ > 0) {
    if (const auto head = peek_session_reply(text)) {
      auto found = waiting_.find(head->id);
      // A reply to an ordinary call, or one naming another session, falls through to the full
      // parse.
      if (found != waiting_.end() && found->second.unread && found->second.session == head->session) {
        ReplyHandler done = std::move(found->second.done);
        forget(found);
        // head->result still points into buffer_, which forget does not touch.
        done(CdpReply{true, {}, std::string(head->result)});
        return;
      }
    }
  }
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) {
    std::fprintf(stderr, "tarn-browser-host: unreadable DevTools message: %s\n",
                 parsed ? "not an object" : parsed.error().message.c_str());
    // One unreadable message is dropped and the pipe stays in use.
    return;
  }
  json::Object& message = *parsed->as_object();
  // A message with an id is never taken for an event, even when no call waits for it. A refused
  // unread call is also answered here, as is one whose reply the peek did not recognise, so its
  // handler must cope with a parsed `result`.
  if (const json::Value* id = message.find("id")) {
    const auto number = id->as_u64();
    auto found = number ? waiting_.find(*number) : waiting_.end();
    if (found == waiting_.end()) return;
    ReplyHandler done = std::move(found->second.done);
    forget(found);
    if (json::Value* result = message.find("result")) {
      done(CdpReply{true, std::move(*result)});
    } else if (json::Value* error = message.find("error")) {
      done(CdpReply{false, std::move(*error)});
    } else {
      done(CdpReply{true, json::Object{}});
    }
    return;
  }
  CdpEvent event;
  if (const json::Value* method = message.find("method"); method && method->as_string()) {
    event.method = *method->as_string();
  }
  if (const json::Value* session = message.find("sessionId"); session && session->as_string()) {
    event.session = *session->as_string();
  }
  if (json::Value* params = message.find("params")) event.params = std::move(*params);
  on_event(std::move(event));
}

// The iterator is dead afterwards, so `done` must be moved out first.
void CdpPipe::forget(std::map<std::uint64_t, Waiting>::iterator call) {
  if (call->second.unread) --unread_waiting_;
  waiting_.erase(call);
}

void CdpPipe::fail_session(std::string_view session, std::string_view message) {
  std::vector<ReplyHandler> failed;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second.session == session) {
      failed.push_back(std::move(it->second.done));
      if (it->second.unread) --unread_waiting_;
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  // Handlers run only after the walk, since one may change waiting_. Calls they make on the same
  // session are not refused along with these.
  for (auto& done : failed) done(failed_reply(message));
}

void CdpPipe::fail_all(std::string_view message) {
  // Calls made by the handlers go into the emptied map and stay waiting, outside this loop. The
  // clear makes sure it is empty, which a move alone does not promise.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  unread_waiting_ = 0;
  for (auto& [id, entry] : waiting) entry.done(failed_reply(message));
}

}  // namespace tarn_browser_host
