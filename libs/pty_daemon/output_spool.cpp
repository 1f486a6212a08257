#include "pty_daemon/output_spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace pty_daemon {

OutputSpool::OutputSpool(std::filesystem::path folder, uint64_t limit, size_t memory_limit)
    : folder_(std::move(folder)), limit_(limit), memory_limit_(memory_limit) {}

OutputSpool::~OutputSpool() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputSpool::append(uint32_t seq, std::string_view chunk) {
  newest_ = seq;
  appended_ += chunk.size();
  if (chunk.size() > limit_) {
    // Too large to keep at all: it and all before it are gone.
    while (!entries_.empty()) drop_front(true);
    dropped_ += chunk.size();
    return;
  }
  entries_.push_back(Entry{seq, chunk.size(), false, 0, std::string(chunk)});
  held_ += chunk.size();
  memory_ += chunk.size();
  while (held_ > limit_) drop_front(true);
  while (memory_ > memory_limit_ && in_file_ < entries_.size()) {
    Entry& oldest = entries_[in_file_];
    if (move_to_file(oldest)) continue;
    // The file takes no more: what is older than the memory part cannot be
    // kept in order, so it goes, and so does this chunk.
    const uint32_t lost = oldest.seq;
    while (!entries_.empty() && entries_.front().seq <= lost) drop_front(true);
  }
}

void OutputSpool::acknowledge(uint32_t seq) {
  while (!entries_.empty() && entries_.front().seq <= seq) drop_front(false);
  newest_ = std::max(newest_, seq);
  acknowledged_ = std::max(acknowledged_, seq);
}

OutputSpool::Start OutputSpool::start() const {
  // What is held runs without a gap up to the newest chunk appended.
  const uint32_t after = entries_.empty() ? newest_ : entries_.front().seq - 1;
  return Start{after, appended_ - held_};
}

bool OutputSpool::holds_after(uint32_t seq) const {
  if (seq > newest_) return false;
  if (seq == newest_) return true;
  return !entries_.empty() && entries_.front().seq <= seq + 1;
}

std::expected<std::vector<std::pair<uint32_t, std::string>>, std::string> OutputSpool::read_after(
    uint32_t seq, size_t bytes) const {
  std::vector<std::pair<uint32_t, std::string>> chunks;
  if (!holds_after(seq)) return std::unexpected(std::string("the spool no longer holds that output"));
  size_t taken = 0;
  for (size_t i = seq + 1 - (entries_.empty() ? 0 : entries_.front().seq); i < entries_.size(); ++i) {
    if (!chunks.empty() && taken + entries_[i].size > bytes) break;
    const Entry& entry = entries_[i];
    std::string text;
    if (entry.in_file) {
      text.resize(entry.size);
      if (!read_at(entry.at, text)) return std::unexpected(std::string("the spool file could not be read"));
    } else {
      text = entry.text;
    }
    taken += entry.size;
    chunks.emplace_back(entry.seq, std::move(text));
  }
  return chunks;
}

void OutputSpool::drop_front(bool counted) {
  Entry& front = entries_.front();
  held_ -= front.size;
  if (counted) dropped_ += front.size;
  if (front.in_file) {
    file_head_ += front.size;
    if (--in_file_ == 0) {
      // An empty file gives its disk back.
      file_head_ = file_tail_ = 0;
      if (fd_ >= 0) (void)::ftruncate(fd_, 0);
    }
  } else {
    memory_ -= front.size;
  }
  entries_.pop_front();
}

bool OutputSpool::move_to_file(Entry& entry) {
  if (fd_ < 0 && !open_file()) return false;
  if (!write_at(file_tail_, entry.text)) return false;
  entry.at = file_tail_;
  entry.in_file = true;
  file_tail_ += entry.size;
  memory_ -= entry.size;
  entry.text = std::string();
  ++in_file_;
  return true;
}

bool OutputSpool::open_file() {
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  // Only a folder of our own that nobody else may enter holds output.
  if (::lstat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    return false;
  }
  std::string name = (folder_ / "output-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return false;
  ::unlink(name.c_str());
  fd_ = fd;
  return true;
}

bool OutputSpool::write_at(uint64_t at, std::string_view text) {
  while (!text.empty()) {
    const uint64_t place = at % limit_;
    const size_t room = static_cast<size_t>(std::min<uint64_t>(text.size(), limit_ - place));
    const ssize_t wrote = ::pwrite(fd_, text.data(), room, static_cast<off_t>(place));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    text.remove_prefix(static_cast<size_t>(wrote));
    at += static_cast<uint64_t>(wrote);
  }
  return true;
}

bool OutputSpool::read_at(uint64_t at, std::string& into) const {
  size_t done = 0;
  while (done < into.size()) {
    const uint64_t place = at % limit_;
    const size_t room = static_cast<size_t>(std::min<uint64_t>(into.size() - done, limit_ - place));
    const ssize_t got = ::pread(fd_, into.data() + done, room, static_cast<off_t>(place));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
    at += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace pty_daemon
