/*
 * Keeps one key per bot folder in a marker file. Reading separates three outcomes: a key, no
 * marker yet, and an error when the folder or marker fails a check. Ensuring reads first, writes a
 * fresh id if there is no marker, and on losing a race rereads the winner's file, so concurrent
 * callers end with the same key.
 */
#include "bots/accounts/owner_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "bots/accounts/catalog_state.hpp"
#include "core/private_file.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::bot_catalog {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeyLength = 32;

std::unexpected<std::string> owner_error() { return std::unexpected(std::string(kOwnerKeyError)); }

}  // namespace

std::expected<std::optional<std::string>, std::string> read_owner_key(const fs::path& bot_dir) {
  struct stat folder {};
  // A bot folder that is a link is refused like a marker that is one.
  if (::lstat(bot_dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return owner_error();
  const fs::path marker = bot_dir / kOwnerMarker;
  // O_NOFOLLOW makes a linked marker fail to open, and O_NONBLOCK keeps a FIFO in its place from
  // blocking here before the type check below refuses it.
  tarn_core::UniqueFd fd(::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing marker is the one failure that means no key yet; a link or denied access is an
    // error.
    if (errno == ENOENT) return std::optional<std::string>();
    return owner_error();
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != kKeyLength) {
    return owner_error();
  }
  // The extra byte reveals a file that grew after the size check: 33 bytes read are refused below,
  // where a 32-byte buffer would have cut the content silently.
  std::string key(kKeyLength + 1, '\0');
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t read = ::read(fd.get(), key.data() + got, key.size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return owner_error();
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  key.resize(got);
  if (key.size() != kKeyLength ||
      !std::ranges::all_of(key, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
    return owner_error();
  }
  return std::optional<std::string>(std::move(key));
}

std::expected<std::string, std::string> ensure_owner_key(const fs::path& bot_dir) {
  auto known = read_owner_key(bot_dir);
  if (!known) return std::unexpected(known.error());
  if (*known) return std::move(**known);
  const std::string key = new_catalog_id();
  auto pending = tarn_core::private_file::prepare_file(bot_dir / kOwnerMarker, key, 0600,
                                                       tarn_core::private_file::Links::Replace);
  if (!pending) return owner_error();
  // Placing the file only while the name is free keeps a key that another caller already holds
  // from being replaced.
  if (auto placed = pending->commit(/*only_if_absent=*/true); !placed) {
    if (placed.error().code != std::errc::file_exists) return owner_error();
    // Another writer placed its key first; that one holds.
    auto theirs = read_owner_key(bot_dir);
    if (!theirs || !*theirs) return owner_error();
    return std::move(**theirs);
  }
  return key;
}

}  // namespace tarn::bots::bot_catalog
