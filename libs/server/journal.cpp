/*
 * Runs requests under a journal on disk, so that a repeated id gets its recorded outcome instead
 * of a second run. `open_journal` checks that the folder is private, reads or creates its id and
 * prunes old entries. `run_journaled` then keeps two files per request: a fingerprint written
 * before the handler runs and the outcome written after it, with a lock on the first held
 * throughout. A fingerprint without an outcome therefore means that an earlier run may have taken
 * effect, and it is reported, not repeated.
 */
#include "server/journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/agents/hook_files.hpp"
#include "core/json_record.hpp"
#include "core/rename_no_replace.hpp"
#include "core/unique_fd.hpp"
#include "server/state_folder.hpp"
#include "server/temp_file.hpp"

namespace tarn_server::journal {
namespace fs = std::filesystem;
namespace wire = remote_wire;

namespace {

// In seconds, one day. An entry aged 86,399 stays and one aged 86,400 goes.
constexpr long long kPruneAge = 86'400;

wire::Outcome journal_failure(std::string text) {
  return wire::RpcFailure{wire::RpcFailureKind::Internal, fmt::format("remote RPC journal: {}", text)};
}
// The text goes out unchanged, without the prefix that `journal_failure` adds.
wire::Outcome fixed_failure(const char* text) { return wire::RpcFailure{wire::RpcFailureKind::Internal, text}; }

// Reads from the descriptor's current position to the end. A signal only repeats the read; any
// other error discards what was gathered.
std::expected<std::string, std::string> read_fd(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<void, std::string> write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // A write may take only part of the bytes: if 4 of 10 are taken, the next turn offers the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  tarn_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  return read_fd(fd.get());
}

// Writes `bytes` into a new temporary file and renames it over `target`
// (or beside it without replacing, when `no_replace`), then syncs the folder.
// EEXIST comes back as 1 in `exists`.
std::expected<void, std::string> put_file(const fs::path& folder, const fs::path& target, std::string_view bytes,
                                          bool no_replace, bool* exists = nullptr) {
  auto temp = create_temp_file(folder);
  if (!temp) return std::unexpected(temp.error());
  // Callers pass the error text already made, so the unlink cannot overwrite the `errno` it came
  // from.
  auto drop = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(temp->path.c_str());
    return std::unexpected(std::move(text));
  };
  if (auto written = write_fd(temp->fd.get(), bytes); !written) return drop(written.error());
  // The content must be on disk before the rename, or a crash could leave the final name on an
  // empty or partial file.
  if (::fsync(temp->fd.get()) != 0) return drop(os_error_text(errno));
  int error = 0;
  if (no_replace) {
    if (const auto placed = tarn_core::rename_no_replace(AT_FDCWD, temp->path.string(), target.string()); !placed) {
      error = placed.error().value();
    }
  } else if (::rename(temp->path.c_str(), target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    // An existing target is still returned as an error; the flag lets the caller treat it as
    // success.
    if (error == EEXIST && exists) *exists = true;
    return drop(os_error_text(error));
  }
  temp->fd.reset();
  // Makes the rename itself durable. If this fails, the error is returned although the target is
  // already in place.
  return sync_folder(folder);
}

bool kept_by_prune(std::string_view name) {
  // The hook hub of a session without host id keeps its socket and token here.
  return name == "journal-id" || name == "hub.sock" || name == "hub.token";
}

void prune(const fs::path& folder, DIR* dir) {
  const long long now = static_cast<long long>(std::time(nullptr));
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || kept_by_prune(name)) continue;
    const fs::path path = folder / std::string(name);
    struct stat info {};
    // `lstat` judges a link by its own age, not its target's. An entry that has vanished meanwhile
    // is skipped.
    if (::lstat(path.c_str(), &info) != 0) continue;
    const long long age = now - static_cast<long long>(info.st_mtim.tv_sec);
    // Times in the future, as after a clock change, count as fresh. Failed removals are ignored,
    // so a subfolder simply stays.
    if (info.st_mtim.tv_sec > now || age < kPruneAge) continue;
    ::unlink(path.c_str());
  }
}

}  // namespace

std::expected<fs::path, std::string> journal_folder() {
  if (const char* dir = std::getenv("TARN_SERVER_STATE_DIR")) return fs::path(dir);
  auto self = executable_path();
  if (!self) return std::unexpected("the server executable's path cannot be found");
  return self->parent_path() / "rpc-requests";
}

