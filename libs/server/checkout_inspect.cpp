/*
 * Proves that a folder is the top of a git checkout and gathers what identifies it.
 * absolute_remote_path resolves the links in a path first, gives the canonical result to
 * checkout_root, then reads branch and head, either of which may be missing. The first step that
 * fails ends the chain with its error.
 */
#include "server/checkout_inspect.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "core/json_record.hpp"
#include "server/checkout_git.hpp"
#include "server/state_folder.hpp"

namespace tarn_server::checkout {
namespace fs = std::filesystem;

namespace {

std::expected<fs::path, CheckoutError> resolve_path(const fs::path& path) {
  // Given no buffer, realpath allocates the result with malloc, hence the free below. It fails
  // when a part of the path does not exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(CheckoutError::io(os_error_text(errno)));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

std::expected<CheckoutRoot, CheckoutError> checkout_root(const fs::path& path) {
  auto top = plain_git(path);
  top.args({"rev-parse", "--show-toplevel"});
  auto top_text = git_output(top);
  if (!top_text) return std::unexpected(std::move(top_text.error()));
  auto text = path_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  // An exact text comparison, which is why the path must be canonical. For "/repo/src" git answers
  // "/repo", so the subdirectory is refused.
  if (*text != *top_text) return std::unexpected(CheckoutError::refusal(kNotRoot));
  auto common = plain_git(path);
  common.args({"rev-parse", "--git-common-dir"});
  auto common_text = git_output(common);
  if (!common_text) return std::unexpected(std::move(common_text.error()));
  fs::path common_dir(*common_text);
  // Git may answer relative to the folder it ran in: ".git" for "/repo" becomes "/repo/.git".
  if (common_dir.is_relative()) common_dir = path / common_dir;
  auto resolved = resolve_path(common_dir);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  struct stat info {};
  if (::stat(resolved->c_str(), &info) != 0) return std::unexpected(CheckoutError::io(os_error_text(errno)));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(CheckoutError::refusal(kCommonNotFolder));
  auto common_path = path_text(*resolved);
  if (!common_path) return std::unexpected(std::move(common_path.error()));
  // Device and inode stand for the folder rather than its name: device 2049 and inode 131 give
  // "2049:131".
  return CheckoutRoot{*text, *common_path,
                      fmt::format("{}:{}", static_cast<unsigned long long>(info.st_dev),
                                  static_cast<unsigned long long>(info.st_ino))};
}

std::expected<remote_wire::RemoteCheckout, CheckoutError> absolute_remote_path(std::string_view path) {
  if (!is_absolute_host_path(path)) return std::unexpected(CheckoutError::refusal(kAbsolutePath));
  auto resolved = resolve_path(fs::path(std::string(path)));
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto root = checkout_root(*resolved);
  if (!root) return std::unexpected(std::move(root.error()));
  // On a detached HEAD this fails silently, so the branch is none. Before the first commit the
  // branch is set and the head below is "".
  auto branch = optional_git_value(*resolved, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!branch) return std::unexpected(std::move(branch.error()));
  auto head = optional_git_value(*resolved, {"rev-parse", "--verify", "--quiet", "HEAD"});
  if (!head) return std::unexpected(std::move(head.error()));
  return remote_wire::RemoteCheckout{std::move(root->path), std::move(root->git_common_dir),
                                     std::move(root->git_identity), std::move(*branch), head->value_or("")};
}

tarn_core::json::Value checkout_json(const remote_wire::RemoteCheckout& checkout) {
  return tarn_core::json::to_value(checkout);
}

}  // namespace tarn_server::checkout
