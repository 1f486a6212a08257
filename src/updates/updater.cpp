/*
 * Finds a newer release and puts it in place of the AppImage on disk. check_for_release fills in
 * each endpoint address, fetches a JSON manifest, compares versions and picks the download for
 * this platform. The FoundRelease it returns carries the address and signature that
 * download_and_install needs. That second step streams the file into a temporary one beside the
 * target, hashes it from disk, verifies the signature and only then renames it over the target.
 * Both return errors as text and keep no state between calls.
 */
#include "updates/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "base/http_exchange.hpp"
#include "browser/engine_manifest.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/release.hpp"
#include "core/unix_secs.hpp"
#include "core/write_all.hpp"
#include "updates/release_version.hpp"

namespace tarn::updates {

namespace json = tarn_core::json;

namespace {

using tarn_core::write_all;

constexpr std::string_view kLog = "tarn_ide_lib::updates::updater";
// The system and architecture words go into both the endpoint addresses and the platform keys, so
// they have to match the spelling used in the manifests.
constexpr std::string_view kOs = "linux";
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif
// An update answer is a small JSON document; anything far larger is not one.
constexpr std::size_t kManifestLimit = 4 * 1024 * 1024;

std::string user_agent() { return fmt::format("tarn-updater/{}", tarn_core::release::kDesktopVersion); }

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: an empty one matches at every position and the loop
// would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Escapes control bytes, DEL, bytes outside ASCII and the plus sign, which many servers read as a
// space in a query. "1.2.0+5" becomes "1.2.0%2B5".
std::string encode_version(std::string_view version) {
  std::string out;
  for (const char c : version) {
    // char may be signed, and then a byte such as 0xC3 would be negative and pass the range test
    // below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x1F || byte >= 0x7F || c == '+') {
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// Returns the problem as text, or none when the address parses.
std::optional<std::string> url_problem(const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return "out of memory";
  // With no flags set, curl neither guesses a missing scheme nor accepts one it does not support,
  // so "host/path" is refused here before any request is made.
  if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0); code != CURLUE_OK) {
    return fmt::format("the update address {} is not a URL: {}", address, curl_url_strerror(code));
  }
  return std::nullopt;
}

// Both members are optional so that one incomplete entry does not spoil the manifest.
// check_for_release passes over an entry that lacks either.
struct PlatformEntry {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Comes in two shapes: either `platforms` is set, or `url` and `signature` both are. read_manifest
// guarantees this, and check_for_release relies on it when it dereferences them.
struct Manifest {
  ReleaseVersion version;
  std::optional<std::string> notes;
  std::optional<std::int64_t> pub_date;
  std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Has three outcomes: an error when the value is not a string, none when the key is absent or
// null, and otherwise the text.
std::expected<std::optional<std::string>, std::string> optional_text(const json::Object& object,
                                                                     std::string_view key) {
  const json::Value* value = object.find(key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
  return *value->as_string();
}

// Stops at the first problem and returns it as text. Only `version` is required in both shapes;
// keys that are not looked up are ignored.
std::expected<Manifest, std::string> read_manifest(const json::Value& value) {
  const json::Object* object = value.as_object();
  if (!object) return std::unexpected("invalid type: expected an object");
  Manifest m;
  auto version = optional_text(*object, "version");
  if (!version) return std::unexpected(version.error());
  if (!*version) return std::unexpected("missing field `version`");
  auto parsed = parse_release_version(**version);
  if (!parsed) return std::unexpected(fmt::format("invalid value for `version`: {} is not a semantic version", **version));
  m.version = std::move(*parsed);
  auto notes = optional_text(*object, "notes");
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);
  auto date = optional_text(*object, "pub_date");
  if (!date) return std::unexpected(date.error());
  if (*date) {
    m.pub_date = tarn_core::unix_secs::rfc3339_seconds(**date);
    // A date may be missing, but one that is present and unreadable rejects the whole manifest.
    if (!m.pub_date) {
      return std::unexpected(fmt::format("invalid value for `pub_date`: {} is not an RFC 3339 date-time", **date));
    }
  }
  // A null `platforms` counts as absent and leads on to the top-level `url` and `signature`.
  if (const json::Value* platforms = object->find("platforms"); platforms && !platforms->is_null()) {
    const json::Object* entries = platforms->as_object();
    if (!entries) return std::unexpected("invalid type for `platforms`: expected an object");
    // Set even when the object turns out empty, so that "platforms":{} still counts as the
    // platform shape and does not fall back to the top-level address.
    m.platforms.emplace();
    for (const auto& [key, entry] : *entries) {
      const json::Object* fields = entry.as_object();
      if (!fields) return std::unexpected(fmt::format("invalid type for `platforms.{}`: expected an object", key));
      auto url = optional_text(*fields, "url");
      if (!url) return std::unexpected(url.error());
      auto signature = optional_text(*fields, "signature");
      if (!signature) return std::unexpected(signature.error());
      m.platforms->emplace_back(key, PlatformEntry{std::move(*url), std::move(*signature)});
    }
    // Returns before the top-level fields are read, so they are neither required nor checked in
    // this shape.
    return m;
  }
  auto url = optional_text(*object, "url");
  if (!url) return std::unexpected(url.error());
  if (!*url) return std::unexpected("the `url` field was not set on the updater response");
  auto signature = optional_text(*object, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) return std::unexpected("the `signature` field was not set on the updater response");
  m.url = std::move(*url);
  m.signature = std::move(*signature);
  return m;
}

std::string failure_text(const http::Failure& failure) {
  if (!failure.detail.empty()) return failure.detail;
  return "the exchange ended early";
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
  }
}

// Reads errno, so it has to be called straight after the failing call, before anything else can
// overwrite it.
std::string errno_text(std::string_view what) {
  return fmt::format("{}: {}", what, std::generic_category().message(errno));
}

/// Removes the temporary file unless it was put in place.
class TempFile {
 public:
  // The file is made in the target's own directory because rename cannot cross file systems. For a
  // target named tarn.AppImage the name starts with ".tarn.AppImage.update-", and mkostemp writes
  // the six final characters into `name` itself. O_CLOEXEC keeps the descriptor out of programs
  // started meanwhile.
  explicit TempFile(const std::filesystem::path& target) {
    std::string name = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    // After a failure path_ stays empty, so the destructor has nothing to close or delete.
    if (fd_ >= 0) path_ = name;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool close() {
    // The descriptor is given up before closing, so the destructor does not close it again even if
    // this close fails. By then the number could belong to another file.
    const int fd = std::exchange(fd_, -1);
    // The result counts: some file systems report a failed write only on close.
    return ::close(fd) == 0;
  }
  // Forgets the name, so that the destructor deletes nothing.
  void keep() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

/// BLAKE2b-512 of the file's bytes as they lie on disk, read from the start.
std::expected<browser::MinisignDigest, std::string> digest_of(int fd) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return std::unexpected("the signature check could not start");
  // Writing the download left the offset at the end of the file; without the rewind the loop would
  // read nothing and hash an empty input.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(errno_text("could not read the download back"));
  crypto_generichash_state state;
  // No key is passed, which makes this a plain hash, at the longest output of 64 bytes.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data came, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("could not read the download back"));
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
  }
  browser::MinisignDigest digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

// A NotSigned error brings its own explanation; other errors get the general wording.
std::string signature_failure(const browser::EngineError& error) {
  if (const auto* unsigned_ = std::get_if<browser::engine_error::NotSigned>(&error)) return unsigned_->detail;
  return browser::engine_error_message(error);
}

}  // namespace

// Fills in each placeholder in two spellings, since the braces of a template may already be
// percent-encoded. On x86_64 with version 1.2.0, "/{{target}}/{{arch}}/{{current_version}}"
// becomes "/linux/x86_64/1.2.0". Only the version is escaped; the other values go in as they are.
std::string endpoint_address(std::string_view url_template, std::string_view version, std::string_view bundle_type) {
  std::string address(url_template);
  const std::string encoded = encode_version(version);
  replace_all(address, "%7B%7Bcurrent_version%7D%7D", encoded);
  replace_all(address, "%7B%7Btarget%7D%7D", kOs);
  replace_all(address, "%7B%7Barch%7D%7D", kArch);
  replace_all(address, "%7B%7Bbundle_type%7D%7D", bundle_type);
  replace_all(address, "{{current_version}}", encoded);
  replace_all(address, "{{target}}", kOs);
  replace_all(address, "{{arch}}", kArch);
  replace_all(address, "{{bundle_type}}", bundle_type);
  return address;
}

// Ordered from the most specific key to the general one, and check_for_release follows that order.
// On x86_64 the bundle type "appimage" gives "linux-x86_64-appimage", then "linux-x86_64";
// "unknown" gives only the second.
std::vector<std::string> platform_keys(std::string_view bundle_type) {
  std::vector<std::string> keys;
  if (bundle_type != "unknown") keys.push_back(fmt::format("{}-{}-{}", kOs, kArch, bundle_type));
  keys.push_back(fmt::format("{}-{}", kOs, kArch));
  return keys;
}

// Asks the endpoints in order until one gives a usable manifest. The outer result is an error
// text; an inner none means that there is nothing newer to install.
std::expected<std::optional<FoundRelease>, std::string> check_for_release(const UpdaterSettings& settings) {
  // Holds the latest failure that let the loop go on to another endpoint. It is reported only if
  // no later endpoint delivers a manifest.
  std::optional<std::string> remembered;
  std::optional<Manifest> manifest;
  std::string manifest_text;
  for (const auto& url_template : settings.endpoints) {
    const std::string address = endpoint_address(url_template, settings.current_version, settings.bundle_type);
    if (auto problem = url_problem(address)) return std::unexpected(std::move(*problem));
    http::Request request{.url = address,
                          .headers = {{"Accept", "application/json"}, {"User-Agent", user_agent()}},
                          .timeout = settings.limits.request};
    request.connect_timeout = settings.limits.connect;
    request.head_timeout = settings.limits.head;
    request.slowest = http::SlowLimit{1, settings.limits.stall};
    std::string body;
    bool too_large = false;
    // The head callback accepts every status, because 204, the other 2xx codes and the rest are
    // told apart after the exchange.
    auto head = http::exchange(
        request, [](const http::Head&) { return true; },
        [&](std::string_view bytes) {
          // Tested before appending, so the body never grows past the limit, whatever length the
          // server announced.
          if (body.size() + bytes.size() > kManifestLimit) {
            too_large = true;
            return false;
          }
          body.append(bytes);
          return true;
        });
    // Comes before the look at `head`, since stopping the exchange from the callback could
    // otherwise be reported as a plain transfer failure.
    if (too_large) return std::unexpected("the update response is too large to be a release manifest");
    if (!head) {
      const std::string text = failure_text(head.error());
      tarn_core::log::error(kLog, "failed to check for updates: {}", text);
      remembered = text;
      continue;
    }
    // An endpoint answers 204 when it has no update to offer. That settles the check, and later
    // endpoints are not asked.
    if (head->status == 204) return std::nullopt;
    if (head->status >= 200 && head->status <= 299) {
      auto parsed = json::parse(body);
      if (!parsed) return std::unexpected(fmt::format("the update response is not JSON: {}", parsed.error().message));
      auto read = read_manifest(*parsed);
      if (!read) {
        tarn_core::log::error(kLog, "failed to deserialize update response: {}", read.error());
        remembered = read.error();
        continue;
      }
      // Drops the failure of an earlier endpoint, which would otherwise turn this success into an
      // error below the loop.
      remembered.reset();
      manifest = std::move(*read);
      manifest_text = std::move(body);
      break;
    }
    // A refused status is logged but not remembered. If every endpoint answers 500, the general
    // message below is returned; if an earlier one failed to connect, that failure is.
    tarn_core::log::error(kLog, "update endpoint did not respond with a successful status code");
  }
  if (remembered) return std::unexpected(std::move(*remembered));
  if (!manifest) return std::unexpected("Could not fetch a valid release JSON from the remote");

  auto current = parse_release_version(settings.current_version);
  if (!current) return std::unexpected(fmt::format("the program's version {} is not a semantic version",
                                                   settings.current_version));
  // Only a strictly greater version counts, so the same or an older one in the manifest is no
  // update and never leads to a downgrade.
  if (compare_release_versions(manifest->version, *current) != std::strong_ordering::greater) return std::nullopt;

  FoundRelease found{.version = manifest->version.text,
                     .notes = manifest->notes,
                     .pub_date = manifest->pub_date,
                     .manifest = std::move(manifest_text)};
  if (manifest->platforms) {
    const auto keys = platform_keys(settings.bundle_type);
    // The keys form the outer loop, so their order decides and not the order of the manifest. If
    // the entry for "linux-x86_64-appimage" has no signature, the search moves on to
    // "linux-x86_64".
    for (const auto& key : keys) {
      for (const auto& [name, entry] : *manifest->platforms) {
        if (name == key && entry.url && entry.signature) {
          found.url = *entry.url;
          found.signature = *entry.signature;
          found.platform_key = key;
          return found;
        }
      }
    }
    // Names every key that was tried, in the form ["linux-x86_64-appimage", "linux-x86_64"].
    return std::unexpected(fmt::format(
        "None of the fallback platforms `{}` were found in the response `platforms` object",
        fmt::format("[\"{}\"]", fmt::join(keys, "\", \""))));
  }
  // Without `platforms`, read_manifest accepts only a manifest that has both of these.
  found.url = *manifest->url;
  found.signature = *manifest->signature;
  return found;
}

// The target stays untouched until the final rename. Each earlier return leaves the old AppImage
// as it was, and the destructor of `temp` removes the partial download.
std::expected<void, std::string> download_and_install(const UpdaterSettings& settings, const FoundRelease& release,
                                                      const std::filesystem::path& target,
                                                      const DownloadProgress& on_progress) {
  // The key is read before anything is fetched: without one nothing can be verified.
  auto key = browser::read_public_key(settings.pubkey.empty() ? std::nullopt : std::optional(settings.pubkey));
  if (!key) return std::unexpected(signature_failure(key.error()));
  std::error_code error;
  // Resolves symbolic links, so the rename replaces the real file and not a link that points to
  // it.
  const std::filesystem::path file = std::filesystem::canonical(target, error);
  struct stat info {};
  // `info` is used again at the end: mkostemp creates files with mode 0600, so the old mode has to
  // be copied over. An old mode of 0644 becomes 0744 with the owner's execute bit.
  if (error || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(fmt::format("the AppImage {} is not a file that can be replaced", target.string()));
  }
  TempFile temp(file);
  if (temp.fd() < 0) return std::unexpected(errno_text("could not make the download file beside the AppImage"));

  http::Request request{.url = release.url,
                        .headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent()}},
                        .timeout = settings.limits.download,
                        .redirects = 5};
  request.connect_timeout = settings.limits.connect;
  request.head_timeout = settings.limits.head;
  request.slowest = http::SlowLimit{1, settings.limits.stall};
  // The callbacks can only stop the exchange by returning false, so they leave the reason in these
  // variables for the checks that follow it.
  long refused = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  std::optional<std::string> write_failed;
  bool too_large = false;
  const std::uint64_t limit = settings.limits.download_bytes;
  auto head = http::exchange(
      request,
      [&](const http::Head& h) {
        if (h.status < 200 || h.status > 299) {
          refused = h.status;
          return false;
        }
        // An announced length over the limit is refused before any of the body is stored.
        if (h.length && *h.length > limit) {
          too_large = true;
          return false;
        }
        // Stays none when the server names no length; the progress callback then gets a count
        // without a total.
        total = h.length;
        return true;
      },
      [&](std::string_view bytes) {
        // Counts the bytes that really arrive, since the length may be missing or wrong.
        // `received` never exceeds `limit`, so the subtraction cannot wrap, while a sum could.
        // With a limit of 100 and 90 received, a chunk of 10 passes and one of 11 is refused.
        if (bytes.size() > limit - received) {
          too_large = true;
          return false;
        }
        if (!write_all(temp.fd(), bytes)) {
          write_failed = errno_text("could not write the download");
          return false;
        }
        // Raised only after the write succeeded, so progress reports bytes handed to the file.
        received += bytes.size();
        if (on_progress) on_progress(received, total);
        return true;
      });
  // The reasons noted by the callbacks are checked before `head`, whose error would only say that
  // the exchange was cut short.
  if (refused != 0) {
    return std::unexpected(
        fmt::format("`Download request failed with status: {} {}`", refused, reason_phrase(refused)));
  }
  if (write_failed) return std::unexpected(std::move(*write_failed));
  if (too_large) {
    return std::unexpected(fmt::format("the download is larger than {} bytes, more than any release needs", limit));
  }
  if (!head) {
    if (head.error().kind == http::Failure::Kind::TooSlow) {
      return std::unexpected(
          fmt::format("the download stalled: no data came for {} seconds", settings.limits.stall.count()));
    }
    return std::unexpected(fmt::format("the download failed: {}", failure_text(head.error())));
  }
  // Forces the data to disk before the rename, so that a crash soon after cannot leave the
  // AppImage's name on a file with missing contents.
  if (::fsync(temp.fd()) != 0) return std::unexpected(errno_text("could not write the download"));

  // Hashes what the file holds, through the same descriptor that was written, and not the chunks
  // as they came in. A fault in storing them would show up as a failed signature.
  auto digest = digest_of(temp.fd());
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (auto verified = browser::verify_prehashed_signature(*key, *digest, release.signature); !verified) {
    return std::unexpected(fmt::format("the download's signature does not verify: {}",
                                       signature_failure(verified.error())));
  }
  // The new AppImage keeps the old one's permissions and stays executable.
  if (::fchmod(temp.fd(), (info.st_mode & 07777) | S_IXUSR) != 0 || !temp.close()) {
    return std::unexpected(errno_text("could not prepare the new AppImage"));
  }
  // rename swaps the directory entry in one step, so the path names either the old file or the
  // complete new one. A process already running from the old file keeps that file open.
  if (::rename(temp.path().c_str(), file.c_str()) != 0) {
    return std::unexpected(errno_text("could not put the new AppImage in place"));
  }
  // The temporary name is gone after the rename, so the destructor must no longer try to delete
  // it.
  temp.keep();
  return {};
}

}  // namespace tarn::updates
