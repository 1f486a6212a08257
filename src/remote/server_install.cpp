/*
 * Puts the server executable on an SSH host and answers its path there. start_remote_server asks
 * host_build for the platform's build, hashes that file, then runs the installer script over ssh
 * for one base folder after another, first as a probe and, if no identical copy is found, as an
 * upload. The script's exit codes steer the loop: they end it, move on to the upload or move on to
 * the next folder. Nothing is kept between calls, so each call starts again with the platform
 * check.
 */
#include "remote/server_install.hpp"

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/agents/hook_files.hpp"
#include "core/release.hpp"
#include "core/text_rules.hpp"
#include "remote/server_connection.hpp"
#include "remote/ssh.hpp"

namespace tarn::remote::server_connection {
namespace {

using namespace std::chrono_literals;
using Kind = ServerInstallOutcome::Kind;

constexpr auto kPlatformLimit = 12s;
// For a probe this bounds the run; for an upload it is the time allowed without progress.
constexpr auto kInstallerLimit = 60s;

// Also used for exit codes the script does not define for that step, such as 255, which ssh
// returns for its own errors.
constexpr std::string_view kDisconnected = "SSH disconnected while preparing Tarn Server.";
constexpr std::string_view kInvalidPath = "Tarn Server returned an invalid path. Check that the SSH login shell is quiet.";

// Positional parameters: 1 kind, 2 build key, 3 digest, 4 configured folder,
// 5 mode, 6 release. The digest is taken from stdin so no file name can bend
// sha256sum's output. Every folder above the install folder must be root's or
// ours and, when others may write in it, sticky: else another user could move
// the install folder away and put a tarn-server of theirs where the desktop
// starts it. A group that may write counts as others unless it is the
// account's own private group (named as the account, its primary group).
constexpr std::string_view kScript = R"SCRIPT(set -eu
umask 077
kind=$1 key=$2 digest=$3 configured=$4 mode=$5 release=$6
case $kind in
  home) case ${HOME-} in /*) base=$HOME/.tarn-server ;; *) exit 20 ;; esac ;;
  runtime) case ${XDG_RUNTIME_DIR-} in /*) base=$XDG_RUNTIME_DIR/tarn-server ;; *) exit 20 ;; esac ;;
  configured) base=$configured ;;
  *) exit 20 ;;
esac
dir=$base/$key
case $dir in /*) ;; *) exit 20 ;; esac
mkdir -p -- "$dir" 2>/dev/null || exit 20
dir=$(cd -P -- "$dir" 2>/dev/null && pwd -P) || exit 20
me=$(id -u)
owner=$(stat -c %u:%a -- "$dir" 2>/dev/null) || exit 20
[ "$owner" = "$me:700" ] || exit 20
own_group=-
[ "$(id -gn)" = "$(id -un)" ] && own_group=$(id -g)
up=$dir
while [ "$up" != / ]; do
  up=${up%/*}
  [ -n "$up" ] || up=/
  info=$(stat -c '%u %g %a' -- "$up" 2>/dev/null) || exit 20
  uid=${info%% *} bits=0${info##* } gid=${info#* }
  gid=${gid%% *}
  case $uid in 0|"$me") ;; *) exit 20 ;; esac
  if [ $((bits & 01000)) -eq 0 ]; then
    [ $((bits & 002)) -eq 0 ] || exit 20
    [ $((bits & 020)) -eq 0 ] || [ "$gid" = "$own_group" ] || exit 20
  fi
done
target=$dir/tarn-server
verified() {
  [ ! -L "$1" ] && [ -f "$1" ] || return 1
  sum=$(sha256sum < "$1" 2>/dev/null) || return 1
  [ "${sum%% *}" = "$digest" ]
}
if [ "$mode" = probe ]; then
  verified "$target" || exit 21
else
  tmp=$(mktemp "$dir/.upload.XXXXXXXX" 2>/dev/null) || exit 20
  trap 'rm -f -- "$tmp"' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  cat > "$tmp" || exit 20
  verified "$tmp" || exit 22
  chmod 700 -- "$tmp" || exit 20
  mv -fT -- "$tmp" "$target" || exit 20
fi
version=$("$target" --version 2>/dev/null) || exit 20
[ "$version" = "tarn-server $release" ] || exit 20
printf '%s\n' "$target"
exit 0
)SCRIPT";

ServerInstallOutcome failure(std::string text) { return {Kind::ServerFailure, std::move(text)}; }

}  // namespace

// The match is exact, so a different case or a banner before the platform gives none. The view
// returned points at string literals and stays valid after the argument is gone.
std::optional<std::string_view> build_for_platform(std::string_view uname_output) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kBuilds = {{
      {"Linux x86_64", "x86_64-unknown-linux-musl"},
      {"Linux aarch64", "aarch64-unknown-linux-musl"},
      {"Linux arm64", "aarch64-unknown-linux-musl"},
  }};
  for (const auto& [platform, build] : kBuilds) {
    if (platform == uname_output) return build;
  }
  return std::nullopt;
}

std::string_view installer_script() { return kScript; }

// The word tarn-install becomes $0, so kind is $1. kind, build_key, digest and mode go in unquoted
// and must hold no spaces or shell characters. The configured folder is quoted even when empty:
// `home k d '' upload 'r'` keeps upload as $5, where a missing word would shift it to $4.
std::string installer_command(std::string_view kind, std::string_view build_key, std::string_view digest,
                              std::string_view configured_directory, std::string_view mode,
                              std::string_view release) {
  return fmt::format("exec sh -c {} tarn-install {} {} {} {} {} {}", ssh::single_quote(kScript), kind, build_key,
                     digest, ssh::single_quote(configured_directory), mode, ssh::single_quote(release));
}

// Empty output fails too, since it does not start with a slash.
ServerInstallOutcome read_installed_path(std::string_view output) {
  std::size_t at = 0;
  // This first pass only proves that the bytes are valid UTF-8. The second pass relies on it when
  // it dereferences the decoded code point unchecked; cutting newlines in between cannot split a
  // character.
  while (at < output.size()) {
    if (!tarn_core::text::decode_code_point(output, at)) return failure("Tarn Server returned an invalid path.");
  }
  while (output.ends_with('\n')) output.remove_suffix(1);
  bool clean = output.starts_with('/') && output.ends_with("/tarn-server");
  // Catches what the two ends cannot show: a banner line that itself starts with a slash leaves a
  // newline in the middle, and a newline is a control character.
  for (at = 0; clean && at < output.size();) {
    if (tarn_core::text::is_control(*tarn_core::text::decode_code_point(output, at))) clean = false;
  }
  if (!clean) return failure(std::string(kInvalidPath));
  return {Kind::ServerPath, std::string(output)};
}

std::expected<std::string_view, ServerInstallOutcome> host_build(std::string_view alias) {
  auto platform_command = server_ssh_command(alias, "uname -s -m");
  if (!platform_command) return std::unexpected(failure(platform_command.error()));

  auto platform = ssh::run_workspace_command(std::move(*platform_command), {}, kPlatformLimit);
  if (!platform) return std::unexpected(failure(platform.error()));
  // The status is the raw wait status, 0 only for a normal exit with code 0. Otherwise ssh::probe
  // is asked for a more exact reason, and the general sentence is used only when the probe
  // succeeds.
  if (platform->status != 0) {
    auto probed = ssh::probe(alias);
    if (!probed) return std::unexpected(failure(probed.error()));
    return std::unexpected(failure("Could not identify the SSH host."));
  }
  // Invalid bytes are replaced and not refused here; such output matches no platform and ends as
  // unsupported below.
  const std::string uname = tarn_core::text::lossy_utf8(platform->stdout_bytes);
  const auto build = build_for_platform(tarn_core::text::trim_unicode(uname));
  if (!build) {
    return std::unexpected(ServerInstallOutcome{
        Kind::ServerUnsupported, "Tarn Server requires Linux on x86-64 or ARM64. Check that the SSH login shell is quiet."});
  }
  return *build;
}

ServerInstallOutcome start_remote_server(std::string_view alias, const std::optional<std::string>& server_directory,
                                         const std::optional<std::filesystem::path>& resource_folder) {
  // Comes before the look at the bundle, so a bad alias or an unsupported platform is reported
  // even when there is no resource folder.
  const auto build = host_build(alias);
  if (!build) return build.error();

  std::error_code ec;
  const auto build_file = resource_folder ? *resource_folder / kBuildsFolder / *build : std::filesystem::path();
  // With an error code passed in, a file system error gives false and not an exception, so an
  // unreadable folder is reported as a missing build.
  if (!resource_folder || !std::filesystem::is_regular_file(build_file, ec)) {
    return failure(fmt::format("Tarn Server for {} is missing from this build.", *build));
  }
  // Read in pieces, here and for the upload: a build may be far larger than
  // what the desktop should hold.
  const auto digest_read = tarn_core::agents::hook_files::sha256_hex_of_file(build_file);
  if (!digest_read) return failure(fmt::format("Could not read the Tarn Server bundle: {}", digest_read.error()));

  const std::string& digest = *digest_read;
  const std::string release(tarn_core::release::kServerVersion);
  // Any change of release or of a single byte in the build gives another folder, so a new build
  // never overwrites the copy of another.
  const std::string build_key = release + "-" + digest;
  const std::string configured = server_directory.value_or("");

  std::vector<std::string_view> kinds = {"home", "runtime"};
  // Left out when empty, because the script would then build its folder as "/" plus the build key,
  // directly under the root.
  if (!configured.empty()) kinds.push_back("configured");
  for (auto kind : kinds) {
    for (std::string_view mode : {"probe", "upload"}) {
      const bool upload = mode == "upload";
      // The dereference relies on host_build having already made a command for the same alias.
      auto command = *server_ssh_command(alias, installer_command(kind, build_key, digest, configured, mode, release));
      // An upload over a slow link may take long; it ends only once it stops moving.
      auto ran = upload ? ssh::run_workspace_upload(std::move(command), build_file, kInstallerLimit)
                        : ssh::run_workspace_command(std::move(command), {}, kInstallerLimit);
      // A run that could not be carried out ends the whole installation; only exit code 20 leads
      // on to another folder.
      if (!ran) return failure(ran.error());
      // Has to come before WEXITSTATUS, which has a meaning only for a process that exited
      // normally.
      if (WIFSIGNALED(ran->status)) return failure(std::string(kDisconnected));
      const int code = WEXITSTATUS(ran->status);
      if (code == 0) return read_installed_path(ran->stdout_bytes);
      // Leaves the inner loop, so after a failed probe the upload to the same folder is skipped. A
      // copy with the right digest that does not run or reports another version also ends here.
      if (code == 20) break;
      // 21 means something only for a probe: the next round of the inner loop is the upload into
      // the same folder.
      if (code == 21 && !upload) continue;
      if (code == 22) return failure("The uploaded Tarn Server did not match its SHA-256.");
      return failure(std::string(kDisconnected));
    }
  }
  // Reached only when each folder tried has answered 20, since the other codes return or lead to
  // the upload, which itself returns or breaks.
  return {Kind::ServerUnsupported,
          "Tarn Server could not run from the home directory, runtime directory or configured directory. Set Server "
          "directory to an absolute path where your SSH account can write and execute files."};
}

}  // namespace tarn::remote::server_connection
