/*
 * Turns the command list into buckets by name length when built, then answers lookups from them
 * and moves a matched call into its handler.
 */
#include "ipc/dispatcher.hpp"

namespace tarn::ipc {

Dispatcher::Dispatcher(AppHandle app, std::span<const CommandEntry* const> entries) : app_(app) {
  for (const CommandEntry* entry : entries) {
    const auto length = entry->name.size();
    // The length test comes first because `find` and the bucket index rely on it.
    if (length >= kShortest && length <= kLongest && find(entry->name) == nullptr) {
      by_length_[length].push_back(entry);
    }
  }
}

const CommandEntry* Dispatcher::find(std::string_view name) const {
  if (name.size() < kShortest || name.size() > kLongest) {
    return nullptr;
  }
  for (const CommandEntry* entry : by_length_[name.size()]) {
    if (entry->name == name) {
      return entry;
    }
  }
  return nullptr;
}

bool Dispatcher::invoke(Invoke call, Resolver& resolver) {
  const CommandEntry* entry = find(call.command);
  if (entry == nullptr) {
    return false;
  }
  // The resolver is moved only here, after a match, so a miss leaves it intact.
  entry->handler(*entry, Call{std::move(call), app_, std::move(resolver)});
  return true;
}

}  // namespace tarn::ipc
