/*
 * Packs a folder into a gzip-compressed tar through libarchive and describes the finished archive
 * in a JSON manifest. write_release_archive lists and sorts the paths first, then add_entry copies
 * them one by one into a single open writer. manifest_text reads the archive back from disk for
 * its hash and size, so it must run after packing has succeeded. Failures travel up as text in
 * std::expected, and the first one ends the work.
 */
#include "release_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "browser/engine_manifest.hpp"
#include "core/json_record.hpp"

namespace tarn::engine_release {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

namespace {

struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive may have no message for a failure, and building a string from null is undefined,
// hence the fallback text.
std::string archive_failure(archive* out, const std::string& what) {
  const char* text = archive_error_string(out);
  return what + ": " + (text ? text : "unknown error");
}

std::expected<void, std::string> add_entry(archive* out, const fs::path& file, const std::string& name) {
  struct stat info{};
  // lstat does not follow links, so a symbolic link shows up as itself and is refused below.
  if (lstat(file.c_str(), &info) != 0) return std::unexpected("cannot read " + file.string());
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    return std::unexpected(file.string() + " is a link or a special file");
  }
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), S_ISDIR(info.st_mode) ? AE_IFDIR : AE_IFREG);
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits:
  // 0100755 becomes 0755.
  archive_entry_set_perm(entry.get(), info.st_mode & 07777);
  archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, 0);
  // A tar header precedes its data and states the length, so the size has to be set before the
  // header is written.
  if (S_ISREG(info.st_mode)) archive_entry_set_size(entry.get(), info.st_size);
  if (archive_write_header(out, entry.get()) != ARCHIVE_OK) return std::unexpected(archive_failure(out, name));
  if (!S_ISREG(info.st_mode)) return {};
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chunk(1 << 16);
  // The last read usually comes up short and fails the stream, yet gcount still tells how much
  // arrived: 70000 bytes come as 65536 and then 4464. An empty file writes nothing.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0 && archive_write_data(out, chunk.data(), got) != static_cast<la_ssize_t>(got)) {
      return std::unexpected(archive_failure(out, name));
    }
  }
  // Only a stream that reached its end counts as read; a failed open skips the loop and is caught
  // here too.
  if (!in.eof()) return std::unexpected("cannot read " + file.string());
  return {};
}

}  // namespace

// An early return can leave a partial file at archive_path; publish packs to a temporary name and
// removes it on failure.
std::expected<void, std::string> write_release_archive(const fs::path& folder, const fs::path& archive_path) {
  std::error_code error;
  std::vector<fs::path> files;
  // A failing increment sets error and ends the loop, so the check after it covers both opening
  // and walking the folder.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    files.push_back(it->path());
  }
  if (error) return std::unexpected("cannot list " + folder.string() + ": " + error.message());
  // Directory order is unspecified. Sorting makes it repeatable and puts a folder ahead of its
  // contents, since a parent path compares less than its children.
  std::sort(files.begin(), files.end());

  std::unique_ptr<archive, WriterFree> out(archive_write_new());
  if (archive_write_add_filter_gzip(out.get()) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(out.get()) != ARCHIVE_OK ||
      archive_write_open_filename(out.get(), archive_path.c_str()) != ARCHIVE_OK) {
    return std::unexpected(archive_failure(out.get(), archive_path.string()));
  }
  if (auto added = add_entry(out.get(), folder, "./"); !added) return added;
  for (const fs::path& file : files) {
    // For folder "engine", the file "engine/bin/host" becomes "./bin/host" and the folder
    // "engine/bin" becomes "./bin/".
    const std::string name = "./" + file.lexically_relative(folder).string() + (fs::is_directory(file) ? "/" : "");
    if (auto added = add_entry(out.get(), file, name); !added) return added;
  }
  // Closed explicitly because the last buffered data is written here, and the deleter would
  // discard an error.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return std::unexpected(archive_failure(out.get(), archive_path.string()));
  }
  return {};
}

std::expected<std::string, std::string> file_sha256(const fs::path& file) {
  if (sodium_init() < 0) return std::unexpected("libsodium could not start");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + file.string());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> chunk(1 << 16);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The count is what this read delivered, so a short last chunk adds no stale bytes to the
    // hash.
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  if (!in.eof()) return std::unexpected("cannot read " + file.string());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  // Two digits for each of the 32 bytes plus the closing NUL, 65 characters.
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

std::expected<std::string, std::string> manifest_text(const std::string& version, const fs::path& archive) {
  auto sha256 = file_sha256(archive);
  if (!sha256) return std::unexpected(sha256.error());
  std::error_code error;
  const std::uintmax_t size = fs::file_size(archive, error);
  if (error) return std::unexpected("cannot read " + archive.string() + ": " + error.message());
  browser::EngineManifest manifest;
  // The host drives the system's Chromium and carries no browser build of its own.
  manifest.cef = "system";
  // Only the file name is recorded: "out/engine-linux-x64.tar.gz" gives "engine-linux-x64.tar.gz".
  manifest.archive = archive.filename().string();
  manifest.size = size;
  manifest.version = version;
  manifest.platform = std::string(browser::ENGINE_PLATFORM);
  manifest.protocol = browser::ENGINE_PROTOCOL;
  manifest.sha256 = *sha256;
  // The final newline is part of the text that publish signs and writes, so both must use this
  // string unchanged.
  return json::to_json_pretty(manifest) + "\n";
}

}  // namespace tarn::engine_release
