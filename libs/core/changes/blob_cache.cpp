/*
 * Keeps texts in memory under a folder and name, within a byte budget. A hit moves its entry to
 * the front and a new text enters there, so eviction from the back drops the least recently used;
 * one mutex guards list and byte count.
 */
#include "core/changes/blob_cache.hpp"

#include <algorithm>

namespace tarn_core::changes {

BlobCache& BlobCache::shared() {
  // Four sides of the largest diff the view opens.
  static BlobCache cache(8 * 1024 * 1024);
  return cache;
}

std::shared_ptr<const std::string> BlobCache::find(std::string_view folder, std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto at = std::ranges::find_if(entries_, [&](const Entry& e) { return e.name == name && e.folder == folder; });
  if (at == entries_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, at);
  return at->text;
}

void BlobCache::keep(std::string_view folder, std::string_view name, std::shared_ptr<const std::string> text) {
  // A text over the whole budget would push out every entry, itself included. Past this check, the
  // loop below stops before reaching the new one.
  if (!text || text->size() > budget_) return;
  std::lock_guard lock(mutex_);
  if (std::ranges::any_of(entries_, [&](const Entry& e) { return e.name == name && e.folder == folder; })) return;
  bytes_ += text->size();
  entries_.push_front(Entry{std::string(folder), std::string(name), std::move(text)});
  while (bytes_ > budget_) {
    bytes_ -= entries_.back().text->size();
    entries_.pop_back();
  }
}

std::size_t BlobCache::kept_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void BlobCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  bytes_ = 0;
}

}  // namespace tarn_core::changes
