#pragma once
// Test helper: one of the HTTPS fakes of tests/fakes (built on
// tests/fakes/https_fake.py), running for the life of the object. While it
// lives, this test build trusts the authority the fake made; each fake's own
// handle points the service addresses it stands in for at it.

#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http_exchange.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/fake_programs.hpp"
#include "support/fake_server_start.hpp"
#include "support/temp_env.hpp"

namespace test_support {

class HttpsFake {
 public:
  /// Starts `script` (relative to tests/fakes) and reads its first line;
  /// origin() is empty when it did not start.
  HttpsFake(const std::string& script, const std::string& folder_name) : folder_(make_temp_dir(folder_name)) {
    namespace process = tarn_core::process;
    process::Command command{.program = "python3", .args = {(fakes_dir() / script).string(), "--dir", folder_.string()}};
    auto started = start_fake_server(command);
    if (!started) return;
    child_ = std::move(started->child);
    auto parsed = tarn_core::json::parse(started->first_line);
    if (!parsed || !parsed->is_object()) return;
    const auto& fields = *parsed->as_object();
    if (const auto* origin = fields.find("origin"); origin && origin->is_string()) origin_ = *origin->as_string();
    if (const auto* ca = fields.find("ca"); ca && ca->is_string()) ca_file_ = *ca->as_string();
    point("TARN_TEST_CA_FILE", ca_file_);
  }
  ~HttpsFake() {
    while (!env_.empty()) env_.pop_back();  // restored in the reverse order
    if (child_.pid() > 0) {
      child_.kill(SIGTERM);
      (void)child_.wait();
    }
  }
  HttpsFake(const HttpsFake&) = delete;
  HttpsFake& operator=(const HttpsFake&) = delete;

  /// "https://127.0.0.1:PORT".
  const std::string& origin() const { return origin_; }
  const std::string& ca_file() const { return ca_file_; }

  /// Merges `settings` (a JSON object text) into how the fake answers.
  bool set(const std::string& settings) const {
    tarn::http::Request request{.method = "POST", .url = origin_ + "/_fake/set", .body = settings};
    request.no_proxy = true;
    auto head = tarn::http::exchange(request, [](const tarn::http::Head&) { return true; },
                                     [](std::string_view) { return true; });
    return head && head->status == 200;
  }

  /// Every request the fake was sent, oldest first, as its JSON records.
  tarn_core::json::Array requests() const {
    auto answer = get_json("/_fake/requests");
    if (!answer || !answer->is_array()) return {};
    return *answer->as_array();
  }

  /// The paths of the requests whose client hung up while the fake held their
  /// answer back (request.hung_up_within), oldest first.
  std::vector<std::string> hang_ups() const {
    std::vector<std::string> paths;
    auto answer = get_json("/_fake/hang-ups");
    if (!answer || !answer->is_array()) return paths;
    for (const auto& path : *answer->as_array()) {
      if (path.is_string()) paths.push_back(*path.as_string());
    }
    return paths;
  }

 protected:
  /// The JSON the fake answers a GET of `path` with; none unless it answers 200 with JSON.
  std::optional<tarn_core::json::Value> get_json(const std::string& path) const {
    tarn::http::Request request{.url = origin_ + path};
    request.no_proxy = true;
    std::string body;
    auto head = tarn::http::exchange(request, [](const tarn::http::Head&) { return true; },
                                     [&](std::string_view bytes) {
                                       body.append(bytes);
                                       return true;
                                     });
    if (!head || head->status != 200) return std::nullopt;
    auto parsed = tarn_core::json::parse(body);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }

  /// Sets `variable` to `value` until the fake ends.
  void point(const char* variable, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(variable, value.c_str()));
  }

 private:
  std::filesystem::path folder_;
  tarn_core::process::Child child_;
  std::string origin_;
  std::string ca_file_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace test_support
