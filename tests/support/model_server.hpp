#pragma once
// Test helper: tests/fakes/fake_model_server.py, the local stand-in for the
// agents' model services, running for the life of the object.

#include <fmt/format.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/fake_programs.hpp"
#include "support/fake_server_start.hpp"

namespace test_support {

class ModelServer {
 public:
  /// Starts the server with `options` (see the server's own text) and reads
  /// the port it prints first; port() is 0 when it did not start.
  explicit ModelServer(std::vector<std::string> options = {}) {
    namespace process = tarn_core::process;
    process::Command command;
    command.program = "python3";
    command.args = {(fakes_dir() / "fake_model_server.py").string()};
    command.args.insert(command.args.end(), options.begin(), options.end());
    auto started = start_fake_server(command);
    if (!started) return;
    child_ = std::move(started->child);
    port_ = std::atoi(started->first_line.c_str());
  }
  ~ModelServer() {
    if (child_.pid() > 0) {
      child_.kill(SIGTERM);
      (void)child_.wait();
    }
  }
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  int port() const { return port_; }

  /// A Codex config.toml whose model provider is this server, its key read from TARN_FAKE_MODEL_KEY.
  std::string codex_config() const {
    return "model = \"fake-model\"\nmodel_provider = \"fake\"\n\n[model_providers.fake]\nname = \"Fake\"\n"
           "base_url = \"" + url() + "/v1\"\nwire_api = \"responses\"\nenv_key = \"TARN_FAKE_MODEL_KEY\"\n";
  }

 private:
  tarn_core::process::Child child_;
  int port_ = 0;
};

}  // namespace test_support
