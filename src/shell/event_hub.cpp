/*
 * Checks an event on the calling thread, then posts a task carrying its own copy of name and
 * payload to the main thread. Listeners are looked up when that task runs, not when the event is
 * emitted, so a view that starts listening in between still gets it. The listener table has no
 * lock, so whatever touches it must stay on the main thread.
 */
#include "shell/event_hub.hpp"

#include <fmt/format.h>

#include "core/json.hpp"

namespace tarn::shell {

bool valid_event_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

EventHub::EventHub(MainPoster post, EventDelivery deliver) : post_(std::move(post)), deliver_(std::move(deliver)) {}

std::expected<void, std::string> EventHub::emit(std::string_view name, std::string payload_json) {
  if (!valid_event_name(name)) {
    return std::unexpected(
        fmt::format("event name \"{}\" may hold only letters, digits and -, /, : or _", name));
  }
  // The page parses the payload: only well-formed JSON may reach it.
  if (!tarn_core::json::parse(payload_json, tarn_core::json::Duplicates::KeepLast)) {
    return std::unexpected(fmt::format("the payload of event {} is not JSON", name));
  }
  // The task points back to the hub, so the hub must outlive tasks still queued.
  post_([this, name = std::string(name), payload = std::move(payload_json)] { deliver(name, payload); });
  return {};
}

void EventHub::listen(ViewId view, std::string name) { ++listeners_[view][std::move(name)]; }

bool EventHub::unlisten(ViewId view, std::string_view name) {
  auto found = listeners_.find(view);
  if (found == listeners_.end()) {
    return false;
  }
  auto entry = found->second.find(name);
  if (entry == found->second.end()) {
    return false;
  }
  // A count of 2 falls to 1 and the name stays; from 1 it reaches 0 and goes, so listens() needs
  // no more than a key lookup.
  if (--entry->second == 0) {
    found->second.erase(entry);
  }
  return true;
}

void EventHub::forget_view(ViewId view) { listeners_.erase(view); }

bool EventHub::listens(ViewId view, std::string_view name) const {
  auto found = listeners_.find(view);
  return found != listeners_.end() && found->second.contains(name);
}

// deliver_ must not forget the view it is handed: that would erase the map entry this loop stands
// on.
void EventHub::deliver(const std::string& name, const std::string& payload_json) {
  for (const auto& [view, names] : listeners_) {
    if (names.contains(name)) {
      deliver_(view, name, payload_json);
    }
  }
}

}  // namespace tarn::shell
