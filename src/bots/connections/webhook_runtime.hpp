#pragma once
// What the connections command asks of the trigger runtime, which owns the
// local webhook receiver and the receipts of deliveries. The runtime
// registers itself at setup; without one the receiver counts as stopped and
// views keep their stored deliveries.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "bots/connections/connection_actions.hpp"
#include "bots/model/connection_records.hpp"
#include "error/ipc_error.hpp"

namespace tarn::bots::bot_connections {

inline constexpr std::string_view kNoDesktopRunner = "The desktop bot runner is not available.";

class WebhookRuntime {
 public:
  virtual ~WebhookRuntime() = default;
  /// Running with its port when the receiver is started and alive; else not running, port 0.
  virtual ReceiverState receiver_port() = 0;
  /// Starts the receiver when it is not running; answers its port.
  virtual std::expected<std::uint16_t, error::IpcError> ensure_receiver_running() = 0;
  /// The newest receipts of one source, newest first, at most 50.
  virtual std::expected<std::vector<ConnectionDelivery>, std::string> recent_receipts(std::string_view source) = 0;
};

}  // namespace tarn::bots::bot_connections
