#pragma once
// Test helper: tests/fakes/updates/fake_update_server.py, the HTTPS stand-in
// for the update service, and a minisign key pair made with the minisign
// program for the releases it serves. While the fake lives, this test build
// trusts its authority and the update endpoint leads to it.

#include <sodium.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_exchange.hpp"
#include "core/process.hpp"
#include "support/https_fake.hpp"
#include "support/temp_env.hpp"

namespace test_support {

inline constexpr const char* kUpdateEndpointPath =
    "/api/update/{{target}}/{{arch}}/{{current_version}}?channel=stable";

class UpdateFake : public HttpsFake {
 public:
  UpdateFake() : HttpsFake("updates/fake_update_server.py", "update-fake") {
    point("TARN_TEST_UPDATE_ENDPOINT", endpoint());
  }
  std::string endpoint() const { return origin() + kUpdateEndpointPath; }
  /// Lets the check or download held at gate `name` go on.
  bool open(const std::string& name) const {
    tarn::http::Request request{.method = "POST", .url = origin() + "/_fake/open/" + name};
    request.no_proxy = true;
    auto head = tarn::http::exchange(request, [](const tarn::http::Head&) { return true; },
                                     [](std::string_view) { return true; });
    return head && head->status == 200;
  }
  /// How many requests so far asked for a path starting with `prefix`.
  std::size_t asked(std::string_view prefix) const {
    std::size_t count = 0;
    for (const auto& entry : requests()) {
      const auto* path = entry.as_object()->find("path");
      if (path && path->as_string() && path->as_string()->starts_with(prefix)) ++count;
    }
    return count;
  }
};

inline std::string base64_text(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

/// A key pair made by `minisign -G` in a folder of its own; the secret half
/// never leaves the test's temporary folder.
class MinisignKeys {
 public:
  MinisignKeys() : folder_(make_temp_dir("minisign-keys")) {
    ok_ = run({"-G", "-W", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()});
  }
  bool ok() const { return ok_; }
  /// The configuration's form: Base64 of the public-key file.
  std::string pubkey() const { return base64_text(read_file(folder_ / "key.pub")); }
  /// Signs `file` into `file`.sig; the manifest's form, Base64 of that file, or none.
  std::optional<std::string> sign(const std::filesystem::path& file) const {
    const std::filesystem::path sig = file.string() + ".sig";
    if (!run({"-S", "-s", (folder_ / "key.sec").string(), "-m", file.string(), "-x", sig.string()})) return std::nullopt;
    return base64_text(read_file(sig));
  }

 private:
  static bool run(std::vector<std::string> args) {
    auto out = tarn_core::process::run({.program = "minisign", .args = std::move(args)});
    return out && out->success();
  }
  std::filesystem::path folder_;
  bool ok_ = false;
};

}  // namespace test_support
