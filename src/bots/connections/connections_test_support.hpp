/*
 * Gives tests a live HTTP endpoint and an on-disk catalogue to run webhook code against. One
 * background thread serves connections one after another, while the test thread sets secrets and a
 * hook and reads back what arrived; a single mutex guards what they share. A test calls expect
 * before the delivery it wants accepted, since an unknown id is answered 401. In the catalogue,
 * make_bot comes first because its owner key is what grant and revoke take.
 */
#pragma once
// Test helpers for webhook connections: a loopback receiver that checks each
// delivery's signature itself (OpenSSL, not the code under test) and answers
// 204 only to a good one, and a catalogue with bots and GitHub grants on disk.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bots/accounts/catalog_state.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/accounts/owner_key.hpp"
#include "bots/model/catalog_records.hpp"
#include "support/temp_env.hpp"

namespace test_support {

/// One delivery as the receiver got it.
struct Delivery {
  std::string target;
  std::map<std::string, std::string> headers;  // names in lowercase
  std::string body;
  // Stays false for a method other than POST, an id without a secret, or a missing or wrong
  // signature; such a delivery is still recorded.
  bool signature_good = false;
};

class SigningReceiver {
 public:
  // Port 0 lets the system pick a free port, so receivers don't collide; port() reads back the one
  // chosen.
  SigningReceiver() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    // Started in the constructor body, once every member exists: serve() uses lock_ and stopping_,
    // which are declared after thread_.
    thread_ = std::thread([this] { serve(); });
  }
  ~SigningReceiver() {
    {
      // The flag must be set before the connection below. accept() blocks until someone connects,
      // and if it woke to an unset flag the thread would go back to waiting and join() would hang.
      std::lock_guard hold(lock_);
      stopping_ = true;
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket wake(io);
    boost::system::error_code ignored;
    // The overload with an error code keeps a failed connect from throwing out of the destructor.
    wake.connect(acceptor_.local_endpoint(), ignored);
    // The thread uses the members, so it must end before they are destroyed.
    thread_.join();
  }
  SigningReceiver(const SigningReceiver&) = delete;
  SigningReceiver& operator=(const SigningReceiver&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  /// Deliveries to /hooks/`id` are checked against `secret` from now on.
  void expect(const std::string& id, const std::string& secret) {
    // A second call for the same id replaces its secret.
    std::lock_guard hold(lock_);
    secrets_[id] = secret;
  }
  /// Runs before a good delivery is answered, on the receiver's thread.
  void before_answer(std::function<void()> hook) {
    std::lock_guard hold(lock_);
    before_answer_ = std::move(hook);
  }
  std::vector<Delivery> deliveries() const {
    // Returns a copy taken under the lock, so the caller can walk it while more deliveries arrive.
    std::lock_guard hold(lock_);
    return deliveries_;
  }

  static std::string hmac_hex(const std::string& key, const std::string& text) {
    std::array<unsigned char, 32> tag{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), tag.data(), &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high half first: 0xaf gives index 10, then 15, so "af".
    for (unsigned char byte : tag) {
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xf];
    }
    return out;
  }

 private:
  void serve() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      {
        std::lock_guard hold(lock_);
        // Checked before the accept error and before any read, so the destructor's wake-up
        // connection is not taken for a delivery.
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
    // A request that is cut off or malformed is neither recorded nor answered; the socket closes
    // when serve() drops it.
    if (error) return;
    Delivery delivery{.target = std::string(request.target()), .body = request.body()};
    for (const auto& header : request) {
      std::string name(header.name_string());
      // Header names ignore case in HTTP, so lowercasing them lets the lookups below use one
      // spelling. When a name is repeated, the last value stays.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      delivery.headers[name] = std::string(header.value());
    }
    std::function<void()> hook;
    {
      std::lock_guard hold(lock_);
      const std::string prefix = "/hooks/";
      // rfind from position 0 is a starts-with test: /hooks/abc gives abc. A query string would
      // remain part of the id.
      const std::string id = delivery.target.rfind(prefix, 0) == 0 ? delivery.target.substr(prefix.size()) : "";
      auto secret = secrets_.find(id);
      auto signature = delivery.headers.find("x-hub-signature-256");
      if (request.method() == http::verb::post && secret != secrets_.end() && signature != delivery.headers.end()) {
        auto stamp = delivery.headers.find("x-tarn-timestamp");
        // With a timestamp header, the signed text is the stamp, a dot and the body: stamp 17 and
        // body {} give 17.{}. Without one it is the body alone.
        const std::string text = stamp == delivery.headers.end() ? delivery.body : stamp->second + "." + delivery.body;
        delivery.signature_good = signature->second == "sha256=" + hmac_hex(secret->second, text);
      }
      // Recorded before the hook and the answer, so a sender that has its answer can already find
      // the delivery in deliveries().
      deliveries_.push_back(delivery);
      // Copied here and run after the lock is released, so a hook may itself call deliveries() or
      // expect(); under the lock it would lock the same mutex twice.
      if (delivery.signature_good) hook = before_answer_;
    }
    if (hook) hook();
    // The 11 is Beast's way of writing HTTP/1.1.
    http::response<http::string_body> response{delivery.signature_good ? http::status::no_content
                                                                       : http::status::unauthorized,
                                               11};
    // Each connection carries one request, which leaves the single thread free for the next
    // sender.
    response.keep_alive(false);
    response.prepare_payload();
    // Errors from here on are ignored: the sender may have hung up, and the delivery is already
    // recorded.
    http::write(socket, response, error);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex lock_;
  std::map<std::string, std::string> secrets_;
  std::function<void()> before_answer_;
  std::vector<Delivery> deliveries_;
  bool stopping_ = false;
};

/// Bots in a bots folder, and GitHub grants on them in a real connector settings file.
struct CatalogueOnDisk {
  std::filesystem::path root;
  std::shared_ptr<tarn::bots::bot_catalog::CatalogState> state;
  // Empty until the first grant, which adds the account and keeps its id; revoke needs that id, so
  // it belongs after a grant.
  std::string account;

  explicit CatalogueOnDisk(const std::filesystem::path& bots)
      : root(bots), state(std::make_shared<tarn::bots::bot_catalog::CatalogState>(bots)) {}

  /// Makes the bot's folder and answers its new owner key.
  std::string make_bot(const std::string& id) {
    std::filesystem::create_directories(root / id);
    write_file(root / id / "bot.json", "{}");
    return tarn::bots::bot_catalog::ensure_owner_key(root / id).value_or("");
  }
  /// Grants repository `repository` of installation 7, named `name`, to the bot under `owner`.
  void grant(const std::string& owner, std::uint64_t repository, const std::string& name,
             const std::string& webhook_generation = "w1") {
    namespace cat = tarn::bots::bot_catalog;
    // Later grants share this one account, so several repositories and owners can hang on it. The
    // id is read back from the saved settings, from the last account there.
    if (account.empty()) {
      EXPECT_TRUE(cat::add_account(*state, "acct", tarn::bots::CatalogProvider::Github,
                                   tarn::bots::GithubOfficialSecret{.origin = "https://broker.test/", .token = "s"})
                      .has_value());
      account = cat::load_connector_settings(*state)->accounts.back().id;
    }
    tarn::bots::ScopedRepository scope{.installation = 7, .repository = repository, .label = name};
    // Passing another value gives the same repository a grant with a different webhook generation.
    scope.webhook_generation = webhook_generation;
    EXPECT_TRUE(cat::assign_account(*state, account, scope, owner).has_value());
  }
  void revoke(const std::string& owner) {
    EXPECT_TRUE(tarn::bots::bot_catalog::revoke_grants(*state, owner, account, std::nullopt).has_value());
  }
};

}  // namespace test_support
