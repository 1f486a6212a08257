// tarn-engine-release: publishes the built engine folder as a signed engine
// release, the way the download service does, for development and tests. The
// signing key is a development key pair made once in the key folder; the
// shipped key is never used here.
// Usage: tarn-engine-release <engine-folder> <version> <out-folder> <key-folder>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "minisign_signing.hpp"
#include "release_archive.hpp"

namespace {

namespace fs = std::filesystem;
namespace er = tarn::engine_release;

constexpr const char* kArchiveName = "engine-linux-x64.tar.gz";
constexpr const char* kManifestName = "browser-engine-manifest-linux-x64.json";
constexpr const char* kSecretKeyName = "engine.key";
constexpr const char* kPublicKeyName = "engine.pub";

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return std::unexpected("cannot read " + path.string());
  return text.str();
}

/// Written beside the target and renamed over it, so a stopped build leaves no half file.
std::expected<void, std::string> write_file(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return std::unexpected("cannot write " + temporary.string());
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) return std::unexpected("cannot write " + path.string() + ": " + error.message());
  return {};
}

/// The secret key file is created owner-only and never replaced.
std::expected<void, std::string> write_secret_key(const fs::path& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot create " + path.string());
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (close(fd) != 0 || !written) {
    unlink(path.c_str());
    return std::unexpected("cannot write " + path.string());
  }
  return {};
}

/// The development key pair of this build tree, made on first use.
std::expected<er::SigningKey, std::string> development_key(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
  fs::permissions(folder, fs::perms::owner_all, error);
  const fs::path secret = folder / kSecretKeyName;
  if (!fs::exists(secret)) {
    const er::SigningKey made = er::make_signing_key();
    if (auto written = write_secret_key(secret, er::secret_key_file(made)); !written) {
      return std::unexpected(written.error());
    }
  }
  auto text = read_file(secret);
  if (!text) return std::unexpected(text.error());
  auto key = er::read_secret_key_file(*text);
  if (!key) return std::unexpected(secret.string() + ": " + key.error());
  if (auto written = write_file(folder / kPublicKeyName, er::public_key_file(*key)); !written) {
    return std::unexpected(written.error());
  }
  return key;
}

std::expected<void, std::string> publish(const fs::path& engine, const std::string& version, const fs::path& out,
                                         const fs::path& key_folder) {
  auto key = development_key(key_folder);
  if (!key) return std::unexpected(key.error());
  std::error_code error;
  fs::create_directories(out, error);
  if (error) return std::unexpected("cannot create " + out.string() + ": " + error.message());
  const fs::path archive = out / kArchiveName;
  const fs::path packing = archive.string() + ".tmp";
  if (auto packed = er::write_release_archive(engine, packing); !packed) {
    fs::remove(packing, error);
    return packed;
  }
  fs::rename(packing, archive, error);
  if (error) return std::unexpected("cannot write " + archive.string() + ": " + error.message());
  auto manifest = er::manifest_text(version, archive);
  if (!manifest) return std::unexpected(manifest.error());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::string comment = "timestamp:" + std::to_string(now.count()) + "\tfile:" + kManifestName;
  // The service publishes the signature file in Base64, as the key setting is.
  const std::string signature = er::base64(er::signature_file(*key, *manifest, comment)) + "\n";
  if (auto written = write_file(out / kManifestName, *manifest); !written) return written;
  return write_file(out / (std::string(kManifestName) + ".sig"), signature);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tarn-engine-release <engine-folder> <version> <out-folder> <key-folder>\n");
    return 2;
  }
  if (auto published = publish(argv[1], argv[2], argv[3], argv[4]); !published) {
    std::fprintf(stderr, "tarn-engine-release: %s\n", published.error().c_str());
    return 1;
  }
  return 0;
}
