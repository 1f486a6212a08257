/*
 * Keeps what a page wrote to its console and which requests it made since its main frame last
 * navigated, within fixed bounds, and renders both as text. record_cdp_event sorts the events by
 * method name and passes over those it doesn't know or that lack a needed part. Requests live in a
 * map by id, while request_order_ holds the same ids in order of arrival; the two must change
 * together. The public methods of PageLogs take lock_, and the helpers ending in _locked rely on
 * that. Notices are kept apart and survive a cleared page.
 */
#include "browser/page_logs.hpp"

#include <fmt/format.h>

#include "core/text_rules.hpp"
#include "core/json_member.hpp"

namespace tarn::browser {

namespace json = tarn_core::json;
namespace text = tarn_core::text;

namespace {

constexpr std::size_t kLogTextLimit = 500;

// Null stands both for a missing member and for one that is no string, so callers need only one
// test.
const std::string* string_member(const json::Value* value, std::string_view key) {
  const json::Value* found = member(value, key);
  return found ? found->as_string() : nullptr;
}

std::optional<std::string> location_of(const json::Value* url, const json::Value* line) {
  const std::string* address = url ? url->as_string() : nullptr;
  if (!address || address->empty()) return std::nullopt;
  if (line && line->is_integer()) {
    if (auto number = line->as_u64()) return fmt::format("{}:{}", *address, *number + 1);
  }
  return *address;
}

// A type not listed here gives nothing, and the caller then drops the whole call.
std::optional<ConsoleLevel> console_api_level(std::string_view type) {
  if (type == "log" || type == "info") return ConsoleLevel::Info;
  if (type == "error" || type == "assert") return ConsoleLevel::Error;
  if (type == "warning") return ConsoleLevel::Warning;
  if (type == "debug") return ConsoleLevel::Debug;
  return std::nullopt;
}

// Takes the first that is there: value, description, type, and "?" at the end. A string value is
// used without quotes, while other values are written as JSON.
std::string remote_object_text(const json::Value& object) {
  if (const json::Value* value = member(&object, "value")) {
    if (const std::string* string = value->as_string()) return *string;
    return json::write(*value);
  }
  if (const std::string* description = string_member(&object, "description")) return *description;
  if (const std::string* type = string_member(&object, "type")) return *type;
  return "?";
}

/// The message's lines joined with " | ".
std::string one_line(std::string_view message) {
  std::string joined;
  std::size_t start = 0;
  // "a\r\nb" becomes "a | b": the carriage return is dropped only in front of a line feed. A line
  // feed at the very end adds no empty part, because start has then reached the size and the loop
  // stops.
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = message.size();
    std::string_view line = message.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (start > 0) joined += " | ";
    joined += line;
    start = end + 1;
  }
  return joined;
}

}  // namespace

std::string_view console_level_name(ConsoleLevel level) {
  switch (level) {
    case ConsoleLevel::Debug:
      return "debug";
    case ConsoleLevel::Info:
      return "info";
    case ConsoleLevel::Warning:
      return "warning";
    case ConsoleLevel::Error:
      return "error";
  }
  // Reached only by a value outside the enumeration; the switch covers the named levels.
  return "debug";
}

// The limit counts characters, not bytes. A text of 500 stays whole; one of 501 keeps its first
// 500 and gets an ellipsis.
std::string cut_log_text(std::string_view value) {
  if (text::char_count(value) <= kLogTextLimit) return std::string(value);
  return std::string(text::first_chars(value, kLogTextLimit)) + "\u2026";
}

// The caller holds lock_. The oldest entry goes first, before the new one is added, so the queue
// never grows past its bound.
void PageLogs::append_console_locked(ConsoleEntry entry) {
  if (console_.size() >= kConsoleBound) console_.pop_front();
  console_.push_back(std::move(entry));
}

// The caller holds lock_. Both request containers are emptied together, since network_text expects
// an entry for each id in the order; notices_ is left alone.
void PageLogs::clear_locked() {
  console_.clear();
  request_order_.clear();
  requests_.clear();
}

