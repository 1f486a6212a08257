#pragma once
// The local webhook receiver of one webhook state: a loopback HTTP/1.1 server
// on its own thread "tarn-webhook-receiver" that checks each `POST /hooks/<id>`
// and hands verified deliveries to the intake on a small blocking pool.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "bots/webhooks/webhook_port.hpp"
#include "bots/webhooks/webhook_state.hpp"

namespace tarn::bots::trigger_webhook_receiver {

struct ReceiverCore;

/// A started receiver; dropping it stops the receiver.
struct RunningReceiver {
  explicit RunningReceiver(std::shared_ptr<ReceiverCore> core, std::uint16_t port);
  RunningReceiver(const RunningReceiver&) = delete;
  RunningReceiver& operator=(const RunningReceiver&) = delete;
  ~RunningReceiver();

  std::uint16_t port() const { return port_; }
  /// False once its accept loop has ended.
  bool running() const;
  /// Why its listener failed, once it has; none while it runs or after a plain stop.
  std::optional<std::string> stop_reason() const;

 private:
  std::shared_ptr<ReceiverCore> core_;
  std::uint16_t port_ = 0;
};

/// Binds 127.0.0.1:`port` (0 picks a free port), starts the thread and waits
/// up to 2 s for it. Every failure is kStartFailed.
std::expected<std::unique_ptr<RunningReceiver>, std::string> start_receiver(std::weak_ptr<WebhookState> state,
                                                                             std::uint16_t port,
                                                                             AdmissionPredicate admit);

/// Makes sure the state's receiver runs and answers its port; a running one
/// keeps its port whatever `port` asks.
std::expected<std::uint16_t, std::string> ensure_receiver(const std::shared_ptr<WebhookState>& state,
                                                          std::uint16_t port, AdmissionPredicate admit);

/// The port of the state's running receiver, if one runs.
std::optional<std::uint16_t> receiver_port(WebhookState& state);

/// Why the state's receiver stopped for good, until another one starts.
std::optional<std::string> receiver_stop_reason(WebhookState& state);

}  // namespace tarn::bots::trigger_webhook_receiver
