/*
 * Turns record names into kebab-case event names, gathers names into a set without duplicates, and
 * checks emitted names against the installed set. Setup calls build_event_set, then
 * install_event_set; from then on emit_json looks a name up through event_name_of before handing
 * over the payload. A duplicate, unknown or too early name ends the process through die.
 */
#include "base/events.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace tarn::events {
namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

}  // namespace

std::string event_name_from_record(std::string_view record_name) {
  std::string name;
  for (size_t i = 0; i < record_name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(record_name[i]);
    // Each capital gets its own dash, so a run of them is split: "URLChanged" gives
    // "u-r-l-changed".
    if (std::isupper(c)) {
      if (i > 0) {
        name += '-';
      }
      name += static_cast<char>(std::tolower(c));
    } else {
      name += static_cast<char>(c);
    }
  }
  return name;
}

EventSet build_event_set(std::span<const std::string_view> names) {
  EventSet set;
  for (std::string_view name : names) {
    if (!set.names.emplace(name).second) {
      die(fmt::format("Another event with name {} is already registered!", name));
    }
  }
  return set;
}

void EventRegistry::install(const EventSet& set) {
  std::unique_lock lock(mutex_);
  names_.insert(set.names.begin(), set.names.end());
}

bool EventRegistry::contains(std::string_view name) const {
  std::shared_lock lock(mutex_);
  return names_.find(name) != names_.end();
}

void install_event_set(StateRegistry& state, const EventSet& set) {
  state.manage(std::make_shared<EventRegistry>());
  state.try_get<EventRegistry>()->install(set);
}

std::string_view event_name_of(const StateRegistry& state, std::string_view name) {
  auto registry = state.try_get<EventRegistry>();
  if (!registry) {
    die("event registry not found: the event set was never installed");
  }
  if (!registry->contains(name)) {
    die(fmt::format("Event {} not found in registry!", name));
  }
  // The caller's own view goes back, not the registry's copy, so it lives only as long as the
  // caller's text.
  return name;
}

std::expected<void, std::string> emit_json(AppHandle& app, std::string_view name, std::string payload_json) {
  // This error stands unless the gate runs the callback. The registry lookup sits inside the
  // callback too, so a refused emit never touches the state.
  std::expected<void, std::string> sent = std::unexpected(std::string("the application has ended"));
  (void)app.gate->pass([&] { sent = app.events.emit(event_name_of(app.state, name), std::move(payload_json)); });
  return sent;
}

}  // namespace tarn::events
