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

#include <fmt/format.h>

#include "core/process.hpp"

namespace tarn_core::agents {

std::string HookInstallError::message() const {
  switch (kind) {
    case Kind::NoExecutable:
      return "could not find the Tarn executable to write the hook command";
    case Kind::NotConfig:
      return fmt::format("{} is not a config file Tarn can read, so it was left unchanged", path.string());
    case Kind::Io:
      return fmt::format("could not update {}: {}", path.string(), code.message());
  }
  return {};
}

namespace hook_files {

std::expected<std::optional<std::string>, std::error_code> read_optional_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code code(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(code);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

std::expected<void, std::error_code> write_settings_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code code;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), code);
    if (code) return std::unexpected(code);
  }
  // Agents' own settings keep the mode the user gave them; a new file takes
  // the default mode under the user's file-creation mask.
  std::optional<mode_t> kept;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) kept = st.st_mode & 07777;
  std::filesystem::path temp = path;
  temp += ".tmp";
  ::unlink(temp.c_str());  // a stale one would keep its own mode
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kept ? 0600 : 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::error_code(err, std::generic_category()));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if ((kept && ::fchmod(fd, *kept) != 0) || ::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  return {};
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
  return ProgramFile{found->string(), info.st_dev, info.st_ino, info.st_size,
                     std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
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
