/*
 * Works out where the engine's files sit under a home folder, judges from disk whether the
 * installed engine can be used, deletes it, and turns engine errors into sentences for the user.
 * The paths build on one another, from the engine folder to its current link to the host program,
 * so status and removal agree on the places. No lock is taken here; BrowserService keeps an
 * install and a removal apart with its guard.
 */
#include "browser/engine_files.hpp"

#include <fmt/format.h>

#include "base/url.hpp"
#include "core/files/file_error.hpp"

#include "core/file_text.hpp"
#include "core/text_rules.hpp"

namespace tarn::browser {

namespace fs = std::filesystem;

fs::path engine_dir(const fs::path& home) { return home / "engine"; }

fs::path current_dir(const fs::path& home) { return engine_dir(home) / "current"; }

fs::path host_program_path(const fs::path& home) { return current_dir(home) / "tarn-browser-host"; }

// The state is raised one check at a time: no program is Missing, a program alone is Outdated, a
// matching protocol is Ready. The version is set as soon as engine.json parses, so an outdated
// engine can still name its build: version 1.0 with protocol 2, against ENGINE_PROTOCOL 3, gives
// Outdated and 1.0.
EngineStatus engine_status(const fs::path& home) {
  const fs::path program = host_program_path(home);
  EngineStatus status{EngineState::Missing, std::nullopt, tarn_core::text::lossy_utf8(program.native())};
  std::error_code ec;
  // Follows the current link, so a link whose release is gone counts as Missing. The error_code
  // overload keeps a disk error from throwing.
  if (!fs::is_regular_file(program, ec)) return status;
  status.state = EngineState::Outdated;
  const auto text = tarn_core::read_regular_file(current_dir(home) / "engine.json");
  if (!text) return status;
  auto info = tarn_core::json::from_json<Info>(*text);
  if (!info) return status;
  status.version = std::move(info->version);
  // An engine.json without a protocol leaves the optional empty, which never equals the number, so
  // the state stays Outdated.
  if (info->protocol == ENGINE_PROTOCOL) status.state = EngineState::Ready;
  return status;
}

std::expected<void, std::error_code> remove_engine_files(const fs::path& home) {
  std::error_code ec;
  // The link goes before the releases, so a failure further on cannot leave current leading to a
  // half-deleted release.
  const fs::path current = current_dir(home);
  // Finds a dangling link too, which a check that follows links would miss. An absent current is
  // fine; another error ends the removal before anything is deleted.
  const fs::file_status found = fs::symlink_status(current, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec);
  if (!ec && fs::exists(found)) {
    if (fs::is_directory(found)) {
      fs::remove_all(current, ec);
    } else {
      fs::remove(current, ec);  // the link itself, never what it leads to
    }
    if (ec) return std::unexpected(ec);
  }
  fs::directory_iterator entries(engine_dir(home), ec);
  if (ec) return {};
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    const std::string name = tarn_core::text::lossy_utf8(entries->path().filename().native());
    // A leftover staging folder ("release-....partial") goes too.
    if (!name.starts_with("release-") && name != "previous-current") continue;
    // An entry that has vanished since it was listed is no error for remove_all.
    fs::remove_all(entries->path(), ec);
    if (ec) return std::unexpected(ec);
  }
  return {};
}

namespace {

// The server's name (and port) in `address`, or the address when it has none.
std::string host_of(std::string_view address) {
  // The port is kept only when the address has one: host "server" with port 8443 gives
  // "server:8443", without a port just "server".
  const auto url = parse_url(address);
  if (!url || !url->host || url->host->empty()) return std::string(address);
  return url->port ? fmt::format("{}:{}", *url->host, *url->port) : *url->host;
}

}  // namespace

std::string engine_error_message(const EngineError& error) {
  namespace e = engine_error;
  // The last branch has no type test and serves WriteFailed, the one alternative not named before
  // it. A new alternative without path and error members will not compile until it gets its own
  // branch. The cast hands std::visit the variant that EngineError derives from.
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, e::Unreachable>) {
          // Offline, libcurl's "Could not resolve host" reads as a fault of Tarn's.
          if (v.no_connection) {
            return fmt::format("could not connect to {} to download the engine; check that this computer is online, "
                               "then try again",
                               host_of(v.address));
          }
          return fmt::format("could not reach {}: {}", v.address, v.detail);
        } else if constexpr (std::is_same_v<V, e::ManifestUnusable>) {
          return fmt::format("the engine manifest is not usable: {}", v.detail);
        } else if constexpr (std::is_same_v<V, e::NotSigned>) {
          return fmt::format("the engine manifest is not signed by Tarn ({}), so nothing was downloaded", v.detail);
        } else if constexpr (std::is_same_v<V, e::WrongPlatform>) {
          return fmt::format("this engine is built for {}, and this computer is {}", v.published, v.here);
        } else if constexpr (std::is_same_v<V, e::WrongProtocol>) {
          return fmt::format(
              "the published engine speaks protocol {} and this Tarn speaks {}; update Tarn to get an engine it can use",
              v.published, v.spoken);
        } else if constexpr (std::is_same_v<V, e::ChecksumMismatch>) {
          return "the download does not match its published checksum, so it was thrown away";
        } else if constexpr (std::is_same_v<V, e::UnsafeArchive>) {
          return fmt::format("the engine archive holds something unsafe ({}), so nothing was installed", v.detail);
        } else if constexpr (std::is_same_v<V, e::IncompleteArchive>) {
          return fmt::format("the engine archive is not complete: {}", v.detail);
        } else if constexpr (std::is_same_v<V, e::Busy>) {
          return "an engine is being installed already";
        } else if constexpr (std::is_same_v<V, e::Cancelled>) {
          return "the engine install was cancelled";
        } else if constexpr (std::is_same_v<V, e::Unsupported>) {
          return "the browser engine is only available on Linux x64 and Windows x64 for now";
        } else {
          return fmt::format("could not write {}: {}", v.path, tarn_core::files::error_code_text(v.error));
        }
      },
      static_cast<const EngineError::variant&>(error));
}

// The kind is the same for every engine error, so a command's caller can tell failures apart only
// by the sentence.
error::IpcError to_ipc_error(const EngineError& error) {
  return {error::IpcErrorKind::Browser, engine_error_message(error)};
}

}  // namespace tarn::browser
