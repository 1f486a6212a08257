#pragma once
// What a page has said about itself since it last loaded: its console and
// uncaught exceptions, the requests it made, and the host's notices not yet
// handed to an agent. Bounded lists fed by the page's CDP events, and the two
// texts the agent's console and network tools read.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarn::browser {

enum class ConsoleLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

/// "debug", "info", "warning" or "error".
std::string_view console_level_name(ConsoleLevel level);

struct ConsoleEntry {
  std::string text;
  std::optional<std::string> location;
  ConsoleLevel level = ConsoleLevel::Info;
  friend bool operator==(const ConsoleEntry&, const ConsoleEntry&) = default;
};

struct NetworkEntry {
  std::string method;
  std::string url;
  std::string type;  // the engine's resource type, lower case
  std::optional<std::string> failure;
  std::optional<std::uint16_t> status;
  bool failed() const { return failure.has_value() || (status && *status >= 400); }
};

inline constexpr std::size_t kConsoleBound = 300;
inline constexpr std::size_t kRequestBound = 400;

/// One per page; every member under the one mutex, each operation whole.
class PageLogs {
 public:
  void record_cdp_event(std::string_view method, const tarn_core::json::Value& params);
  void log_notice(std::string text);
  std::vector<std::string> take_notices();
  void clear_page_logs();
  std::string console_text(ConsoleLevel minimum, std::size_t limit) const;
  std::string network_text(bool all, std::size_t limit) const;

 private:
  void append_console_locked(ConsoleEntry entry);
  void clear_locked();

  mutable std::mutex lock_;
  std::deque<ConsoleEntry> console_;
  std::deque<std::string> request_order_;
  std::map<std::string, NetworkEntry, std::less<>> requests_;
  std::vector<std::string> notices_;
};

/// The first 500 characters of `text` and "…" when it is longer.
std::string cut_log_text(std::string_view text);

}  // namespace tarn::browser
