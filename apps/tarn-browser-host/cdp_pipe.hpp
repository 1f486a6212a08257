#pragma once
// The DevTools connection to Chromium over its debugging pipe: one JSON text
// and a NUL byte per message each way. Calls are numbered here and answered
// through their handlers; events go to whoever reads.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/unique_fd.hpp"

namespace tarn_browser_host {

/// A call's answer: its "result", or when refused its "error" object. A call
/// made with `call_unread` may get its result as Chromium wrote it in
/// `unread`, `result` then being null.
struct CdpReply {
  bool ok = false;
  tarn_core::json::Value result;
  std::string unread;
};

/// A DevTools event; `session` is empty for the browser's own. An event
/// whose reading was put off has null `params` and its whole message in `unread`.
struct CdpEvent {
  std::string session;
  std::string method;
  tarn_core::json::Value params;
  std::string unread;
};

/// The method and session of a page's event written as Chromium writes them,
/// {"method":"…","params":…,"sessionId":"…"}, found without reading the
/// params; none for any other message.
struct EventHead {
  std::string_view method;
  std::string_view session;
};
std::optional<EventHead> peek_session_event(std::string_view text);

/// The number, result and session of a successful reply on a session written
/// as Chromium writes it, {"id":…,"result":…,"sessionId":"…"}, found without
/// reading the result; none for any other message.
struct ReplyHead {
  std::uint64_t id = 0;
  std::string_view result;
  std::string_view session;
};
std::optional<ReplyHead> peek_session_reply(std::string_view text);

/// The "timestamp" of a console call or an exception as Chromium writes it,
/// in milliseconds since 1970, found without reading the rest; none without one.
std::optional<double> peek_timestamp(std::string_view text);

using ReplyHandler = std::function<void(CdpReply)>;

/// A refusal made here rather than by Chromium, shaped like Chromium's own.
CdpReply failed_reply(std::string_view message);

class CdpPipe {
 public:
  CdpPipe(tarn_core::UniqueFd to_browser, tarn_core::UniqueFd from_browser);

  /// Where Chromium's messages arrive, for polling.
  int read_fd() const { return from_browser_.get(); }

  /// Sends one call on `session` (empty: the browser). `done`, if given, runs
  /// once with the answer; at once with a refusal when the pipe is broken.
  void call(std::string_view session, std::string_view method, tarn_core::json::Value params = {},
            ReplyHandler done = {});
  /// `call` for an answer that is only passed on: a successful reply reaches
  /// `done` with its result unread, so a large one costs little more than its bytes.
  void call_unread(std::string_view session, std::string_view method, tarn_core::json::Value params,
                   ReplyHandler done);

  /// Reads what has arrived, running reply handlers and handing events to
  /// `on_event`. False once Chromium's end has closed.
  bool read_ready(const std::function<void(CdpEvent)>& on_event);

  /// Events of the methods `deferred` takes reach the reader unread, so a
  /// page that floods them costs little more than their bytes.
  void defer_params_of(std::function<bool(std::string_view)> deferred) { deferred_ = std::move(deferred); }

  /// Refuses every waiting call of `session` with `message`.
  void fail_session(std::string_view session, std::string_view message);
  /// Refuses every waiting call with `message`.
  void fail_all(std::string_view message);

 private:
  struct Waiting {
    std::string session;
    ReplyHandler done;
    bool unread = false;
  };
  void send(std::string_view session, std::string_view method, tarn_core::json::Value params, ReplyHandler done,
            bool unread);
  void forget(std::map<std::uint64_t, Waiting>::iterator call);
  void dispatch(std::string_view text, const std::function<void(CdpEvent)>& on_event);

  tarn_core::UniqueFd to_browser_;
  tarn_core::UniqueFd from_browser_;
  bool broken_ = false;
  std::string buffer_;
  std::size_t searched_ = 0;  // bytes of buffer_ known to hold no message end
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Waiting> waiting_;
  std::size_t unread_waiting_ = 0;  // calls in waiting_ made with call_unread
  std::function<bool(std::string_view)> deferred_;
};

}  // namespace tarn_browser_host
