#pragma once
// The texts of stored files (git blobs) a diff read last, by the blob's name
// in its repository. A stored object never changes, so a kept text needs no
// check: opening a diff again reads only the name, not the object. The most
// recently used are kept, up to a budget of bytes.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tarn_core::changes {

class BlobCache {
 public:
  explicit BlobCache(std::size_t budget_bytes) : budget_(budget_bytes) {}

  /// The one cache the diff reads use.
  static BlobCache& shared();

  /// The text kept for blob `name` of the repository at `folder`, or null.
  std::shared_ptr<const std::string> find(std::string_view folder, std::string_view name);
  /// Keeps `text`, dropping the least recently used past the budget; a text
  /// larger than the whole budget is not kept.
  void keep(std::string_view folder, std::string_view name, std::shared_ptr<const std::string> text);
  std::size_t kept_bytes() const;
  void clear();

 private:
  struct Entry {
    std::string folder;
    std::string name;
    std::shared_ptr<const std::string> text;
  };
  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first; a few at most
  std::size_t bytes_ = 0;
};

}  // namespace tarn_core::changes