void PageLogs::record_cdp_event(std::string_view method, const json::Value& params) {
  std::lock_guard guard(lock_);
  if (method == "Log.entryAdded") {
    const json::Value* entry = member(&params, "entry");
    const std::string* level = string_member(entry, "level");
    const std::string* message = string_member(entry, "text");
    if (!level || !message) return;
    // A level not named here counts as debug, so the entry is kept, unlike an unknown console call
    // type below.
    const ConsoleLevel parsed = *level == "error"     ? ConsoleLevel::Error
                                : *level == "warning" ? ConsoleLevel::Warning
                                : *level == "info"    ? ConsoleLevel::Info
                                                      : ConsoleLevel::Debug;
    append_console_locked(
        {cut_log_text(*message), location_of(member(entry, "url"), member(entry, "lineNumber")), parsed});
  } else if (method == "Runtime.consoleAPICalled") {
    const std::string* type = string_member(&params, "type");
    const std::optional<ConsoleLevel> level = type ? console_api_level(*type) : std::nullopt;
    const json::Value* args = member(&params, "args");
    if (!level || !args || !args->is_array()) return;
    std::string joined;
    bool first = true;
    // Arguments are joined by single blanks, so a call with "a" and 1 logs "a 1". A call without
    // arguments still makes an entry with empty text.
    for (const json::Value& argument : *args->as_array()) {
      if (!first) joined += ' ';
      first = false;
      joined += remote_object_text(argument);
    }
    std::optional<std::string> location;
    const json::Value* frames = member(member(&params, "stackTrace"), "callFrames");
    // Only the top frame of the stack, where the call was made, gives the location; with no frames
    // the entry has none.
    if (frames && frames->is_array() && !frames->as_array()->empty()) {
      const json::Value& first = frames->as_array()->front();
      location = location_of(member(&first, "url"), member(&first, "lineNumber"));
    }
    append_console_locked({cut_log_text(joined), std::move(location), *level});
  } else if (method == "Runtime.exceptionThrown") {
    const json::Value* details = member(&params, "exceptionDetails");
    // The exception's own description comes first and the general text is the fallback. The lines
    // are joined before the cut, so the limit applies to the text as it will be shown.
    const std::string* message = string_member(member(details, "exception"), "description");
    if (!message) message = string_member(details, "text");
    if (!message) return;
    append_console_locked({cut_log_text("Uncaught " + one_line(*message)),
                           location_of(member(details, "url"), member(details, "lineNumber")), ConsoleLevel::Error});
  } else if (method == "Network.requestWillBeSent") {
    const std::string* id = string_member(&params, "requestId");
    if (!id) return;
    const json::Value* request = member(&params, "request");
    const std::string* request_method = string_member(request, "method");
    const std::string* url = string_member(request, "url");
    const std::string* type = string_member(&params, "type");
    NetworkEntry entry{request_method ? *request_method : "GET", url ? *url : "",
                       text::lower_ascii(type ? *type : "other"), std::nullopt, std::nullopt};
    // A redirect sends this event again under the same id. The entry is replaced, which also
    // clears its status and failure, and keeps its place in the order. Adding the id a second time
    // would list the request twice and later leave an id in the order without an entry.
    if (auto known = requests_.find(*id); known != requests_.end()) {
      known->second = std::move(entry);
      return;
    }
    if (request_order_.size() >= kRequestBound) {
      // The map entry has to go first, as its key is read from the front of the order. Later
      // events for the dropped id are then ignored.
      requests_.erase(request_order_.front());
      request_order_.pop_front();
    }
    request_order_.push_back(*id);
    requests_.emplace(*id, std::move(entry));
  } else if (method == "Network.responseReceived") {
    const std::string* id = string_member(&params, "requestId");
    auto known = id ? requests_.find(*id) : requests_.end();
    // The id may have been dropped at the bound or cleared by a navigation, so an unknown one is
    // simply skipped.
    if (known == requests_.end()) return;
    const json::Value* status = member(member(&params, "response"), "status");
    std::optional<std::uint64_t> number = status && status->is_integer() ? status->as_u64() : std::nullopt;
    // The status is stored in 16 bits. A number of 65536 or more is not cut down but leaves the
    // status empty, and the request then reads as pending.
    known->second.status = number && *number < 65536 ? std::optional<std::uint16_t>(*number) : std::nullopt;
  } else if (method == "Network.loadingFailed") {
    const std::string* id = string_member(&params, "requestId");
    auto known = id ? requests_.find(*id) : requests_.end();
    if (known == requests_.end()) return;
    const json::Value* canceled = member(&params, "canceled");
    if (canceled && canceled->as_bool() == true) {
      // A canceled request gets no failure text. Status 0 only keeps it from reading as pending
      // for ever; a status that already came in stays.
      if (!known->second.status) known->second.status = 0;
      return;
    }
    const std::string* error = string_member(&params, "errorText");
    known->second.failure = error ? *error : "the request failed";
  } else if (method == "Page.frameNavigated") {
    // A frame with a parent is embedded in the page, and its navigation must not wipe the logs.
    // Only the main frame has no parentId.
    if (!member(member(&params, "frame"), "parentId")) clear_locked();
  }
}

