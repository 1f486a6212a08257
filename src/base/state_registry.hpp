#pragma once
// Shared services by type, for the life of the process. The first value
// registered for a type wins; a later one is dropped.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tarn {

class StateRegistry {
 public:
  /// Registers `value` under T. Returns false (keeping the first) when T is
  /// already registered.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  /// The value registered under T, or null.
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) {
      return nullptr;
    }
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tarn
