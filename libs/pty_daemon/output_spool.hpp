#pragma once
// The output of one session that its reader has not acknowledged yet: the
// newest chunks in memory, older ones in a private file, all of it within a
// byte bound. Past the bound (or when the file cannot be written) the oldest
// output goes, and the count says how much.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pty_daemon {

/// Bytes of a spool kept in memory before older chunks move to its file.
inline constexpr size_t kSpoolMemoryBytes = 2'097'152;
/// The smallest bound a spool takes: below it a session keeps no spool.
inline constexpr uint64_t kSpoolMinimumBytes = 1'048'576;

class OutputSpool {
 public:
  /// `folder` is made (0700) when the first chunk moves to the file, which is
  /// unlinked as soon as it is made: it goes with the spool, however the
  /// daemon ends.
  OutputSpool(std::filesystem::path folder, uint64_t limit, size_t memory_limit = kSpoolMemoryBytes);
  ~OutputSpool();
  OutputSpool(const OutputSpool&) = delete;
  OutputSpool& operator=(const OutputSpool&) = delete;

  /// Keeps chunk `seq` (the one after the newest kept or acknowledged).
  void append(uint32_t seq, std::string_view chunk);
  /// Forgets the chunks through `seq`: the reader has them.
  void acknowledge(uint32_t seq);
  /// True when every chunk after `seq` up to the newest appended is held.
  bool holds_after(uint32_t seq) const;
  /// The held chunks after `seq`, oldest first, up to about `bytes` (at
  /// least one); the read failure's text.
  std::expected<std::vector<std::pair<uint32_t, std::string>>, std::string> read_after(uint32_t seq,
                                                                                       size_t bytes) const;

  /// Where the held output begins: after chunk `after` (the newest when none
  /// is held), `offset` bytes into all that was ever appended.
  struct Start {
    uint32_t after = 0;
    uint64_t offset = 0;
  };
  Start start() const;
  /// The newest chunk acknowledged so far: a reader behind it asks for what
  /// was let go, not for what the bound dropped.
  uint32_t acknowledged() const { return acknowledged_; }

  uint64_t held_bytes() const { return held_; }
  uint64_t file_bytes() const { return file_tail_ - file_head_; }
  /// Bytes dropped unacknowledged so far (past the bound or a failed write).
  uint64_t dropped_bytes() const { return dropped_; }

 private:
  struct Entry {
    uint32_t seq = 0;
    size_t size = 0;
    bool in_file = false;
    uint64_t at = 0;   // where in the file's byte stream, when in the file
    std::string text;  // when in memory
  };
  void drop_front(bool counted);
  bool move_to_file(Entry& entry);
  bool open_file();
  bool write_at(uint64_t at, std::string_view text);
  bool read_at(uint64_t at, std::string& into) const;

  const std::filesystem::path folder_;
  const uint64_t limit_;
  const size_t memory_limit_;
  std::deque<Entry> entries_;  // the file's first, then memory's
  size_t in_file_ = 0;         // how many of entries_ are in the file
  uint64_t held_ = 0;
  uint64_t memory_ = 0;
  uint64_t dropped_ = 0;
  uint64_t appended_ = 0;  // every byte appended, kept or not
  uint32_t acknowledged_ = 0;
  uint32_t newest_ = 0;  // the last seq appended or acknowledged
  int fd_ = -1;
  // The file is a ring of `limit_` bytes over a stream whose live part runs
  // from head to tail; both go back to 0 when it empties.
  uint64_t file_head_ = 0;
  uint64_t file_tail_ = 0;
};

}  // namespace pty_daemon
