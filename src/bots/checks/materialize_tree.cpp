/*
 * Holds a strict question-and-answer exchange with one git process and writes each answer to a new
 * file. For every entry, write_tree_file sends the object id, checks the header that comes back,
 * streams the contents to disk and consumes the newline that closes the reply. BatchReader keeps
 * the unread bytes between these steps and between files, so one reader must serve the whole run.
 * The first failure stops the loop and cancels git; files already written stay, and the folder's
 * owner has to remove them.
 */
#include "bots/checks/materialize_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/sigpipe_guard.hpp"
#include "core/unique_fd.hpp"
#include "core/write_all.hpp"

namespace tarn::bots::trigger_checks {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using tarn_core::write_all;

constexpr std::string_view kOtherObject = "Git returned a different object; no test ran.";
constexpr std::string_view kTruncated = "Git returned a truncated object; no test ran.";
constexpr std::string_view kBoundary = "Git returned an invalid object boundary; no test ran.";
constexpr std::size_t kHeaderLimit = 128;

// Git's output read through one 8 KiB buffer.
class BatchReader {
 public:
  explicit BatchReader(int fd) : fd_(fd) {}

  enum class Got { Bytes, End, Failed };

  // One line up to and including "\n", at most `limit` bytes; none when the
  // line is longer, output ended first or reading failed (`failed` tells).
  std::optional<std::string> line(std::size_t limit, bool& failed) {
    std::string text;
    while (text.size() < limit) {
      if (const Got got = fill(); got != Got::Bytes) {
        failed = got == Got::Failed;
        return std::nullopt;
      }
      const char c = buffer_[start_++];
      text.push_back(c);
      if (c == '\n') return text;
    }
    // Reached when `limit` bytes hold no newline; `failed` is left untouched, so the caller sees a
    // bad line and not a read error.
    return std::nullopt;
  }

  // Copies exactly `size` bytes into `out`; End when the output ended first.
  Got copy(std::uint64_t size, int out) {
    // A size of 0 returns at once without reading, so an empty file leaves its closing newline for
    // byte().
    while (size > 0) {
      if (const Got got = fill(); got != Got::Bytes) return got;
      // Never takes more than the file's remainder, as the buffer may already hold what follows.
      // If a full buffer of 8192 bytes begins with a 49-byte header, a file of 10000 bytes is
      // written as 8143 and then 1857.
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - start_));
      for (std::size_t done = 0; done < take;) {
        const ssize_t wrote = ::write(out, buffer_ + start_ + done, take - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return Got::Failed;
        done += static_cast<std::size_t>(wrote);
      }
      start_ += take;
      size -= take;
    }
    return Got::Bytes;
  }

  Got byte(char& c) {
    const Got got = fill();
    if (got == Got::Bytes) c = buffer_[start_++];
    return got;
  }

 private:
  Got fill() {
    // Unread bytes lie in [start_, end_); the buffer is refilled only once they are used up, so
    // nothing is overwritten.
    if (start_ < end_) return Got::Bytes;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Got::Failed;
      if (got == 0) return Got::End;
      start_ = 0;
      end_ = static_cast<std::size_t>(got);
      return Got::Bytes;
    }
  }

  int fd_;
  char buffer_[8192];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// One file: the request, git's header, the bytes and the boundary after them.
std::optional<std::string_view> write_tree_file(BatchReader& reader, int requests, const TreeFile& file,
                                           const fs::path& checkout) {
  // The next id is sent only after the previous reply was read in full. Sending all ids first
  // could leave both sides blocked on full pipes.
  if (!write_all(requests, file.object_id + "\n")) return kCouldNotPrepare;
  bool failed = false;
  const std::optional<std::string> header = reader.line(kHeaderLimit, failed);
  if (failed) return kCouldNotPrepare;
  // An empty optional differs from any string, so an early end or an overlong line is refused here
  // too, as is git's "missing" reply. Matching the size also fixes how many bytes to copy.
  if (header != file.object_id + " blob " + std::to_string(file.size) + "\n") return kOtherObject;

  const fs::path target = checkout / file.path;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return kCouldNotPrepare;
  // O_EXCL makes an existing name an error, so two paths that a case-insensitive file system
  // treats as one cannot overwrite each other.
  tarn_core::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return kCouldNotPrepare;
  switch (reader.copy(file.size, out.get())) {
    case BatchReader::Got::Bytes: break;
    case BatchReader::Got::End: return kTruncated;
    case BatchReader::Got::Failed: return kCouldNotPrepare;
  }
  char boundary = 0;
  switch (reader.byte(boundary)) {
    case BatchReader::Got::Bytes: break;
    case BatchReader::Got::End: return kBoundary;
    case BatchReader::Got::Failed: return kCouldNotPrepare;
  }
  if (boundary != '\n') return kBoundary;
  // Set on the open file once its contents are complete. Unlike the mode given to open, this one
  // is not reduced by the umask.
  if (::fchmod(out.get(), file.executable ? 0700 : 0600) != 0) return kCouldNotPrepare;
  // Released first so that the destructor does not close the descriptor again; closing by hand
  // lets a late write error be seen.
  if (::close(out.release()) != 0) return kCouldNotPrepare;
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> materialize_tree(const tarn_core::process::Command& git, Deadline deadline,
                                                  const std::vector<TreeFile>& files, const fs::path& checkout) {
  auto batch = WatchedGit::start(git, deadline);
  if (!batch) return std::unexpected(std::move(batch.error()));
  // A git that ends early makes a request fail with EPIPE, not end Tarn.
  tarn_core::SigpipeGuard sigpipe_guard;
  BatchReader reader((*batch)->output().get());
  std::optional<std::string_view> failure;
  for (const TreeFile& file : files) {
    // The watch can only kill git, so time spent writing to disk is checked here between files.
    if (Clock::now() >= deadline) {
      failure = kTimedOut;
      break;
    }
    failure = write_tree_file(reader, (*batch)->input().get(), file, checkout);
    if (failure) break;
  }
  // Must come before join: git could be blocked writing a reply that nobody reads any more, and
  // would hold the join until the deadline.
  if (failure) (*batch)->cancel();
  (*batch)->input().reset();  // git ends at the end of its requests
  auto status = (*batch)->join();
  // A timeout found by the watch wins over `failure`, which may be just its effect, such as an
  // object cut short when git was killed.
  if (!status) return std::unexpected(std::move(status.error()));
  if (failure) return std::unexpected(std::string(*failure));
  if (*status != 0) return std::unexpected(std::string(kGitFailed));
  return {};
}

}  // namespace tarn::bots::trigger_checks
