#pragma once
// What the running-command registry needs of whoever runs its commands. The
// desktop runs each in a terminal of its own; tests can run them otherwise.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarn::bots {

class CommandHost {
 public:
  virtual ~CommandHost() = default;
  /// Starts `argv` (never through a shell) in a new 120×32 terminal in `folder`; its session id, or why not.
  virtual std::expected<std::string, std::string> start(const std::filesystem::path& folder,
                                                        const std::vector<std::string>& argv) = 0;
  /// True while the session exists and its program runs.
  virtual bool is_running(const std::string& session) = 0;
  /// The code the session's program ended with (128 + the signal's number
  /// when a signal ended it), once it ended; none while it runs or unknown.
  virtual std::optional<std::int32_t> exit_code(const std::string& session) = 0;
  /// What the session printed so far, without escape sequences or control characters but tab and line ends.
  virtual std::string output(const std::string& session) = 0;
  /// Ends the session's program and everything in its process group, and
  /// answers once they are gone, or why they are not.
  virtual std::expected<void, std::string> stop(const std::string& session) = 0;
};

}  // namespace tarn::bots
