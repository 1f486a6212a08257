#include "log_queue.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/text_rules.hpp"
#include "json_text_cut.hpp"

namespace tarn_browser_host {

namespace json = tarn_core::json;
namespace text = tarn_core::text;

namespace {

constexpr std::size_t kKeptChars = 1000;
// The desktop cuts a console text at 500 characters; arguments whose text
// starts past that never show.
constexpr std::size_t kConsoleTextChars = 500;

void cut_strings(json::Value& value) {
  if (const std::string* string = value.as_string()) {
    // Counting stops at the cut: a console line can be megabytes long.
    if (const std::string_view kept = text::first_chars(*string, kKeptChars); kept.size() < string->size()) {
      value = json::Value(std::string(kept) + "\u2026");
    }
  } else if (json::Array* array = value.as_array()) {
    for (json::Value& element : *array) cut_strings(element);
  } else if (json::Object* object = value.as_object()) {
    for (auto& [key, member] : *object) cut_strings(member);
  }
}

json::Value* member_of(json::Value* value, std::string_view key) {
  json::Object* object = value ? value->as_object() : nullptr;
  return object ? object->find(key) : nullptr;
}

const std::string* string_of(const json::Value* value) { return value ? value->as_string() : nullptr; }

/// Only the first frame names the source of an entry.
void keep_first_frame(json::Value* stack_trace) {
  json::Value* frames = member_of(stack_trace, "callFrames");
  if (json::Array* list = frames ? frames->as_array() : nullptr; list && list->size() > 1) list->resize(1);
  if (json::Object* object = stack_trace ? stack_trace->as_object() : nullptr) object->erase("parent");
}

/// At most as many characters as the desktop writes for a console argument.
std::size_t fewest_shown_chars(const json::Value& argument) {
  const json::Object* object = argument.as_object();
  if (!object) return 1;
  if (const json::Value* value = object->find("value")) {
    const std::string* string = value->as_string();
    return string ? text::char_count(*string) : 1;
  }
  if (const std::string* description = string_of(object->find("description"))) return text::char_count(*description);
  if (const std::string* type = string_of(object->find("type"))) return text::char_count(*type);
  return 1;
}

/// Drops the arguments after those whose texts, joined by spaces, already
/// run past the desktop's cut.
void keep_shown_arguments(json::Value* args) {
  json::Array* list = args ? args->as_array() : nullptr;
  if (!list) return;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    shown += fewest_shown_chars((*list)[i]) + (i > 0 ? 1 : 0);
    if (shown > kConsoleTextChars) {
      list->resize(i + 1);
      return;
    }
  }
}

std::string dropped_note(LogKind kind, std::size_t count, bool gap) {
  if (gap) {
    return count == 0 ? std::string("Tarn: earlier console messages may be missing: the page logged faster than they "
                                    "could be passed on")
                      : fmt::format("Tarn: {} or more earlier console messages were left out: the page logged faster "
                                    "than they could be passed on",
                                    count);
  }
  if (kind == LogKind::Console) {
    return count == 1 ? std::string("Tarn: 1 earlier console message was left out: the page logged faster than "
                                    "it could be passed on")
                      : fmt::format("Tarn: {} earlier console messages were left out: the page logged faster than "
                                    "they could be passed on",
                                    count);
  }
  return count == 1 ? std::string("Tarn: 1 earlier network event was left out: the page made requests faster than "
                                  "it could be passed on")
                    : fmt::format("Tarn: {} earlier network events were left out: the page made requests faster "
                                  "than they could be passed on",
                                  count);
}

bp::page_event::CdpEvent note_event(LogKind kind, std::size_t count, bool gap) {
  const double now =
      double(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count());
  return bp::page_event::CdpEvent{
      "Log.entryAdded",
      json::Object{{"entry", json::Object{{"source", "other"},
                                          {"level", "warning"},
                                          {"text", dropped_note(kind, count, gap)},
                                          {"timestamp", now}}}}};
}

}  // namespace

std::optional<LogKind> log_kind(std::string_view method) {
  if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown" || method == "Log.entryAdded") {
    return LogKind::Console;
  }
  if (method.starts_with("Network.")) return LogKind::Network;
  return std::nullopt;
}

