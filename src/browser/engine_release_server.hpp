#pragma once
// Test helper: a release server on loopback that publishes a signed engine
// manifest, its signature and the archive the way the download service does,
// and the tar.gz packing its releases need (signing is the release tool's).

#include <archive.h>
#include <archive_entry.h>
#include <poll.h>
#include <sodium.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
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

/// Serves fixed bodies by path on 127.0.0.1, one request per connection.
class ReleaseServer {
 public:
  struct Body {
    std::string bytes;
    bool announce_length = true;
    /// When set, the body goes out one byte per this long.
    std::optional<std::chrono::milliseconds> trickle;
  };

  ReleaseServer() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ReleaseServer() {
    {
      std::lock_guard hold(lock_);
      stopping_ = true;
      held_ = false;
    }
    changed_.notify_all();
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket wake(io);
    boost::system::error_code ignored;
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  void put(const std::string& path, std::string bytes, bool announce_length = true) {
    std::lock_guard hold(lock_);
    bodies_[path] = Body{std::move(bytes), announce_length};
  }
  /// From now on `path`'s body (already put) goes out one byte every `every`,
  /// until the client hangs up or the server ends.
  void trickle(const std::string& path, std::chrono::milliseconds every) {
    std::lock_guard hold(lock_);
    bodies_[path].trickle = every;
  }
  /// The paths asked for so far, in order.
  std::vector<std::string> requests() const {
    std::lock_guard hold(lock_);
    return requests_;
  }
  /// Requests for `path` wait until release() (or the server's end).
  void hold(const std::string& path) {
    std::lock_guard hold(lock_);
    held_path_ = path;
    held_ = true;
  }
  void release() {
    {
      std::lock_guard hold(lock_);
      held_ = false;
    }
    changed_.notify_all();
  }
  /// Waits up to 20 seconds until `path` has been asked for `times` times in all.
  bool wait_for_request(const std::string& path, std::size_t times = 1) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(20), [&] {
      return static_cast<std::size_t>(std::count(requests_.begin(), requests_.end(), path)) >= times;
    });
  }

 private:
  void serve() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      {
        std::lock_guard hold(lock_);
        if (stopping_) return;
      }
      if (!error) answer(socket);
    }
  }

  void answer(boost::asio::ip::tcp::socket& socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code error;
    http::read(socket, buffer, request, error);
    if (error) return;
    const std::string path(request.target());
    std::optional<Body> body;
    {
      std::unique_lock hold(lock_);
      requests_.push_back(path);
      changed_.notify_all();
      changed_.wait(hold, [&] { return !held_ || path != held_path_; });
      if (auto found = bodies_.find(path); found != bodies_.end()) body = found->second;
    }
    if (body && body->trickle) {
      trickle_out(socket, *body);
      return;
    }
    http::response<http::string_body> response{body ? http::status::ok : http::status::not_found, 11};
    response.keep_alive(false);
    if (body) {
      response.body() = body->bytes;
      if (body->announce_length) {
        response.prepare_payload();
      } else {
        response.chunked(true);
      }
    } else {
      response.prepare_payload();
    }
    http::write(socket, response, error);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
  }

  // The head at once, then each byte after a pause in which a hang-up (the
  // client's end of the stream) or the server's end stops it.
  void trickle_out(boost::asio::ip::tcp::socket& socket, const Body& body) {
    namespace http = boost::beast::http;
    http::response<http::empty_body> head{http::status::ok, 11};
    head.keep_alive(false);
    head.content_length(body.bytes.size());
    boost::system::error_code error;
    http::response_serializer<http::empty_body> serializer(head);
    http::write_header(socket, serializer, error);
    for (std::size_t sent = 0; !error && sent < body.bytes.size(); ++sent) {
      pollfd hangup{socket.native_handle(), POLLIN, 0};
      if (::poll(&hangup, 1, static_cast<int>(body.trickle->count())) != 0) return;
      {
        std::lock_guard hold(lock_);
        if (stopping_) return;
      }
      boost::asio::write(socket, boost::asio::buffer(&body.bytes[sent], 1), error);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Body> bodies_;
  std::vector<std::string> requests_;
  std::string held_path_;
  bool held_ = false;
  bool stopping_ = false;
};

/// The manifest text of a release whose archive is `archive`.
inline std::string manifest_text(const std::string& version, const std::string& archive,
                                 const std::string& archive_name = "engine-linux-x64.tar.gz") {
  return R"({"cef":"156.0","archive":")" + archive_name + R"(","size":)" + std::to_string(archive.size()) +
         R"(,"version":")" + version + R"(","platform":"linux-x64","protocol":3,"sha256":")" + sha256_hex(archive) +
         R"("})";
}

}  // namespace tarn::browser::test
