#include "bots/isolation/stand_ins.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "base/home_folder.hpp"
#include "core/file_text.hpp"
#include "core/json_record.hpp"
#include "core/left_processes.hpp"
#include "core/private_file.hpp"
#include "core/last_error.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::isolation::stand_ins {

// One holder's record: who holds, and what.
struct Record {
  // The pid and start time identify a process only within one boot, so the boot is stored beside
  // them.
  std::string boot;
  std::int64_t pid = 0;
  // Tells the holder from a later process that was given the same pid.
  std::uint64_t start = 0;
  // In the order taken, outer folders before what stands inside them; release walks it backwards
  // and depends on that.
  std::vector<Held> held;
};

}  // namespace tarn::bots::isolation::stand_ins

// These names are written into the records on disk, so changing one makes records already there
// unreadable under the new mapping.
template <>
struct tarn_core::json::Mapping<tarn::bots::isolation::stand_ins::Kind> {
  using Kind = tarn::bots::isolation::stand_ins::Kind;
  static constexpr std::string_view name = "StandInKind";
  static constexpr auto names =
      enum_names<Kind>({{Kind::Folder, "folder"},
                        {Kind::EmptyFile, "emptyFile"},
                        {Kind::CommonDir, "commonDir"},
                        {Kind::McpConfig, "mcpConfig"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::isolation::stand_ins::Held> {
  using Held = tarn::bots::isolation::stand_ins::Held;
  static constexpr std::string_view name = "StandIn";
  static constexpr auto fields = std::tuple{field("path", &Held::path), field("kind", &Held::kind),
                                            field("device", &Held::device), field("inode", &Held::inode)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::isolation::stand_ins::Record> {
  using Record = tarn::bots::isolation::stand_ins::Record;
  static constexpr std::string_view name = "StandInHolder";
  static constexpr auto fields = std::tuple{field("boot", &Record::boot), field("pid", &Record::pid),
                                            field("start", &Record::start), field("held", &Record::held)};
};

namespace tarn::bots::isolation::stand_ins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLockName = ".lock";
// Only names with this ending are read as records, which keeps the lock file in the same folder
// out of the listing.
constexpr std::string_view kRecordSuffix = ".json";

std::string boot_id() {
  // Read once per process, since the id cannot change while the process runs. The trailing newline
  // is stripped so that the stored and the compared value have one form.
  static const std::string id = [] {
    auto text = tarn_core::read_regular_file("/proc/sys/kernel/random/boot_id");
    std::string value = text ? *text : std::string();
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
  }();
  return id;
}

// The registry held locked against every other holder, for as long as it lives.
class Locked {
 public:
  static std::expected<Locked, std::string> open(const fs::path& registry) {
    if (auto made = tarn_core::private_file::create_private_folders(registry); !made) {
      return std::unexpected(fmt::format("{}: {}", made.error().path.string(), made.error().code.message()));
    }
    const fs::path lock = registry / kLockName;
    // Close-on-exec matters here: a flock belongs to the open file description, so a program
    // started meanwhile that inherited it would keep the registry locked after this descriptor
    // closes. The lock file itself is left in place, so that all holders lock the same inode.
    tarn_core::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return std::unexpected(fmt::format("{}: {}", lock.string(), std::strerror(errno)));
    // Blocks until the lock is free, and a signal only restarts the wait. A second open in the
    // same process has its own file description and waits as well, so a thread already holding a
    // Locked must not open another on the same registry.
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(fmt::format("{}: {}", lock.string(), std::strerror(errno)));
    }
    return Locked(std::move(fd));
  }

 private:
  explicit Locked(tarn_core::UniqueFd fd) : fd_(std::move(fd)) {}
  tarn_core::UniqueFd fd_;  // closing it unlocks
};

// Whether the process has ended: gone, or a zombie nobody reaped yet.
bool ended(std::int64_t pid) {
  auto stat = tarn_core::read_regular_file(fmt::format("/proc/{}/stat", pid));
  if (!stat) return true;
  // The name in parentheses may itself contain a parenthesis, so the last one is searched for, and
  // the state letter stands two characters after it. In "7 (sh) Z 1" the parenthesis is at index 5
  // and the state, Z, at index 7.
  const std::size_t close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z' ||
         (*stat)[close + 2] == 'X';
}

// All three must hold: same boot, same start time for the pid, and not ended. A zombie still has a
// pid and a start time, hence the separate last test.
bool alive(const Record& record) {
  if (record.boot != boot_id()) return false;
  const auto started = tarn_core::process::start_time(static_cast<int>(record.pid));
  return started && *started == record.start && !ended(record.pid);
}

struct Entry {
  fs::path file;
  Record record;
};

// The records of `registry`; with `locked`, one that cannot be read is
// dropped, as it holds nothing anyone can release.
std::vector<Entry> read_records(const fs::path& registry, bool locked = true) {
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(registry, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path file = it->path();
    if (!file.filename().string().ends_with(kRecordSuffix)) continue;
    auto text = tarn_core::read_regular_file(file);
    if (!text) continue;
    auto record = tarn_core::json::from_json<Record>(*text);
    if (!record) {
      if (locked) fs::remove(file, ec);
      // The loop stops on a set error code, so a failed removal must not end the listing early.
      ec.clear();
      continue;
    }
    entries.push_back(Entry{file, std::move(*record)});
  }
  return entries;
}

// The kind is not compared. Path and inode together mean that a place deleted and made anew under
// another inode is no longer the recorded one.
bool same(const Held& a, const Held& b) {
  return a.path == b.path && a.device == b.device && a.inode == b.inode;
}

bool needed_elsewhere(const Held& held, const std::vector<Entry>& entries, const fs::path& except) {
  return std::ranges::any_of(entries, [&](const Entry& entry) {
    return entry.file != except && alive(entry.record) &&
           std::ranges::any_of(entry.record.held, [&](const Held& other) { return same(held, other); });
  });
}

// Removes a stand-in that is still the one made and still as it was made.
void remove_unchanged(const Held& held) {
  struct stat st {};
  if (::lstat(held.path.c_str(), &st) != 0) return;
  if (st.st_dev != held.device || st.st_ino != held.inode) return;
  if (held.kind == Kind::Folder) {
    // rmdir refuses a folder with anything in it, and that refusal is what keeps one somebody has
    // filled.
    if (S_ISDIR(st.st_mode)) (void)::rmdir(held.path.c_str());  // only while empty
    return;
  }
  // The size is checked first, so a file that has grown is never read. For an empty kind the size
  // alone settles it; a commondir must be 2 bytes long and then match byte for byte.
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != file_text(held.kind).size()) return;
  if (!file_text(held.kind).empty()) {
    auto text = tarn_core::read_regular_file(held.path);
    if (!text || *text != file_text(held.kind)) return;
  }
  (void)::unlink(held.path.c_str());
}

// Releases one record's stand-ins that no other live holder needs, and the record.
void release_record(const Entry& entry, const std::vector<Entry>& entries) {
  // Last held first: a stand-in made inside another goes before it.
  for (auto it = entry.record.held.rbegin(); it != entry.record.held.rend(); ++it) {
    // For a new `fish` holding a new `fish/conf.d`, conf.d is removed first; the other way round,
    // rmdir on `fish` would fail and leave it standing.
    if (!needed_elsewhere(*it, entries, entry.file)) remove_unchanged(*it);
  }
  std::error_code ec;
  fs::remove(entry.file, ec);
}

void release_ended(std::vector<Entry>& entries) {
  for (auto it = entries.begin(); it != entries.end();) {
    if (alive(it->record)) {
      ++it;
      continue;
    }
    const Entry ended = std::move(*it);
    it = entries.erase(it);
    release_record(ended, entries);
  }
}

// A dangling symlink counts as something standing here, because lstat does not follow it. The kind
// is the caller's, not one checked against what is found.
std::optional<Held> held_at(const fs::path& path, Kind kind) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Held{path.string(), kind, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Makes the stand-in; EEXIST when something appeared there meanwhile.
std::error_code make(const fs::path& path, Kind kind) {
  if (kind == Kind::Folder) return ::mkdir(path.c_str(), 0755) == 0 ? std::error_code() : tarn_core::last_error();
  if (kind == Kind::EmptyFile) {
    // O_EXCL makes creation fail when the name exists, so a file that appeared since the check is
    // never opened or truncated.
    tarn_core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    return fd.get() >= 0 ? std::error_code() : tarn_core::last_error();
  }
  // Git dies on an empty commondir, so the text is whole before the name appears.
  auto pending = tarn_core::private_file::prepare_file(path, file_text(kind), 0644,
                                                       tarn_core::private_file::Links::Replace);
  if (!pending) return pending.error().code;
  // Placing it only if absent gives this branch the same EEXIST answer as the mkdir and O_EXCL
  // branches.
  auto placed = pending->commit(/*only_if_absent=*/true);
  return placed ? std::error_code() : placed.error().code;
}

// The counter separates several leases of one process: with pid 12 and start 900 the first is
// "12-900-0.json" and the second "12-900-1.json".
std::string holder_name() {
  static std::atomic<unsigned> next{0};
  const pid_t pid = ::getpid();
  return fmt::format("{}-{}-{}{}", pid, tarn_core::process::start_time(pid).value_or(0), next.fetch_add(1),
                     kRecordSuffix);
}

}  // namespace

// A relative home gives an empty path, which `standing` treats as no records.
fs::path records_of_this_account() {
  const fs::path home = tarn::home_folder(tarn::user_home().value_or(fs::path()));
  return home.is_absolute() ? records_folder(home) : fs::path();
}

std::string_view file_text(Kind kind) {
  switch (kind) {
    case Kind::Folder:
      return {};
    case Kind::EmptyFile:
      return {};
    case Kind::CommonDir:
      return ".\n";
    case Kind::McpConfig:
      return "{\"mcpServers\":{}}\n";
  }
  return {};
}

namespace {

constexpr std::string_view kLeaseFlag = "--stand-ins";

// The words of the command line, apart from the names in the JSON records: an empty file is "file"
// here and "emptyFile" there. Writing and reading both look them up in this table.
constexpr std::pair<Kind, std::string_view> kKindWords[] = {
    {Kind::Folder, "folder"}, {Kind::EmptyFile, "file"}, {Kind::CommonDir, "commondir"}, {Kind::McpConfig, "mcp"}};

}  // namespace

// Two wanted places give 3 + 2 * 2 = 7 words: flag, registry, "2", then kind, path, kind, path.
std::vector<std::string> lease_args(const fs::path& registry, const std::vector<Wanted>& wanted) {
  if (wanted.empty()) return {};
  std::vector<std::string> words{std::string(kLeaseFlag), registry.string(), std::to_string(wanted.size())};
  for (const Wanted& want : wanted) {
    for (const auto& [kind, word] : kKindWords) {
      if (kind == want.kind) words.emplace_back(word);
    }
    words.push_back(want.path.string());
  }
  return words;
}

// Two outcomes must be told apart: words that do not begin with the flag give a result with
// `taken` 0, while a flag followed by anything malformed gives nullopt.
std::optional<LeaseWords> read_lease_args(const std::vector<std::string_view>& words) {
  LeaseWords read;
  if (words.empty() || words.front() != kLeaseFlag) return read;
  if (words.size() < 3 || words[1].empty() || words[1].front() != '/') return std::nullopt;
  std::size_t count = 0;
  for (const char c : words[2]) {
    // The bound is tested before each further digit, so the count stays below about a million and
    // neither it nor 3 + 2 * count can overflow.
    if (c < '0' || c > '9' || count > 100000) return std::nullopt;
    count = count * 10 + static_cast<std::size_t>(c - '0');
  }
  // Checked before the loop indexes into the words. A count of 2 needs at least 7; further words
  // are allowed and belong to the caller, who skips `taken` of them.
  if (words[2].empty() || words.size() < 3 + 2 * count) return std::nullopt;
  read.registry = std::string(words[1]);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view word = words[3 + 2 * i];
    const std::string_view path = words[4 + 2 * i];
    const auto kind = std::ranges::find(kKindWords, word, &std::pair<Kind, std::string_view>::second);
    if (kind == std::end(kKindWords) || path.empty() || path.front() != '/') return std::nullopt;
    read.wanted.push_back(Wanted{std::string(path), kind->first});
  }
  read.taken = 3 + 2 * count;
  return read;
}

Lease::Lease(Lease&& other) noexcept
    : registry_(std::move(other.registry_)), name_(std::move(other.name_)), held_(std::move(other.held_)) {
  // An empty name marks a lease that has nothing to release. A moved-from string may hold
  // anything, so it is cleared explicitly, or both leases could release the same record.
  other.name_.clear();
  other.held_.clear();
}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // What this lease held goes first, while its registry and name are still known.
    release();
    registry_ = std::move(other.registry_);
    name_ = std::move(other.name_);
    held_ = std::move(other.held_);
    other.name_.clear();
    other.held_.clear();
  }
  return *this;
}

Lease::~Lease() { release(); }

std::expected<Lease, std::string> Lease::take(const fs::path& registry, const std::vector<Wanted>& wanted) {
  Lease lease;
  // Returns before the lock, so wanting nothing does not create the registry.
  if (wanted.empty()) return lease;
  auto locked = Locked::open(registry);
  if (!locked) return std::unexpected("Tarn could not record its stand-ins: " + locked.error());
  std::vector<Entry> entries = read_records(registry);
  release_ended(entries);
  // The lease is tied to the calling process: once that ends, others may release what it holds,
  // even if a child of it still runs.
  Record mine{.boot = boot_id(), .pid = ::getpid(), .start = tarn_core::process::start_time(::getpid()).value_or(0)};
  const auto undo = [&] {
    for (auto it = mine.held.rbegin(); it != mine.held.rend(); ++it) {
      if (!needed_elsewhere(*it, entries, {})) remove_unchanged(*it);
    }
  };
  const auto recorded = [&](const Held& held) {
    return std::ranges::any_of(entries, [&](const Entry& entry) {
      return std::ranges::any_of(entry.record.held, [&](const Held& other) { return same(held, other); });
    });
  };
  const auto hold = [&](Held held) {
    // Two wanted places below one shared folder both come upon it, and it is recorded once.
    if (std::ranges::none_of(mine.held, [&](const Held& kept) { return same(kept, held); })) {
      mine.held.push_back(std::move(held));
    }
  };
  for (const Wanted& want : wanted) {
    // Another holder's stand-in above the place is held too, so it does not
    // go while this one stands inside it. What is missing above the place
    // (one that went since the view was planned) is made with it.
    std::vector<fs::path> above;
    // Collects parents from the inside out and stops at the root: /a/b/c gives /a/b, then /a. The
    // walk below is reversed, so /a exists before /a/b is made.
    for (fs::path folder = want.path.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
      above.push_back(folder);
    }
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
      if (auto there = held_at(*it, Kind::Folder)) {
        if (recorded(*there)) hold(std::move(*there));
        continue;
      }
      if (const std::error_code made = make(*it, Kind::Folder); made && made != std::errc::file_exists) {
        undo();
        return std::unexpected(
            fmt::format("Tarn could not keep {} read-only for the bot: {}", want.path.string(), made.message()));
      }
      if (auto there = held_at(*it, Kind::Folder)) hold(std::move(*there));
    }
    if (auto there = held_at(want.path, want.kind)) {
      // Another holder's stand-in is shared; anything else is the person's own.
      if (recorded(*there)) hold(std::move(*there));
      continue;
    }
    if (const std::error_code made = make(want.path, want.kind); made && made != std::errc::file_exists) {
      undo();
      return std::unexpected(
          fmt::format("Tarn could not keep {} read-only for the bot: {}", want.path.string(), made.message()));
    } else if (made) {
      continue;  // it appeared meanwhile: the person's
    }
    // Looked up again after making, because the record needs the device and inode of what now
    // stands there.
    if (auto there = held_at(want.path, want.kind)) hold(std::move(*there));
  }
  if (mine.held.empty()) return lease;
  const std::string name = holder_name();
  if (auto wrote = tarn_core::private_file::write_private_file(registry / name, tarn_core::json::to_json(mine));
      !wrote) {
    undo();
    return std::unexpected(fmt::format("Tarn could not record its stand-ins in {}: {}", wrote.error().path.string(),
                                       wrote.error().code.message()));
  }
  // Filled in only once the record is on disk. Until then the name is empty, and the lease's
  // destructor does nothing on the error returns above.
  lease.registry_ = registry;
  lease.name_ = name;
  lease.held_ = std::move(mine.held);
  return lease;
}

