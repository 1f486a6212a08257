#include "core/agents/hook_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <fstream>
#include <optional>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <sodium.h>

#include "core/last_error.hpp"
#include "core/private_file.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"

namespace tarn_core::agents {

std::string HookInstallError::message() const {
  switch (kind) {
    case Kind::NoExecutable:
      return "could not find the Tarn executable to write the hook command";
    case Kind::NotConfig:
      return fmt::format("{} is not a config file Tarn can read, so it was left unchanged", path.string());
    case Kind::Io:
      return fmt::format("could not update {}: {}", path.string(), code.message());
    case Kind::ReadOnly:
      return fmt::format("{} is read-only, so Tarn left it unchanged", path.string());
    case Kind::Changed:
      return fmt::format("{} changed while Tarn was editing it; try again", path.string());
  }
  return {};
}

namespace hook_files {

namespace {

std::int64_t modified_ns(const struct stat& info) {
  return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// The whole file behind `fd`, with what fstat says of it.
std::expected<std::pair<std::string, FileStamp>, std::error_code> read_all(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::pair{std::move(text), FileStamp{info.st_dev, info.st_ino, info.st_size, modified_ns(info)}};
}

// The text and stamp of `path`, none when it does not exist.
std::expected<std::optional<std::pair<std::string, FileStamp>>, std::error_code> read_stamped(
    const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(last_error());
  }
  auto read = read_all(fd.get());
  if (!read) return std::unexpected(read.error());
  return std::optional(std::move(*read));
}

std::mutex g_replace_hook_mutex;
std::function<void(const std::filesystem::path&)> g_replace_hook;

void run_replace_hook(const std::filesystem::path& path) {
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard lock(g_replace_hook_mutex);
    hook = g_replace_hook;
  }
  if (hook) hook(path);
}

// Whether the user may write the file: the owner's write bit for a file of
// one's own (root included, who could write it anyway), else what the system
// grants.
bool user_may_write(const std::filesystem::path& file, const struct stat& info) {
  if (info.st_uid == ::geteuid()) return (info.st_mode & S_IWUSR) != 0;
  return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

// ReadOnly when the file `read` names exists and the user may not write it.
std::expected<void, HookInstallError> check_writable(const SettingsFile& read) {
  struct stat info {};
  if (::stat(read.path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(HookInstallError::io(read.path, last_error()));
  }
  if (!user_may_write(read.path, info)) return std::unexpected(HookInstallError::read_only(read.path));
  return {};
}

// Changed unless the file still is what `read` found.
std::expected<void, HookInstallError> check_unchanged(const SettingsFile& read) {
  auto now = read_stamped(read.path);
  if (!now) return std::unexpected(HookInstallError::io(read.path, now.error()));
  const bool same = !*now ? !read.text
                          : read.text && (*now)->second == read.stamp && (*now)->first == *read.text;
  if (!same) return std::unexpected(HookInstallError::changed(read.path));
  return {};
}

// Which file a name holds now, none when it holds none.
std::optional<std::pair<dev_t, ino_t>> file_at(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

// Whether the file a swap took out, `taken` now holding it, is the one
// `read` found. Another file is told by its number alone; the bytes are read
// only for the same file, which a program may have rewritten in place.
bool is_what_was_read(const std::filesystem::path& taken, const std::optional<std::pair<dev_t, ino_t>>& file,
                      const SettingsFile& read) {
  if (file != std::pair{read.stamp->device, read.stamp->inode}) return false;
  auto now = read_stamped(taken);
  return now && *now && (*now)->second == read.stamp && (*now)->first == *read.text;
}

// Swaps the new content in for the file that was read. A save of another
// program that landed after the last check comes out of the swap instead and
// goes straight back, as does any save that replaced what went back, until
// the file that comes out is ours or one that a later save replaced. So no
// save is lost; the edit answers Changed and is made again on what is there.
std::expected<void, HookInstallError> swap_in(private_file::PendingFile& pending, const SettingsFile& read) {
  auto previous = file_at(pending.temp());
  if (auto swapped = pending.exchange(); !swapped) {
    if (swapped.error().code == std::errc::no_such_file_or_directory)
      return std::unexpected(HookInstallError::changed(read.path));
    if (swapped.error().code != std::errc::invalid_argument)
      return std::unexpected(HookInstallError::io(read.path, swapped.error().code));
    // A file system that cannot swap takes the checked rename.
    if (auto renamed = pending.commit(); !renamed)
      return std::unexpected(HookInstallError::io(read.path, renamed.error().code));
    return {};
  }
  // Flushed once all is in place: until a save that came out is back, its
  // program's readers see the file without it.
  const auto durable = [&] { private_file::sync_folder(pending.target().parent_path()); };
  auto taken = file_at(pending.temp());
  if (is_what_was_read(pending.temp(), taken, read)) {
    durable();
    return {};
  }
  for (int swaps = 0; swaps < 16; ++swaps) {
    if (auto swapped = pending.exchange(); !swapped)
      return std::unexpected(HookInstallError::io(read.path, swapped.error().code));
    auto out = file_at(pending.temp());
    if (out == previous) {
      durable();
      return std::unexpected(HookInstallError::changed(read.path));
    }
    previous = std::exchange(taken, out);
  }
  // Saves that keep coming: the last one taken out is the newest.
  if (auto renamed = pending.commit(); !renamed)
    return std::unexpected(HookInstallError::io(read.path, renamed.error().code));
  return std::unexpected(HookInstallError::changed(read.path));
}

}  // namespace

std::expected<std::optional<std::string>, std::error_code> read_optional_file(const std::filesystem::path& path) {
  auto read = read_stamped(path);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::optional<std::string>{};
  return std::optional<std::string>(std::move((*read)->first));
}

std::expected<SettingsFile, HookInstallError> read_settings_file(const std::filesystem::path& path) {
  auto read = read_stamped(path);
  if (!read) return std::unexpected(HookInstallError::io(path, read.error()));
  SettingsFile file{path, std::nullopt, std::nullopt};
  if (*read) {
    file.text = std::move((*read)->first);
    file.stamp = (*read)->second;
  }
  return file;
}

std::expected<void, HookInstallError> replace_settings_file(const SettingsFile& read, std::string_view bytes) {
  if (auto writable = check_writable(read); !writable) return writable;
  const std::filesystem::path target = private_file::link_destination(read.path);
  std::error_code code;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), code);
    if (code) return std::unexpected(HookInstallError::io(read.path, code));
  }
  // Agents' own settings keep the mode the user gave them; a new file takes
  // the default mode under the user's file-creation mask.
  std::optional<mode_t> kept;
  if (struct stat info {}; ::stat(target.c_str(), &info) == 0) kept = info.st_mode & 07777;
  auto pending = private_file::prepare_file(read.path, bytes, kept);
  if (!pending) return std::unexpected(HookInstallError::io(read.path, pending.error().code));
  // Another program may have saved the file since it was read: renaming over
  // it would lose that program's change. It may save it after this check too,
  // which the swap finds.
  if (auto same = check_unchanged(read); !same) return same;
  run_replace_hook(read.path);
  if (read.text) return swap_in(*pending, read);
  if (auto renamed = pending->commit(true); !renamed) {
    if (renamed.error().code == std::errc::file_exists) return std::unexpected(HookInstallError::changed(read.path));
    return std::unexpected(HookInstallError::io(read.path, renamed.error().code));
  }
  return {};
}

std::expected<void, HookInstallError> remove_settings_file(const SettingsFile& read) {
  if (!read.text) return {};
  if (auto writable = check_writable(read); !writable) return writable;
  run_replace_hook(read.path);
  if (auto same = check_unchanged(read); !same) return same;
  if (::unlink(read.path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(HookInstallError::io(read.path, last_error()));
  return {};
}

void set_replace_hook(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(g_replace_hook_mutex);
  g_replace_hook = std::move(hook);
}

namespace {

std::string hex_of(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex_of(digest);
}

std::expected<std::string, std::string> sha256_hex_of_file(const std::filesystem::path& file) {
  tarn_core::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(tarn_core::last_error().message());
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  std::vector<unsigned char> piece(1u << 16);
  for (;;) {
    const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(tarn_core::last_error().message());
    if (n == 0) break;
    crypto_hash_sha256_update(&hash, piece.data(), static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, digest);
  return hex_of(digest);
}

std::optional<AgentVersion> parse_version(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
    std::string_view run = text.substr(i, end - i);
    unsigned parts[3];
    std::size_t count = 0, pos = 0;
    bool ok = true;
    while (ok) {
      std::size_t dot = run.find('.', pos);
      std::string_view piece = run.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
      unsigned value = 0;
      auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (piece.empty() || ec != std::errc{} || ptr != piece.data() + piece.size() || count == 3) {
        ok = false;
        break;
      }
      parts[count++] = value;
      if (dot == std::string_view::npos) break;
      pos = dot + 1;
    }
    if (ok && count == 3) return AgentVersion{parts[0], parts[1], parts[2]};
    i = end;
  }
  return std::nullopt;
}

namespace {

// The probed file as it is now: an update replaces it, so a new release reads again.
struct ProgramFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const ProgramFile&) const = default;
};

std::optional<ProgramFile> program_file(std::string_view program) {
  auto found = process::find_on_path(program);
  struct stat info {};
  if (!found || ::stat(found->c_str(), &info) != 0) return std::nullopt;
  return ProgramFile{found->string(), info.st_dev, info.st_ino, info.st_size, modified_ns(info)};
}

struct Probe {
  ProgramFile file;
  std::optional<AgentVersion> version;
};

std::mutex g_versions_mutex;
std::map<std::string, Probe, std::less<>> g_versions;

}  // namespace

std::optional<AgentVersion> agent_version(std::string_view program) {
  auto file = program_file(program);
  if (!file) return std::nullopt;
  {
    std::lock_guard lock(g_versions_mutex);
    if (auto it = g_versions.find(program); it != g_versions.end() && it->second.file == *file) {
      return it->second.version;
    }
  }
  process::Command command;
  command.program = file->path;
  command.args = {"--version"};
  command.time_limit = std::chrono::seconds(3);
  command.output_cap = 64 * 1024;
  std::optional<AgentVersion> version;
  if (auto out = process::run(command)) version = parse_version(out->stdout_bytes);
  std::lock_guard lock(g_versions_mutex);
  g_versions.insert_or_assign(std::string(program), Probe{std::move(*file), version});
  return version;
}

void forget_agent_versions() {
  std::lock_guard lock(g_versions_mutex);
  g_versions.clear();
}

bool same_json(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type()) return false;
  if (const json::Object* oa = a.as_object()) {
    const json::Object* ob = b.as_object();
    if (oa->size() != ob->size()) return false;
    for (const auto& [key, value] : *oa) {
      const json::Value* other = ob->find(key);
      if (!other || !same_json(value, *other)) return false;
    }
    return true;
  }
  if (const json::Array* xa = a.as_array()) {
    const json::Array* xb = b.as_array();
    if (xa->size() != xb->size()) return false;
    for (std::size_t i = 0; i < xa->size(); ++i)
      if (!same_json((*xa)[i], (*xb)[i])) return false;
    return true;
  }
  return a == b;
}

std::string pretty_document(const json::Value& value) { return json::write_pretty(value) + "\n"; }

}  // namespace hook_files
}  // namespace tarn_core::agents