void PageLogs::log_notice(std::string notice) {
  std::lock_guard guard(lock_);
  // The notice is copied into the console entry first, because the next line moves the string
  // away.
  append_console_locked({"Tarn: " + notice, std::nullopt, ConsoleLevel::Warning});
  notices_.push_back(std::move(notice));
}

std::vector<std::string> PageLogs::take_notices() {
  std::lock_guard guard(lock_);
  // Hands over the notices and leaves an empty list, so each one is taken once.
  return std::exchange(notices_, {});
}

void PageLogs::clear_page_logs() {
  std::lock_guard guard(lock_);
  clear_locked();
}

std::string PageLogs::console_text(ConsoleLevel minimum, std::size_t limit) const {
  std::lock_guard guard(lock_);
  // The pointers lead into console_ and are good only while the lock is held, which is until the
  // text is finished.
  std::vector<const ConsoleEntry*> selected;
  for (const ConsoleEntry& entry : console_) {
    // The comparison relies on the levels being declared in rising order of severity.
    if (entry.level >= minimum) selected.push_back(&entry);
  }
  // Keeps the newest entries: with 10 selected and a limit of 3, the first 7 go. A limit of 0
  // leaves none and leads to the message below.
  if (selected.size() > limit) selected.erase(selected.begin(), selected.end() - static_cast<std::ptrdiff_t>(limit));
  if (selected.empty()) {
    return fmt::format("The console has nothing at {} or above since the page loaded ({} entries in all).\n",
                       console_level_name(minimum), console_.size());
  }
  std::string out = fmt::format("Console since the page loaded ({} of {} entries):\n", selected.size(), console_.size());
  for (const ConsoleEntry* entry : selected) {
    out += fmt::format("[{}] {}", console_level_name(entry->level), entry->text);
    if (entry->location) out += fmt::format(" ({})", *entry->location);
    out += '\n';
  }
  return out;
}

std::string PageLogs::network_text(bool all, std::size_t limit) const {
  std::lock_guard guard(lock_);
  std::vector<const NetworkEntry*> selected;
  for (const std::string& id : request_order_) {
    // Going through the order lists requests as they came in. at() throws for an id without an
    // entry, so the two containers have to agree.
    const NetworkEntry& entry = requests_.at(id);
    if (all || entry.failed()) selected.push_back(&entry);
  }
  if (selected.size() > limit) selected.erase(selected.begin(), selected.end() - static_cast<std::ptrdiff_t>(limit));
  if (selected.empty()) {
    return fmt::format("No request has failed since the page loaded ({} requests in all).\n", request_order_.size());
  }
  std::string out = fmt::format("{} of {} requests since the page loaded:\n", selected.size(), request_order_.size());
  for (const NetworkEntry* entry : selected) {
    // A failure outranks a status: a request that got 200 and then broke off shows as FAILED. With
    // neither of them it is still pending.
    const std::string status = entry->failure  ? fmt::format("FAILED {}", *entry->failure)
                               : entry->status ? std::to_string(*entry->status)
                                               : std::string("pending");
    // The address is shortened only for the output; the entry keeps it in full.
    out += fmt::format("{} {} {} ({})\n", status, entry->method, cut_log_text(entry->url), entry->type);
  }
  return out;
}

}  // namespace tarn::browser
