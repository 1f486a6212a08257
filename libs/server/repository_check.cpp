/*
 * Decides whether a bare repository on the host still has the shape and configuration that belong
 * to one given origin, without changing anything. The steps go from file types on disk, through
 * the absence of alternates and the origin URL as git reads it, to each entry of the config file
 * held against an allow list. A mismatch ends the check with a refusal, while a failing lstat or
 * git call comes back as its own error. Keys and values are judged together, so an unknown key is
 * refused just as a known key with another value is.
 */
#include <sys/stat.h>

#include <cerrno>
#include <map>

#include "core/git.hpp"
#include "server/checkout_git.hpp"
#include "server/managed_checkout.hpp"
#include "server/state_folder.hpp"

namespace tarn_server::checkout {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMetadataChanged = "The managed Git repository metadata changed.";
constexpr const char* kOtherOrigin = "The managed repository no longer belongs to the configured Git origin.";
constexpr const char* kConfigChanged = "The managed Git configuration changed.";

// Plain comparisons are enough because git lists section and variable names in lower case; only a
// subsection, such as a branch name, keeps its own spelling.
bool allowed(std::string_view key, std::string_view value, std::string_view origin) {
  if (key == "core.bare") return value == "true";
  if (key == "core.filemode" || key == "core.logallrefupdates") return value == "true" || value == "false";
  if (key == "core.repositoryformatversion") return value == "0" || value == "1";
  if (key == "extensions.objectformat") return value == "sha256";
  if (key == "remote.origin.url") return value == origin;
  if (key == "remote.origin.fetch") return value == "+refs/heads/*:refs/remotes/origin/*";
  if (key.starts_with("branch.")) {
    // A branch name may hold dots itself, so the variable is what follows the last one:
    // branch.v1.2.merge gives the name v1.2 and the variable merge, whose value must then be
    // refs/heads/v1.2.
    const std::size_t last = key.rfind('.');
    // The prefix takes 7 characters, so a last dot at index 6 means a key without a branch name
    // (branch.autosetuprebase), and one at 7 an empty name. Going on with 6 would also wrap the
    // length last - 7 around.
    if (last <= 7) return false;
    const std::string_view name = key.substr(7, last - 7);
    const std::string_view what = key.substr(last + 1);
    if (what == "remote") return value == "origin";
    if (what == "merge") return value == "refs/heads/" + std::string(name);
  }
  return false;
}

}  // namespace

std::expected<void, CheckoutError> check_repository_config(const fs::path& repo, std::string_view origin) {
  const std::pair<fs::path, bool> shapes[] = {{repo, true},
                                              {repo / "config", false},
                                              {repo / "HEAD", false},
                                              {repo / "objects", true},
                                              {repo / "objects" / "info", true}};
  for (const auto& [path, folder] : shapes) {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link fails the type test below even when it
    // leads to a folder or file of the right kind.
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(CheckoutError::io(os_error_text(errno)));
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
      return std::unexpected(CheckoutError::refusal(kMetadataChanged));
    }
  }
  // Either file would let git take objects from a store elsewhere. With lstat, a link that points
  // nowhere counts as present too.
  for (const char* name : {"alternates", "http-alternates"}) {
    struct stat info {};
    if (::lstat((repo / "objects" / "info" / name).c_str(), &info) == 0) {
      return std::unexpected(CheckoutError::refusal(kMetadataChanged));
    }
  }
  auto url = plain_git(repo);
  // --get gives one value even when the key is repeated; the duplicate test on the full list below
  // catches that case.
  url.args({"config", "--no-includes", "--local", "--get", "remote.origin.url"});
  auto url_text = git_output(url);
  if (!url_text) return std::unexpected(std::move(url_text.error()));
  if (*url_text != origin) return std::unexpected(CheckoutError::refusal(kOtherOrigin));
  auto list = plain_git(repo);
  // With --null each entry ends in a zero byte and a newline parts key from value, so a value that
  // holds newlines cannot pass for a further entry.
  list.args({"config", "--no-includes", "--null", "--file"}).arg((repo / "config").native()).arg("--list");
  auto entries = tarn_core::git::run_command(list);
  if (!entries) return std::unexpected(CheckoutError::of(std::move(entries.error())));
  std::map<std::string, std::string, std::less<>> seen;
  std::string_view rest = *entries;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) return std::unexpected(CheckoutError::refusal(kConfigChanged));
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // A key written without an equals sign is listed without the newline, and is refused here
    // instead of being read as true.
    const std::size_t line = entry.find('\n');
    if (line == std::string_view::npos) return std::unexpected(CheckoutError::refusal(kConfigChanged));
    const std::string_view key = entry.substr(0, line);
    const std::string_view value = entry.substr(line + 1);
    // emplace reports false for a key that is already in the map, so a repeated key is refused
    // even when both of its values are allowed.
    if (!allowed(key, value, origin) || !seen.emplace(std::string(key), std::string(value)).second) {
      return std::unexpected(CheckoutError::refusal(kConfigChanged));
    }
  }
  // The loop above only judges the keys that are there; these three must also be present, while
  // the other allowed ones may be missing.
  for (const char* key : {"core.bare", "remote.origin.url", "remote.origin.fetch"}) {
    if (!seen.contains(key)) return std::unexpected(CheckoutError::refusal(kOtherOrigin));
  }
  return {};
}

}  // namespace tarn_server::checkout
