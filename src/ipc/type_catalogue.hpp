#pragma once
// The catalogue of the named types that cross to the UI: each stored once,
// the first time a command argument, a result, an event payload or another
// entry's member mentions it.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/type_entry.hpp"

namespace tarn::ipc {

class TypeCatalogue {
 public:
  /// Stores the entry of every named type `type` mentions, members' types
  /// included; a type met again keeps its first entry.
  void add(const TypeDescriptor& type);
  /// The entries, in the order they were first met.
  const std::vector<TypeEntry>& entries() const { return entries_; }
  /// The entry stored under `identity` ("tarn::workspace::Repo"), or null.
  const TypeEntry* find(std::string_view identity) const;

 private:
  std::vector<TypeEntry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace tarn::ipc
