/*
 * Builds git commands with fixed settings and time limits, runs them, and checks names, folders
 * and paths for the rest of the checkout code. A builder returns a command that has not run; the
 * caller adds arguments and hands it to git_output, while optional_git_value does both steps
 * itself. filter_safe_git has to read the filter settings first, so it can fail before there is a
 * command.
 */
#include "server/checkout_git.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/text_rules.hpp"
#include "server/state_folder.hpp"

namespace tarn_server::checkout {

using tarn_core::git::GitCommand;
using namespace std::chrono_literals;

namespace {

// One single -c value. BatchMode makes ssh fail instead of waiting for an answer to a prompt, and
// ControlPath=none keeps it from joining a shared connection that was opened with other options.
constexpr std::string_view kSshCommand =
    "core.sshCommand=ssh -oBatchMode=yes -oStrictHostKeyChecking=yes -oClearAllForwardings=yes -oForwardAgent=no "
    "-oForwardX11=no -oGSSAPIDelegateCredentials=no -oPermitLocalCommand=no -oControlMaster=no -oControlPath=none";

// With a quiet flag git reports a missing value by failing with nothing on stderr; white space
// alone counts as nothing.
bool silent_failure(const tarn_core::git::GitError& error) {
  return error.kind == tarn_core::git::GitError::Kind::Failed && error.stderr.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Takes off line ends alone, since a space may belong to a path: "/a b \n" becomes "/a b ".
std::string trim_line_ends(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

GitCommand plain_git(const fs::path& folder) {
  GitCommand command(folder);
  command.time_limit(12s);
  return command;
}

GitCommand hardened_git(const fs::path& folder) {
  GitCommand command(folder);
  // protocol.allow covers the protocols without a setting of their own, so https and ssh stay open
  // beside it. Git takes -c before the subcommand, so these go in before the caller's arguments.
  for (std::string_view option : {std::string_view("protocol.allow=never"), std::string_view("protocol.https.allow=always"),
                                  std::string_view("protocol.ssh.allow=always"), std::string_view("http.followRedirects=false"),
                                  std::string_view("http.sslVerify=true"), std::string_view("core.hooksPath=/dev/null"),
                                  kSshCommand}) {
    command.arg("-c").arg(option);
  }
  command.time_limit(65s);
  return command;
}

std::expected<std::vector<std::pair<std::string, std::string>>, CheckoutError> refuse_filter_drivers(
    const fs::path& folder) {
  auto off = tarn_core::git::filters_off(folder);
  if (!off) return std::unexpected(CheckoutError::of(std::move(off.error())));
  // The hooks setting joins the filter settings, so the one loop in filter_safe_git applies both.
  off->insert(off->begin(), {"core.hooksPath", "/dev/null"});
  return std::move(*off);
}

std::expected<GitCommand, CheckoutError> filter_safe_git(const fs::path& folder) {
  auto settings = refuse_filter_drivers(folder);
  if (!settings) return std::unexpected(std::move(settings.error()));
  GitCommand command(folder);
  for (auto& [key, value] : *settings) command.config(std::move(key), std::move(value));
  command.time_limit(35s);
  return command;
}

std::expected<std::string, CheckoutError> git_output(const GitCommand& command) {
  auto out = tarn_core::git::run_command(command);
  if (!out) return std::unexpected(CheckoutError::of(std::move(out.error())));
  return trim_line_ends(tarn_core::git::lossy_utf8(*out));
}

std::expected<std::optional<std::string>, CheckoutError> optional_git_value(
    const fs::path& folder, std::initializer_list<std::string_view> arguments) {
  GitCommand command = plain_git(folder);
  command.args(arguments);
  auto out = tarn_core::git::run_command(command);
  if (!out) {
    // A silent failure means "no such value" and is a success holding none; a failure with a
    // message stays an error.
    if (silent_failure(out.error())) return std::optional<std::string>();
    return std::unexpected(CheckoutError::of(std::move(out.error())));
  }
  return std::optional<std::string>(trim_line_ends(tarn_core::git::lossy_utf8(*out)));
}

std::expected<void, CheckoutError> require_branch_name(const fs::path& folder, std::string_view name) {
  // These need their own test: behind "refs/heads/" git's format check would accept "-x" and
  // "HEAD".
  if (name.empty() || name.size() > 256 || name.front() == '-' || name == "HEAD") {
    return std::unexpected(CheckoutError::refusal(kBadBranch));
  }
  GitCommand check = plain_git(folder);
  check.args({"check-ref-format"}).arg("refs/heads/" + std::string(name));
  if (!tarn_core::git::run_command(check)) return std::unexpected(CheckoutError::refusal(kBadBranch));
  return {};
}

std::expected<fs::path, CheckoutError> private_dir(const fs::path& parent, std::string_view name) {
  fs::path folder = parent / std::string(name);
  // A folder that exists already is no error here; the checks below decide whether it will do.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(CheckoutError::io(os_error_text(errno)));
  struct stat info {};
  // lstat looks at the name itself, so a link to a directory fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(CheckoutError::io(os_error_text(errno)));
  // Managed checkouts are the account's own: nobody else may read them
  // either, so a folder made 0755 earlier is refused as well.
  if (!S_ISDIR(info.st_mode) || (info.st_mode & 077) != 0 || info.st_uid != ::geteuid()) {
    return std::unexpected(CheckoutError::refusal(kNotPrivate));
  }
  return folder;
}

std::expected<std::string, CheckoutError> path_text(const fs::path& path) {
  const std::string& text = path.native();
  // The conversion replaces invalid bytes, so text that comes back unchanged was UTF-8.
  if (tarn_core::text::lossy_utf8(text) != text) return std::unexpected(CheckoutError::refusal(kNotUtf8));
  return text;
}

bool has_git_component(const fs::path& path) {
  for (const fs::path& part : path.relative_path()) {
    if (part == ".git") return true;
  }
  return false;
}

bool is_absolute_host_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // "/" alone passes; "//" and "//a" do not.
  if (path.size() > 1 && (path.size() > 4096 || path.starts_with("//"))) return false;
  return path.find('\0') == std::string_view::npos;
}

bool same_components(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const fs::path& part : p) {
      // A trailing slash yields an empty part. A ".." is kept and compared as it stands.
      if (part.empty() || part == ".") continue;
      out.push_back(part.string());
    }
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace tarn_server::checkout