void shorten_log_params(std::string_view method, json::Value& params) {
  cut_strings(params);
  if (method == "Runtime.consoleAPICalled") {
    keep_shown_arguments(member_of(&params, "args"));
    keep_first_frame(member_of(&params, "stackTrace"));
  } else if (method == "Runtime.exceptionThrown") {
    keep_first_frame(member_of(member_of(&params, "exceptionDetails"), "stackTrace"));
  } else if (method == "Log.entryAdded") {
    keep_first_frame(member_of(member_of(&params, "entry"), "stackTrace"));
  }
}

void LogQueue::push(bp::PageNumber page, LogKind kind, std::string method, json::Value params, std::string unread) {
  if (unread.size() > kLargestUnread) {
    // Held unread it would crowd out the rest; read now it is a few KB.
    auto parsed = json::parse(cut_long_strings(unread, kKeptChars));
    unread.clear();
    if (!parsed) return;
    if (json::Value* read = member_of(&*parsed, "params")) params = std::move(*read);
  }
  if (unread.empty()) shorten_log_params(method, params);
  PageHeld& held = pages_[page];
  Log& log = kind == LogKind::Console ? held.console : held.network;
  const std::size_t bound = kind == LogKind::Console ? kHeldConsoleEvents : kHeldNetworkEvents;
  if (log.events.size() >= bound) drop_oldest(log);
  while (!log.events.empty() && log.unread_bytes + unread.size() > kHeldUnreadBytes) drop_oldest(log);
  log.unread_bytes += unread.size();
  log.events.push_back(Held{next_order_++, std::move(method), std::move(params), std::move(unread)});
  ++held_;
}

void LogQueue::drop_oldest(Log& log) {
  log.unread_bytes -= log.events.front().unread.size();
  log.events.pop_front();
  ++log.dropped;
  --held_;
}

bool LogQueue::may_send(const Log& log, LogKind kind, Clock::time_point now) {
  const std::size_t per_window = kind == LogKind::Console ? kConsoleEventsPerWindow : kNetworkEventsPerWindow;
  return now - log.window_start >= kLogWindow || log.sent_in_window < per_window;
}

std::optional<bp::FromHost> LogQueue::pop(Clock::time_point now) {
  for (;;) {
    bp::PageNumber page = 0;
    Log* oldest = nullptr;
    LogKind oldest_kind = LogKind::Console;
    for (auto& [number, held] : pages_) {
      for (auto [log, kind] : {std::pair{&held.console, LogKind::Console}, std::pair{&held.network, LogKind::Network}}) {
        if (log->events.empty() || !may_send(*log, kind, now)) continue;
        if (!oldest || log->events.front().order < oldest->events.front().order) {
          page = number;
          oldest = log;
          oldest_kind = kind;
        }
      }
    }
    if (!oldest) return std::nullopt;
    if (now - oldest->window_start >= kLogWindow) {
      oldest->window_start = now;
      oldest->sent_in_window = 0;
    }
    // The note stands where the dropped events were: before the first kept one.
    if (oldest->dropped > 0 || oldest->gap) {
      const auto note = note_event(oldest_kind, oldest->dropped, oldest->gap);
      oldest->dropped = 0;
      oldest->gap = false;
      return bp::from_host::Page{page, note};
    }
    Held next = std::move(oldest->events.front());
    oldest->events.pop_front();
    oldest->unread_bytes -= next.unread.size();
    ++oldest->sent_in_window;
    --held_;
    if (!next.unread.empty()) {
      auto parsed = json::parse(cut_long_strings(next.unread, kKeptChars));
      // An unreadable message is dropped and the next one goes instead.
      if (!parsed || !parsed->is_object()) continue;
      json::Value* read = member_of(&*parsed, "params");
      next.params = read ? std::move(*read) : json::Value();
      shorten_log_params(next.method, next.params);
    }
    return bp::from_host::Page{page, bp::page_event::CdpEvent{std::move(next.method), std::move(next.params)}};
  }
}

std::optional<Clock::time_point> LogQueue::next_release(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  for (const auto& [number, held] : pages_) {
    for (auto [log, kind] : {std::pair{&held.console, LogKind::Console}, std::pair{&held.network, LogKind::Network}}) {
      if (log->events.empty()) continue;
      const Clock::time_point at = may_send(*log, kind, now) ? now : log->window_start + kLogWindow;
      if (!next || at < *next) next = at;
    }
  }
  return next;
}

void LogQueue::forget(bp::PageNumber page) {
  auto found = pages_.find(page);
  if (found == pages_.end()) return;
  held_ -= found->second.console.events.size() + found->second.network.events.size();
  pages_.erase(found);
}

}  // namespace tarn_browser_host
