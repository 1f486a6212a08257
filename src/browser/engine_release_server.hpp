#pragma once
// Test helper: a release server on loopback that publishes a signed engine
// manifest, its signature and the archive the way the download service does,
// and the tar.gz packing its releases need (signing is the release tool's).

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "minisign_signing.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_env.hpp"

namespace tarn::browser::test {

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

/// A minisign key pair made for the test, signing as the release tool does.
class SigningKey {
 public:
  /// The setting's form: Base64 of the public-key file.
  std::string setting() const { return engine_release::base64(engine_release::public_key_file(key_)); }

  /// The ".sig" body for `message`: Base64 of a prehashed minisign signature file.
  std::string sign(std::string_view message) const {
    const std::string comment = "timestamp:1766000000\tfile:browser-engine-manifest-linux-x64.json";
    return engine_release::base64(engine_release::signature_file(key_, message, comment)) + "\n";
  }

 private:
  engine_release::SigningKey key_ = engine_release::make_signing_key();
};

struct TarEntry {
  enum class Kind { File, Folder, Symlink, Hardlink, Fifo };
  std::string name;
  Kind kind = Kind::File;
  std::string content;  // a file's bytes, or a link's target
  int mode = 0644;
};

/// The gzip-compressed tar of `entries`, in order.
inline std::string tar_gz(const std::vector<TarEntry>& entries) {
  const auto path = test_support::make_temp_dir("engine-tar") / "engine.tar.gz";
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  archive_write_open_filename(out, path.c_str());
  for (const TarEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
    archive_entry_set_mtime(entry, 1766000000, 0);
    switch (item.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
      case TarEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(out, entry);
    if (item.kind == TarEntry::Kind::File) archive_write_data(out, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
  return test_support::read_file(path);
}

/// A whole engine release for `version`: its description and a host program.
inline std::vector<TarEntry> engine_entries(const std::string& version, const std::string& protocol = "3") {
  return {{"./", TarEntry::Kind::Folder, "", 0755},
          {"./engine.json", TarEntry::Kind::File, R"({"version":")" + version + R"(","protocol":)" + protocol + "}"},
          {"./tarn-browser-host", TarEntry::Kind::File, "#!/bin/sh\nexit 0\n", 0644},
          {"./lib/", TarEntry::Kind::Folder, "", 0755},
          {"./lib/helper", TarEntry::Kind::File, "helper", 06755}};
}

/// Serves the release's files by path on 127.0.0.1.
using ReleaseServer = test_support::LoopbackHttpServer;

/// The manifest text of a release whose archive is `archive`.
inline std::string manifest_text(const std::string& version, const std::string& archive,
                                 const std::string& archive_name = "engine-linux-x64.tar.gz") {
  return R"({"cef":"156.0","archive":")" + archive_name + R"(","size":)" + std::to_string(archive.size()) +
         R"(,"version":")" + version + R"(","platform":"linux-x64","protocol":3,"sha256":")" + sha256_hex(archive) +
         R"("})";
}

}  // namespace tarn::browser::test
