/*
 * Decides whether the paths and the checkout record of a request may be used. check_relative_path
 * judges the text alone, resolve_worktree_path adds a look at the disk, and verify_checkout
 * compares the record with what the host and git say now.
 */
#include "server/dispatch_checks.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "server/checkout_git.hpp"
#include "server/checkout_inspect.hpp"
#include "server/state_folder.hpp"

namespace tarn_server::dispatch {
namespace fs = std::filesystem;
using checkout::CheckoutError;
using tarn_core::files::FileError;

namespace {

constexpr const char* kNotRegistered = "This worktree no longer belongs to the registered remote checkout.";

FileError invalid(std::string_view path) { return FileError::of(FileError::Kind::InvalidPath, std::string(path)); }

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  // `<=` lets a trailing slash yield a last empty part: "a//b/" gives "a", "", "b", "". Callers
  // skip the empty ones. The views point into `path`, which must outlive them.
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Folds A to Z alone, whatever the locale, so ".GIT" counts as ".git", which is the same folder
// where names ignore case.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<void, FileError> check_relative_path(std::string_view path) {
  if (path.size() > 4096) return std::unexpected(invalid(path));
  // A NUL would end the path early in a system call that takes a C string.
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return std::unexpected(invalid(path));
  }
  // Empty stands for the worktree folder itself.
  if (path.empty()) return {};
  if (path.front() == '/') return std::unexpected(invalid(path));
  bool first = true;
  for (std::string_view part : components(path)) {
    // Remembered before the flag is cleared: "./a" is refused, "a/./b" is accepted.
    const bool leading = first;
    first = false;
    if (part.empty()) continue;
    if (part == ".") {
      if (leading) return std::unexpected(invalid(path));
      continue;
    }
    // ".." is refused even where it would stay inside, as in "a/../b".
    if (part == ".." || equal_ascii_nocase(part, ".git")) return std::unexpected(invalid(path));
  }
  return {};
}

std::expected<void, FileError> resolve_worktree_path(const fs::path& worktree, std::string_view relative) {
  if (auto checked = check_relative_path(relative); !checked) return checked;
  fs::path partial = worktree;
  for (std::string_view part : components(relative)) {
    if (part.empty() || part == ".") continue;
    partial /= std::string(part);
    struct stat info {};
    // A missing part is no refusal, as the path may name a file still to be created.
    if (::lstat(partial.c_str(), &info) != 0) continue;
    // A link may lead out of the worktree, and a file with a second hard link shares its content
    // with another name. Directories normally have several links, hence the test for regular
    // files.
    if (S_ISLNK(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink > 1)) return std::unexpected(invalid(relative));
  }
  return {};
}

std::expected<fs::path, CheckoutError> verify_checkout(const remote_wire::RemoteCheckout& record) {
  if (!checkout::is_absolute_host_path(record.path)) return std::unexpected(CheckoutError::refusal(checkout::kAbsolutePath));
  char* resolved = ::realpath(record.path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(CheckoutError::io(os_error_text(errno)));
  const fs::path canonical(resolved);
  std::free(resolved);
  // A recorded path that runs through a link is refused; a trailing slash makes no difference.
  if (!checkout::same_components(canonical, record.path)) return std::unexpected(CheckoutError::refusal(kNotRegistered));
  auto root = checkout::checkout_root(canonical);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!checkout::is_absolute_host_path(record.git_common_dir)) {
    return std::unexpected(CheckoutError::refusal(checkout::kAbsolutePath));
  }
  // The path alone is not enough: another repository put in the same place has a different common
  // folder identity.
  if (!checkout::same_components(root->git_common_dir, record.git_common_dir) ||
      root->git_identity != record.git_identity) {
    return std::unexpected(CheckoutError::refusal(kNotRegistered));
  }
  return fs::path(record.path);
}

bool is_full_commit_hash(std::string_view text) {
  // The hex lengths of SHA-1 and SHA-256; abbreviated hashes and capital letters are refused.
  if (text.size() != 40 && text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace tarn_server::dispatch