std::expected<RpcJournal, std::string> open_journal(const fs::path& folder) {
  // Makes one level only, so the parent must exist. A folder that is already there is accepted
  // here and judged by the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  // `lstat` does not follow links, so a link to a folder is refused as well. Any right for group
  // or others fails: 0700 passes, while 0750 leaves 050 and is refused.
  if (!S_ISDIR(info.st_mode) || (info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
    return std::unexpected(std::string(kNotPrivate));
  }
  const fs::path id_file = folder / "journal-id";
  struct stat id_info {};
  if (::lstat(id_file.c_str(), &id_info) != 0) {
    if (errno != ENOENT) return std::unexpected(os_error_text(errno));
    bool exists = false;
    // Two servers may start at once. Without replacing, the first id stands, and the loser sees
    // `exists` and reads the winner's id below.
    auto made = put_file(folder, id_file, wire::uuid_text(wire::random_uuid()) + "\n", true, &exists);
    if (!made && !exists) return std::unexpected(made.error());
  }
  auto text = read_file(id_file);
  if (!text) return std::unexpected(text.error());
  const auto first = text->find_first_not_of(" \t\r\n");
  const auto last = text->find_last_not_of(" \t\r\n");
  // Drops the newline written with the id. A blank file gives an empty string, which goes on to
  // the UUID parser.
  const std::string trimmed = first == std::string::npos ? std::string() : text->substr(first, last - first + 1);
  auto id = wire::parse_uuid(trimmed);
  if (!id) return std::unexpected(id.error());
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(os_error_text(errno));
  // Comes last, so a folder whose id cannot be read keeps its entries.
  prune(folder, dir);
  ::closedir(dir);
  return RpcJournal{folder, *id};
}

std::string fingerprint(const wire::Request& request) {
  // Hashes the request's JSON, so the same id sent with different content can be told apart.
  return tarn_core::agents::hook_files::sha256_hex(tarn_core::json::to_json(request));
}

// Drops the dashes: `6f1c2d3e-0000-4000-8000-00000000000a` becomes
// `6f1c2d3e00004000800000000000000a`.
std::string record_stem(const wire::Uuid& id) {
  std::string stem;
  for (char c : wire::uuid_text(id)) {
    if (c != '-') stem += c;
  }
  return stem;
}

std::string outcome_record(const wire::Outcome& outcome) { return tarn_core::json::to_json(outcome); }

std::expected<wire::Outcome, std::string> read_outcome(std::string_view record) {
  auto outcome = tarn_core::json::from_json<wire::Outcome>(record, {.objects_only = true});
  if (!outcome) return std::unexpected(outcome.error().message);
  return std::move(*outcome);
}

// The flag is true when the returned outcome is on record, whether just run or replayed, and false
// for failures of the journal itself.
std::pair<wire::Outcome, bool> run_journaled(const RpcJournal& journal, const wire::Uuid& id,
                                             const wire::Request& request, const Handler& handler) {
  const std::string stem = record_stem(id);
  const fs::path request_path = journal.folder / (stem + ".request");
  const fs::path reply_path = journal.folder / (stem + ".reply");
  // Opens the same file for a first run and a repeat. A second caller with this id waits at the
  // lock until the first is done, then finds its reply.
  tarn_core::UniqueFd file(::open(request_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (file.get() < 0) return {journal_failure(os_error_text(errno)), false};
  // Closing the file on every way out releases the lock.
  while (::flock(file.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return {journal_failure(os_error_text(errno)), false};
  }
  const std::string print = fingerprint(request);
  // Uses a descriptor of its own. Closing that one leaves the `flock` in place, since the lock
  // belongs to the open file behind `file`.
  auto on_file = read_file(request_path);
  if (!on_file) return {journal_failure(on_file.error()), false};
  if (!on_file->empty()) {
    if (*on_file != print) return {fixed_failure(kReused), false};
    tarn_core::UniqueFd reply(::open(reply_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (reply.get() < 0) {
      // The request was started but no outcome was stored, so running it again could apply it
      // twice.
      if (errno == ENOENT) return {fixed_failure(kUnknownOutcome), false};
      return {journal_failure(os_error_text(errno)), false};
    }
    auto record = read_fd(reply.get());
    if (!record) return {journal_failure(record.error()), false};
    auto recorded = read_outcome(*record);
    if (!recorded) return {journal_failure(recorded.error()), false};
    return {std::move(*recorded), true};
  }
  // Fingerprint, file sync and folder sync must all precede the handler. A crash during the
  // handler then still leaves the mark that stops a rerun.
  if (auto written = write_fd(file.get(), print); !written) return {journal_failure(written.error()), false};
  if (::fsync(file.get()) != 0) return {journal_failure(os_error_text(errno)), false};
  if (auto synced = sync_folder(journal.folder); !synced) return {journal_failure(synced.error()), false};
  wire::Outcome outcome = handler();
  // The handler has already run here, so a failure to store its outcome is reported in place of
  // the outcome.
  if (auto recorded = put_file(journal.folder, reply_path, outcome_record(outcome), false); !recorded) {
    return {journal_failure(recorded.error()), false};
  }
  return {std::move(outcome), true};
}

void forget(const fs::path& folder, const wire::Uuid& id) {
  // The reply goes first. Stopping halfway leaves a request without a reply, which reads as an
  // unknown outcome; the other order could leave an old reply for a later run to find.
  const std::string stem = record_stem(id);
  ::unlink((folder / (stem + ".reply")).c_str());
  ::unlink((folder / (stem + ".request")).c_str());
}

}  // namespace tarn_server::journal
