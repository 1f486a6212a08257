/*
 * Keeps a file on disk for each recorded program and uses the file's lock to tell who still looks
 * after it. write() takes the lock and hands it to the returned EngineRecord, whose end or
 * reassignment unlinks the file and lets go of the lock. The kernel drops a flock when its holder
 * dies, however it dies, so end_left_engines() can treat an unlocked file as left over. The two
 * sides share nothing but the folder and the file name, which parse_name() reads back.
 */
#include "bots/engines/claude/engine_ledger.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/descriptors.hpp"
#include "core/left_processes.hpp"
#include "core/private_file.hpp"

namespace tarn::bots::claude {

namespace fs = std::filesystem;

namespace {

// Pids are reused, so the start time is kept too: the pair names one process, not whichever has
// the number now.
struct Recorded {
  int pid = 0;
  std::uint64_t started = 0;
};

// "<pid>-<start time>", both decimal; anything else is not a record.
std::optional<Recorded> parse_name(std::string_view name) {
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  Recorded recorded;
  const char* end = name.data() + dash;
  // from_chars stops at the first character it cannot use, so `at != end` turns down "12x-34", and
  // the error turns down a number too large for the field.
  if (auto [at, error] = std::from_chars(name.data(), end, recorded.pid); error != std::errc() || at != end) {
    return std::nullopt;
  }
  end = name.data() + name.size();
  if (auto [at, error] = std::from_chars(name.data() + dash + 1, end, recorded.started);
      error != std::errc() || at != end) {
    return std::nullopt;
  }
  if (recorded.pid <= 0) return std::nullopt;
  return recorded;
}

using tarn_core::descriptors::error_text;

}  // namespace

EngineRecord& EngineRecord::operator=(EngineRecord&& other) noexcept {
  if (this != &other) {
    // Must come before the moves: once path_ is overwritten, the old file could no longer be found
    // and would stay.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
    lock_ = std::move(other.lock_);
  }
  return *this;
}

EngineRecord::~EngineRecord() { remove(); }

void EngineRecord::remove() {
  // Without a lock there is no file to remove. This also covers a failed rename in write(), where
  // path_ is set but lock_ is not yet.
  if (lock_.get() < 0) return;
  // Removed while still locked, so no start-up reads it as left over.
  ::unlink(path_.c_str());
  lock_.reset();
}

std::expected<EngineRecord, std::string> EngineRecord::write(const fs::path& folder, int pid) {
  const auto started = tarn_core::process::start_time(pid);
  if (!started) return std::unexpected(fmt::format("process {} is not running", pid));
  if (auto made = tarn_core::private_file::create_private_folders(folder); !made) {
    return std::unexpected(fmt::format("could not create {}: {}", folder.string(), made.error().code.message()));
  }
  const std::string name = fmt::format("{}-{}", pid, *started);
  // Locked before it gets its name, so a start-up never finds it unlocked.
  const fs::path staged = folder / ("." + name + ".tmp");
  // O_CLOEXEC keeps programs started later from inheriting the descriptor, which would hold the
  // lock beyond this process's death.
  tarn_core::UniqueFd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(fmt::format("could not write {}: {}", staged.string(), error_text(errno)));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      // Kept before unlink, which may overwrite errno.
      const int error = errno;
      ::unlink(staged.c_str());
      return std::unexpected(fmt::format("could not lock {}: {}", staged.string(), error_text(error)));
    }
  }
  EngineRecord record;
  record.path_ = folder / name;
  if (::rename(staged.c_str(), record.path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(staged.c_str());
    return std::unexpected(fmt::format("could not write {}: {}", record.path_.string(), error_text(error)));
  }
  record.lock_ = std::move(fd);
  return record;
}

std::size_t end_left_engines(const fs::path& folder) {
  std::size_t ended = 0;
  std::error_code ec;
  for (fs::directory_iterator entries(folder, ec), end; !ec && entries != end; entries.increment(ec)) {
    const fs::path path = entries->path();
    const std::string name = path.filename().string();
    // A staged file is a run killed between its start and the rename.
    const bool staged = name.size() > 5 && name.starts_with(".") && name.ends_with(".tmp");
    // For ".12-34.tmp", 10 characters long, this takes 5 characters from index 1: "12-34".
    const auto recorded = parse_name(staged ? std::string_view(name).substr(1, name.size() - 5) : name);
    if (!recorded) continue;
    // A separate open has its own flock, so a record held by this very process counts as locked
    // too.
    tarn_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) continue;
    // Locked: the process that runs it is alive and ends it itself.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The file goes in either case; only a program really ended is counted.
    if (tarn_core::process::end_left_tree(recorded->pid, recorded->started)) ++ended;
    ::unlink(path.c_str());
  }
  return ended;
}

}  // namespace tarn::bots::claude
