/*
 * Installs the browser engine: it fetches a signed manifest, downloads the archive it names,
 * unpacks that beside the other releases and points "current" at the result. install_engine() runs
 * the steps in order and cleans up after each failure. Nothing is unpacked before the manifest's
 * signature and the archive's checksum have been checked, and "current" changes only once the new
 * release folder is complete. Names carry meaning on disk: whatever starts with "release-",
 * unfinished and set-aside folders included, can be swept up later by remove_old_releases(). The
 * stop switch is seen during requests, between archive entries and once more before the release is
 * put in place.
 */
#include "browser/engine_installer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "browser/engine_manifest.hpp"
#include "core/file_text.hpp"
#include "core/json.hpp"
#include "core/last_error.hpp"
#include "core/text_rules.hpp"

namespace tarn::browser {

namespace fs = std::filesystem;
namespace e = engine_error;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
constexpr auto kReportEvery = std::chrono::milliseconds(200);
constexpr std::size_t kFetchedTextLimit = 10 * 1024 * 1024;

// Progress counts have 32 bits. 5 GiB is shown as 4294967295, where a plain cast would wrap round
// to 1 GiB.
std::uint32_t capped(std::uint64_t n) { return static_cast<std::uint32_t>(std::min(n, kMaxCount)); }

std::string text_of(const fs::path& path) { return tarn_core::text::lossy_utf8(path.native()); }

std::unexpected<EngineError> write_failed(const fs::path& path, std::error_code error) {
  return std::unexpected(EngineError{e::WriteFailed{text_of(path), error}});
}

std::unexpected<EngineError> incomplete(std::string detail) {
  return std::unexpected(EngineError{e::IncompleteArchive{std::move(detail)}});
}

std::unexpected<EngineError> unsafe(std::string detail) {
  return std::unexpected(EngineError{e::UnsafeArchive{std::move(detail)}});
}

using tarn_core::last_error;

// For clean-up, where a failure must not replace the error being returned. A path that does not
// exist is fine, and a link is removed without touching its target.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool cancelled(const EngineInstall& install) { return install.stop && install.stop->stopped(); }

/// Why a request failed, and whether it never got a connection at all.
struct FetchFailure {
  std::string detail;
  bool no_connection = false;
};

std::unexpected<FetchFailure> fetch_failed(std::string detail) {
  return std::unexpected(FetchFailure{std::move(detail), false});
}

/// A failed request as the install's error: Cancelled when it was stopped.
std::unexpected<EngineError> request_failed(const EngineInstall& install, const std::string& address,
                                            FetchFailure failure) {
  // A stopped transfer comes back as an ordinary failure, so the switch is asked first; otherwise
  // a cancel would read as a network problem.
  if (cancelled(install)) return std::unexpected(EngineError{e::Cancelled{}});
  return std::unexpected(EngineError{e::Unreachable{address, std::move(failure.detail), failure.no_connection}});
}

/// Receives the body in order with the length the server announced, if any;
/// answering false stops the transfer.
using BodySink = std::function<bool(std::string_view bytes, std::optional<std::uint64_t> announced)>;

/// One GET of `address` within `limits`, redirects followed to http and https,
/// stopped by the install's switch; a status of 400 or above fails too. The
/// failure's text.
std::expected<void, FetchFailure> fetch_body(const EngineInstall& install, const std::string& address,
                                            const HttpLimits& limits, const BodySink& sink) {
  const http::Request request{.url = address,
                              .timeout = limits.deadline,
                              .redirects = 10,
                              .connect_timeout = std::chrono::seconds(20),
                              .slowest = http::SlowLimit{limits.slowest, limits.slow_for},
                              .stop = install.stop};
  std::optional<long> refused;
  std::optional<std::uint64_t> announced;
  // Keeps the announced length for the sink, whose blocks arrive without it, and turns down the
  // answer when the status is 400 or above.
  const auto judge = [&](const http::Head& head) {
    if (head.status >= 400) refused = head.status;
    announced = head.length;
    return !refused;
  };
  const auto got = http::exchange(request, judge, [&](std::string_view bytes) { return sink(bytes, announced); });
  // Comes before `got` is looked at, so that the status is what gets reported.
  if (refused) return fetch_failed(fmt::format("The requested URL returned error: {}", *refused));
  if (got) return {};
  // The first three kinds get a text built from this request's limits. Transport leaves the switch
  // and passes on its own detail, along with whether there was a connection.
  switch (got.error().kind) {
    case http::Failure::Kind::TimedOut:
      return fetch_failed(fmt::format("the answer took longer than {} seconds", limits.deadline.count()));
    case http::Failure::Kind::TooSlow:
      return fetch_failed(fmt::format("the answer came slower than {} bytes a second for {} seconds", limits.slowest,
                                      limits.slow_for.count()));
    case http::Failure::Kind::Ended:
      return fetch_failed("the transfer was stopped");
    case http::Failure::Kind::Transport:
      break;
  }
  return std::unexpected(FetchFailure{got.error().detail, got.error().no_connection});
}

/// The whole body of `address` as UTF-8 text of at most 10 MiB.
std::expected<std::string, FetchFailure> fetch_text(const EngineInstall& install, const std::string& address) {
  std::string body;
  bool too_long = false;
  const BodySink keep = [&](std::string_view bytes, std::optional<std::uint64_t>) {
    // The limit is inclusive: 10485760 bytes are kept, and the block that would go past that is
    // dropped whole.
    if (body.size() + bytes.size() > kFetchedTextLimit) {
      too_long = true;
      return false;
    }
    body.append(bytes);
    return true;
  };
  auto got = fetch_body(install, address, install.limits.manifest, keep);
  // Must come before `got`, since the sink's refusal ends the transfer as a failure too.
  if (too_long) return fetch_failed("the answer is longer than 10 MiB");
  if (!got) return std::unexpected(std::move(got.error()));
  if (tarn_core::text::lossy_utf8(body) != body) return fetch_failed("the answer is not UTF-8 text");
  return body;
}

std::expected<EngineManifest, EngineError> fetch_manifest(const EngineInstall& install) {
  // Read first, so an unusable key fails before any request is made.
  auto key = read_public_key(install.public_key);
  if (!key) return std::unexpected(std::move(key.error()));
  auto manifest_text = fetch_text(install, install.manifest_address);
  if (!manifest_text) return request_failed(install, install.manifest_address, std::move(manifest_text.error()));
  const std::string sig_address = signature_address(install.manifest_address);
  auto signature_text = fetch_text(install, sig_address);
  if (!signature_text) return request_failed(install, sig_address, std::move(signature_text.error()));
  // The signature covers the text exactly as received and is checked before parsing, so the parser
  // sees only signed text.
  if (auto verified = verify_manifest_signature(*key, *manifest_text, *signature_text); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  auto manifest = parse_manifest(*manifest_text);
  if (!manifest) return manifest;
  if (auto checked = check_manifest(*manifest, ENGINE_PROTOCOL); !checked) return std::unexpected(checked.error());
  return manifest;
}

/// Downloads the archive into `part`, hashing it; steps 5 to 11.
std::expected<void, EngineError> download(const EngineInstall& install, const EngineManifest& manifest,
                                          const std::string& address, const fs::path& part,
                                          const EngineProgressFn& report) {
  // "w" empties a leftover file, so a download starts from the first byte each time. "e" keeps
  // child processes from inheriting the open file.
  File file(std::fopen(part.c_str(), "wbe"));
  if (!file) return write_failed(part, last_error());
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  std::uint64_t received = 0;
  std::optional<std::uint32_t> total;
  // Set one interval back, so the first block is reported at once.
  Clock::time_point last_report = Clock::now() - kReportEvery;
  std::optional<EngineError> failure;
  const BodySink keep = [&](std::string_view bytes, std::optional<std::uint64_t> announced) {
    // Fixed at the first block, so the total does not move during the download. An announced
    // length of 0 counts as none and gives way to the manifest's size.
    if (!total) total = capped(announced && *announced != 0 ? *announced : manifest.size);
    // The manifest's size is the most the archive may be: a server that sends
    // more is cut off rather than allowed to fill the disk.
    if (received + bytes.size() > manifest.size) {
      failure = EngineError{e::Unreachable{
          address, fmt::format("the archive is larger than the {} bytes its manifest gives", manifest.size)}};
      return false;
    }
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The sink can only answer false, so the reason is left in `failure` for after the transfer.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
      failure = EngineError{e::WriteFailed{text_of(part), last_error()}};
      return false;
    }
    received += bytes.size();
    if (Clock::now() - last_report >= kReportEvery) {
      report({EnginePhase::Downloading, capped(received), *total});
      last_report = Clock::now();
    }
    return true;
  };
  auto got = fetch_body(install, address, install.limits.archive, keep);
  // The sink's own error wins over the transfer error that its refusal caused.
  if (failure) return std::unexpected(std::move(*failure));
  if (!got) return request_failed(install, address, std::move(got.error()));
  // Bytes may still sit in the stream's buffer, so a full disk can first show up here.
  if (std::fflush(file.get()) != 0) return write_failed(part, last_error());
  const std::uint32_t r = capped(received);
  // The total becomes what really arrived, so progress ends complete even when the announced
  // length was different.
  report({EnginePhase::Downloading, r, r});
  report({EnginePhase::Verifying, r, r});
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  // sodium_bin2hex() writes lower case, so the manifest's digits are lowered before comparing.
  // This also catches an archive that ended early, which the size check lets through.
  if (std::string_view(hex) != tarn_core::text::lower_ascii(manifest.sha256)) {
    return std::unexpected(EngineError{e::ChecksumMismatch{}});
  }
  // release() gives up ownership first, so FileCloser does not close the file a second time.
  // Closing by hand lets a late write error be seen.
  if (std::fclose(file.release()) != 0) return write_failed(part, last_error());
  return {};
}

/// The entry's path inside the staging folder, without "/" or "." parts.
std::expected<fs::path, EngineError> inside_path(const std::string& name) {
  fs::path out;
  std::string_view rest = name;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // Refused wherever it stands, even in "lib/../x", which would not leave the folder.
    if (part == "..") return unsafe(fmt::format("{} points outside the engine folder", name));
    // Parts hold no slash, so appending one cannot replace the path with an absolute one.
    // "/usr//./x" becomes "usr/x", and "./" becomes the empty path.
    if (!part.empty() && part != ".") out /= std::string(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

struct ArchiveReader {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? tarn_core::text::lossy_utf8(text) : std::string("unknown archive error");
}

/// Steps 15 to 17: the gzip tar unpacked into `staging`, refusing links,
/// special files and paths that leave it.
std::expected<void, EngineError> unpack(const EngineInstall& install, const fs::path& part, const fs::path& staging) {
  File file(std::fopen(part.c_str(), "rbe"));
  if (!file) return write_failed(part, last_error());
  // Declared after `file`, so the reader is freed while its stream is still open.
  std::unique_ptr<archive, ArchiveReader> in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_FILE(in.get(), file.get()) != ARCHIVE_OK) return incomplete(archive_text(in.get()));
  std::unique_ptr<archive, ArchiveWriter> out(archive_write_disk_new());
  // Targets are absolute paths inside the staging folder, made from names
  // already cleared of "/", "." and ".."; the writer checks again for links.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  for (;;) {
    // Checked once per entry, so a large file is written to its end before a cancel takes effect.
    if (cancelled(install)) return std::unexpected(EngineError{e::Cancelled{}});
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(in.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    // libarchive's codes fall as they get worse. A plain warning is accepted here and below, and
    // anything lower ends the unpacking.
    if (next < ARCHIVE_WARN) return incomplete(archive_text(in.get()));
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? tarn_core::text::lossy_utf8(raw) : std::string();
    const auto type = archive_entry_filetype(entry);
    // A hard link can carry the type of a regular file, so its link field is tested as well.
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) != nullptr) {
      return unsafe(fmt::format("{} is a link or a special file", name));
    }
    auto relative = inside_path(name);
    if (!relative) return std::unexpected(std::move(relative.error()));
    if (relative->empty()) continue;  // the staging folder itself
    const fs::path target = staging / *relative;
    archive_entry_set_pathname(entry, target.c_str());
    // Nothing in an engine needs setuid, setgid or sticky bits.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return incomplete(archive_text(out.get()));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(in.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read < ARCHIVE_WARN) return incomplete(archive_text(in.get()));
      if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
        return incomplete(archive_text(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return incomplete(archive_text(out.get()));
  }
  // Folder times and permissions are applied on closing, so errors can still appear here.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return incomplete(archive_text(out.get()));
  return {};
}

/// Steps 18 and 19: the host program and a description that matches the manifest.
std::expected<void, EngineError> check_unpacked(const fs::path& staging, const EngineManifest& manifest) {
  const fs::path program = staging / "tarn-browser-host";
  std::error_code ec;
  if (!fs::is_regular_file(program, ec)) return incomplete("there is no tarn-browser-host");
  // The program must be executable whatever mode the archive gave it.
  fs::permissions(program, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return write_failed(program, ec);
  const auto text = tarn_core::read_regular_file(staging / "engine.json");
  if (!text) return incomplete("there is no engine.json");
  auto parsed = tarn_core::json::parse(*text);
  if (!parsed) return incomplete(parsed.error().message);
  const auto* object = parsed->as_object();
  const tarn_core::json::Value* version = object ? object->find("version") : nullptr;
  const tarn_core::json::Value* protocol = object ? object->find("protocol") : nullptr;
  // engine_status() later judges the install by this file, so a mismatch would misreport what is
  // installed. A top-level value that is not an object leaves both pointers null and is refused
  // the same way.
  const bool matches = version && version->as_string() && *version->as_string() == manifest.version && protocol &&
                       protocol->is_integer() && protocol->as_u64() && *protocol->as_u64() == manifest.protocol;
  if (!matches) return incomplete("engine.json does not match the manifest");
  return {};
}

/// A free name beside `release` for a release folder a running host may still use.
fs::path set_aside_name(const fs::path& release) {
  // Gives release-1.0.replaced-1, then -2 and so on. symlink_status() makes a dangling link count
  // as taken, and the "release-" prefix lets a later clean-up find the folder.
  for (int n = 1;; ++n) {
    fs::path candidate = release;
    candidate += fmt::format(".replaced-{}", n);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace

std::expected<void, EngineError> install_engine(const EngineInstall& install, const EngineProgressFn& on_progress) {
  const EngineProgressFn report = [&](const EngineProgress& progress) {
    if (on_progress) on_progress(progress);
  };
  const auto host_running = [&] { return install.host_running && install.host_running(); };

  // Comes before any change on disk, so a failed or badly signed manifest leaves the home as it
  // was.
  auto manifest = fetch_manifest(install);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  const EngineStatus status = engine_status(install.home);
  // An older signed manifest offered again must not take a working engine back.
  if (status.state == EngineState::Ready && status.version &&
      compare_versions(manifest->version, *status.version) < 0) {
    // `force` does not lift this: with 2.0 installed and ready, an offer of 1.9 is refused. An
    // outdated engine, or one without a version, is not held to it.
    return std::unexpected(EngineError{e::ManifestUnusable{
        fmt::format("it offers version {}, older than the installed {}", manifest->version, *status.version)}});
  }
  // `force` is for installing the same version again. A ready engine that gives no version does
  // not match and is installed anew.
  if (!install.force && status.state == EngineState::Ready && status.version == manifest->version) {
    report({EnginePhase::Done, 0, 0});
    return {};
  }

  const fs::path engine = engine_dir(install.home);
  const fs::path downloads = engine / "downloads";
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) return write_failed(downloads, ec);
  auto address = archive_url(*manifest, install.manifest_address);
  if (!address) return std::unexpected(std::move(address.error()));

  // The name is the same for every version, so two installs in one home must not run at the same
  // time.
  const fs::path part = downloads / "engine.tar.gz.part";
  if (auto fetched = download(install, *manifest, *address, part, report); !fetched) {
    remove_quietly(part);
    return fetched;
  }
  report({EnginePhase::Unpacking, 0, 0});

  const fs::path release = engine / ("release-" + manifest->version);
  // Staging sits beside its final place, so putting it there is a rename within one folder rather
  // than a copy.
  fs::path staging = release;
  staging += ".partial";
  // Files left by an interrupted install would otherwise mix with the new ones.
  remove_quietly(staging);
  fs::create_directories(staging, ec);
  if (ec) {
    remove_quietly(part);
    return write_failed(staging, ec);
  }
  auto unpacked = unpack(install, part, staging);
  if (unpacked) unpacked = check_unpacked(staging, *manifest);
  // The last moment a cancel can leave the engine as it was.
  if (unpacked && cancelled(install)) unpacked = std::unexpected(EngineError{e::Cancelled{}});
  if (!unpacked) {
    remove_quietly(staging);
    remove_quietly(part);
    return unpacked;
  }

  // Happens when the same version is installed again. The old folder has to give way, because a
  // rename cannot replace a folder that has contents.
  if (fs::exists(fs::symlink_status(release, ec))) {
    if (host_running()) {
      // A running host keeps its files under the new name, where deleting them could break it.
      fs::rename(release, set_aside_name(release), ec);
    } else {
      remove_quietly(release);
    }
  }
  fs::rename(staging, release, ec);
  if (ec) {
    remove_quietly(part);
    return write_failed(release, ec);
  }
  // Until this call, "current" still names the previous release when the version is a new one.
  if (auto switched = switch_current(install.home, release); !switched) {
    remove_quietly(part);
    return switched;
  }
  // Asked again, since a host may have started or ended meanwhile. If one is running, old releases
  // stay until an install finds none.
  if (!host_running()) remove_old_releases(engine, release);
  remove_quietly(part);
  report({EnginePhase::Done, 0, 0});
  return {};
}

std::expected<void, EngineError> switch_current(const fs::path& home, const fs::path& release) {
  const fs::path engine = engine_dir(home);
  const fs::path current = current_dir(home);
  const fs::path next = engine / "current.new";
  std::error_code ec;
  // symlink_status() does not follow links, so this is true only for a real folder, which the
  // rename of a link below could not replace.
  if (fs::is_directory(fs::symlink_status(current, ec))) {
    const fs::path previous = engine / "previous-current";
    remove_quietly(previous);
    fs::rename(current, previous, ec);
    if (ec) return write_failed(current, ec);
  }
  // A link left by an interrupted switch would make creating the new one fail.
  fs::remove(next, ec);
  const fs::path name = release.filename();
  // A path ending in a slash, such as "engine/release-1.0/", has an empty file name and would give
  // the link no target.
  if (name.empty()) {
    return std::unexpected(EngineError{e::WriteFailed{text_of(release), std::make_error_code(std::errc::invalid_argument)}});
  }
  // Only the folder's name is stored, so the link still works after the home is moved.
  fs::create_directory_symlink(name, next, ec);
  if (ec) return write_failed(next, ec);
  // Renaming over the old link replaces it in one step, so there is no moment without a "current".
  fs::rename(next, current, ec);
  if (ec) return write_failed(current, ec);
  return {};
}

void remove_old_releases(const fs::path& engine_folder, const fs::path& keep) {
  std::error_code ec;
  fs::directory_iterator entries(engine_folder, ec);
  if (ec) return;
  // Paths are gathered first and deleted afterwards, because changing a folder while iterating
  // over it gives unspecified results.
  std::vector<fs::path> old;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    const std::string name = tarn_core::text::lossy_utf8(entries->path().filename().native());
    // `keep` is compared as written, so it must be built from the same `engine_folder` path. The
    // prefix also matches names like release-1.0.partial and release-1.0.replaced-1, but not
    // "current" or "downloads".
    if (name.starts_with("release-") && entries->path() != keep) old.push_back(entries->path());
  }
  for (const fs::path& path : old) remove_quietly(path);
}

}  // namespace tarn::browser