void Lease::release() {
  if (name_.empty()) return;
  // Emptied before anything can fail, so neither a second call nor the destructor repeats the
  // release.
  const std::string name = std::exchange(name_, {});
  held_.clear();
  auto locked = Locked::open(registry_);
  if (!locked) return;  // the record stays, and the next sweep releases it
  std::vector<Entry> entries = read_records(registry_);
  // Found by file name, which is unique per lease, rather than by pid, which other leases of this
  // process share.
  const auto own = std::ranges::find_if(entries, [&](const Entry& entry) { return entry.file == registry_ / name; });
  if (own == entries.end()) return;
  const Entry entry = std::move(*own);
  entries.erase(own);
  release_record(entry, entries);
}

std::vector<Held> standing(const fs::path& registry) {
  std::vector<Held> held;
  std::error_code ec;
  if (registry.empty() || !fs::is_directory(registry, ec)) return held;
  for (const Entry& entry : read_records(registry, /*locked=*/false)) {
    held.insert(held.end(), entry.record.held.begin(), entry.record.held.end());
  }
  return held;
}

void sweep(const fs::path& registry) {
  std::error_code ec;
  // Opening the lock would create the folder, so a missing registry is left missing.
  if (!fs::is_directory(registry, ec)) return;
  auto locked = Locked::open(registry);
  if (!locked) return;
  std::vector<Entry> entries = read_records(registry);
  release_ended(entries);
}

}  // namespace tarn::bots::isolation::stand_ins
