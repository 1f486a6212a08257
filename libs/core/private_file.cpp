/*
 * Replaces whole files by way of a temporary file in the same folder, and reads private ones back
 * under strict checks. A write resolves links, makes missing folders, fills and flushes the
 * temporary file in prepare_file and hands it on as a PendingFile, whose commit renames it into
 * place and syncs the folder. The PendingFile owns the temporary name for as long as temp_ is not
 * empty, so a write given up halfway removes its file. Leftovers of a killed process are found
 * again by the name pattern.
 */
#include "core/private_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/last_error.hpp"
#include "core/rename_no_replace.hpp"
#include "core/write_all.hpp"

namespace tarn_core::private_file {
namespace fs = std::filesystem;

namespace {

using tarn_core::write_all;

std::expected<void, Error> fail(const fs::path& path) { return std::unexpected(Error{path, last_error()}); }

constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempRandomLength = 6;  // as the XXXXXX of mkstemp

// Six letters or digits for a temporary name; getrandom does not fail for so
// few bytes once the pool is ready, and a poor draw only costs a retry.
std::string random_suffix() {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kTempRandomLength] = {};
  (void)::getrandom(bytes, sizeof bytes, 0);
  std::string out;
  for (unsigned char byte : bytes) out += kLetters[byte % kLetters.size()];
  return out;
}

}  // namespace

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

fs::path link_destination(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error)) || error) return path;
    fs::path next = fs::read_symlink(path, error);
    if (error) return path;
    // A relative link counts from the folder that holds it: /home/u/rc leading to dots/rc gives
    // /home/u/dots/rc.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

namespace {

void remove_temp_files_beside(const fs::path& target) {
  const std::string prefix = target.filename().string() + std::string(kTempMarker);
  std::error_code error;
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // The length test keeps other names out: for secret.json the prefix has 16 characters and a
    // match has exactly 22, so secret.json.tmp-backup1 stays.
    if (name.size() == prefix.size() + kTempRandomLength && name.starts_with(prefix) &&
        entry.is_regular_file(error)) {
      fs::remove(entry.path(), error);
    }
  }
}

}  // namespace

void remove_stale_temp_files(const fs::path& target) {
  remove_temp_files_beside(target);
  const fs::path destination = link_destination(target);
  if (destination != target) remove_temp_files_beside(destination);
}

std::expected<void, Error> create_private_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  std::vector<fs::path> missing;
  // Walks up from the deepest folder to the first that exists. With only /a there, /a/b/c collects
  // /a/b/c and then /a/b; a stat that fails for any reason counts as missing.
  for (fs::path current = folder; !current.empty(); current = current.parent_path()) {
    struct stat status {};
    if (::stat(current.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) {
        return std::unexpected(Error{current, std::make_error_code(std::errc::not_a_directory)});
      }
      break;
    }
    missing.push_back(current);
    if (current == current.parent_path()) break;
  }
  // Parents come last in the list, hence the reverse order. EEXIST is accepted because another
  // process may have made the folder since the stat.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(*it);
  }
  return {};
}

// Emptying the source's temp_ leaves one owner, so the moved-from object's destructor does not
// unlink the file.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})) {}

PendingFile::~PendingFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

std::expected<void, Error> PendingFile::commit(bool only_if_absent) {
  if (only_if_absent) {
    if (const auto placed = rename_no_replace(AT_FDCWD, temp_.string(), target_.string()); !placed) {
      return std::unexpected(Error{target_, placed.error()});
    }
  } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    return fail(target_);
  }
  // The temporary name is gone after the rename; clearing it keeps the destructor from unlinking a
  // file that someone else may have made there since.
  temp_.clear();
  sync_folder(target_.parent_path());
  return {};
}

std::expected<void, Error> PendingFile::exchange() {
  // temp_ stays set, since the name still exists and now holds the file taken out, which the
  // destructor unlinks.
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) return fail(target_);
  return {};
}

std::expected<PendingFile, Error> prepare_file(const fs::path& link_or_file, std::string_view bytes,
                                               std::optional<mode_t> mode, Links links) {
  // Renaming over a link would replace it: a linked dotfile would stop being updated.
  fs::path target = links == Links::Follow ? link_destination(link_or_file) : link_or_file;
  // Created exclusively, so two writers never share one and a link planted at
  // the name is never followed (O_EXCL refuses it); with a mode to set,
  // it starts owner-only and is never more open than asked.
  int fd = -1;
  std::string temp;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    temp = target.string() + std::string(kTempMarker) + random_suffix();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(Error{target, last_error()});
  // Takes charge of the temporary file before the first byte is written, so a failure below
  // removes it.
  PendingFile pending(std::move(target), fs::path(temp));
  // The mode is set by fchmod because open's mode is cut by the file-creation mask, and before
  // fsync so that it is flushed with the bytes.
  bool ok = write_all(fd, bytes) && (!mode || ::fchmod(fd, *mode) == 0) && ::fsync(fd) == 0;
  // Taken before close can overwrite errno; it is used only when ok is false.
  Error error{pending.target(), last_error()};
  if (::close(fd) != 0 && ok) {
    ok = false;
    error.code = last_error();
  }
  if (!ok) return std::unexpected(std::move(error));
  return pending;
}

std::expected<std::optional<std::string>, Error> read_private_file(const fs::path& path, std::size_t limit) {
  auto refuse = [&](std::errc code) { return std::unexpected(Error{path, std::make_error_code(code)}); };
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW makes it
  // fail on a link.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(Error{path, last_error()});
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  // The checks look at the open descriptor, not the path, so they hold for the very file that is
  // read even if the name is moved meanwhile.
  if (::fstat(fd, &status) != 0) return std::unexpected(Error{path, last_error()});
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || (status.st_mode & 077) != 0) {
    return refuse(std::errc::permission_denied);
  }
  if (static_cast<std::uintmax_t>(status.st_size) > limit) return refuse(std::errc::file_too_large);
  // One byte past the limit tells a file that grew since the check.
  std::string bytes(limit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t read = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (read < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error{path, last_error()});
    }
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  if (got > limit) return refuse(std::errc::file_too_large);
  bytes.resize(got);
  return std::optional<std::string>(std::move(bytes));
}

std::expected<void, Error> write_private_file(const fs::path& link_or_file, std::string_view bytes) {
  if (auto made = create_private_folders(link_destination(link_or_file).parent_path()); !made) return made;
  auto pending = prepare_file(link_or_file, bytes, 0600);
  if (!pending) return std::unexpected(pending.error());
  return pending->commit();
}

}  // namespace tarn_core::private_file
