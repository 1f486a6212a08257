#include "bots/webhooks/webhook_receiver.hpp"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <openssl/crypto.h>
#include <chrono>
#include <exception>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/cloexec_sockets.hpp"
#include "bots/connections/connection_store.hpp"
#include "bots/triggers/job_queue.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "bots/webhooks/delivery_check.hpp"
#include "bots/webhooks/receiver_connection.hpp"
#include "bots/webhooks/webhook_port.hpp"
#include "core/accept_errors.hpp"
#include "core/log.hpp"
#include "core/thread_name.hpp"

namespace tarn::bots::trigger_webhook_receiver {
namespace {

// How long dropping a receiver waits for deliveries in the intake to finish.
constexpr auto kStopWait = std::chrono::seconds(10);

using boost::asio::ip::tcp;

constexpr std::chrono::seconds kReadyWait{2};

std::unexpected<std::string> start_failed() { return std::unexpected(std::string(kStartFailed)); }

// How soon accepting is tried again after the system was short of
// descriptors or memory; the sender waits in the backlog meanwhile.
constexpr std::chrono::milliseconds kRetryAccept{100};

// Failures that belong to one connection, not to the listener.
bool passing_failure(int code) {
  return code == ECONNABORTED || code == EPROTO || code == EPERM || code == ENETDOWN || code == ENOPROTOOPT ||
         code == EHOSTDOWN || code == ENONET || code == EHOSTUNREACH || code == ENETUNREACH || code == ETIMEDOUT;
}

void accept_next(ReceiverCore& core);

void resume_accepting(ReceiverCore& core) {
  if (!core.paused || core.ended.load()) return;
  core.paused = false;
  core.retry.cancel();
  accept_next(core);
}

// Newcomers wait in the backlog until `until`, or until a place is freed.
void pause_accepting(ReceiverCore& core, std::optional<std::chrono::steady_clock::time_point> until) {
  core.paused = true;
  if (!until) return;
  core.retry.expires_at(*until);
  core.retry.async_wait([&core](const boost::system::error_code& waited) {
    if (!waited) resume_accepting(core);
  });
}

// The listener itself failed: the receiver ends, and whoever relies on it is
// told: the headless service's loop, and the views of every bot with a local
// webhook, which then read why.
void end_for_good(ReceiverCore& core, const boost::system::error_code& error) {
  std::string why = fmt::format("The local webhook receiver stopped: it could not accept connections ({}).",
                                error.message());
  tarn_core::log::error(bot_triggers::kTriggerLogTarget, "{}", why);
  core.stop_for_good(std::move(why));
  auto state = core.state.lock();
  if (!state) return;
  if (state->triggers) bot_triggers::wake_runner(*state->triggers);
  if (state->connections) bot_connections::notify_local_holders(*state->connections);
}

// Whether a connection waits in the listener's backlog.
bool newcomer_waits(ReceiverCore& core) {
  pollfd listener{.fd = core.acceptor.native_handle(), .events = POLLIN, .revents = 0};
  return ::poll(&listener, 1, 0) > 0;
}

// Takes every connection waiting in the backlog while there is a place for it.
void accept_ready(ReceiverCore& core) {
  for (;;) {
    if (core.served.size() >= kConnectionLimit) {
      if (!newcomer_waits(core)) break;
      const Room room = make_room(core);
      if (!room.freed) {
        pause_accepting(core, room.next);
        return;
      }
    }
    tcp::socket socket(core.io);
    const boost::system::error_code error = net::accept_one(core.acceptor, socket);
    if (error == boost::asio::error::would_block) break;
    if (!error) {
      if (core.short_of_descriptors) {
        tarn_core::log::info(bot_triggers::kTriggerLogTarget, "The local webhook receiver accepts connections again.");
        core.short_of_descriptors = false;
      }
      serve_connection(core, std::move(socket));
      continue;
    }
    if (passing_failure(error.value())) continue;
    if (!tarn_core::short_of_resources(error.value())) {
      end_for_good(core, error);
      return;
    }
    if (!core.short_of_descriptors) {
      tarn_core::log::warn(bot_triggers::kTriggerLogTarget,
                           "The local webhook receiver could not accept a connection ({}); trying again shortly.",
                           error.message());
      core.short_of_descriptors = true;
    }
    pause_accepting(core, std::chrono::steady_clock::now() + kRetryAccept);
    return;
  }
  accept_next(core);
}

void accept_next(ReceiverCore& core) {
  core.acceptor.async_wait(tcp::acceptor::wait_read, [&core](const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) return;
    if (error) {
      end_for_good(core, error);
      return;
    }
    accept_ready(core);
  });
}

}  // namespace

void places_changed(ReceiverCore& core) { resume_accepting(core); }

RunningReceiver::RunningReceiver(std::shared_ptr<ReceiverCore> core, std::uint16_t port)
    : core_(std::move(core)), port_(port) {}

RunningReceiver::~RunningReceiver() {
  if (!core_) return;
  core_->stop();
  // A stopped receiver has let go of its port and threads, so one started
  // next can bind it and nothing outlives its owner; a drop from the
  // receiver's own threads cannot wait for them.
  if (core_->io.get_executor().running_in_this_thread() || core_->pool.get_executor().running_in_this_thread()) return;
  core_->wait_finished(kStopWait);
}

bool RunningReceiver::running() const { return core_ && !core_->ended.load(); }

std::optional<std::string> RunningReceiver::stop_reason() const {
  return core_ ? core_->stop_reason() : std::nullopt;
}

std::expected<std::unique_ptr<RunningReceiver>, std::string> start_receiver(std::weak_ptr<WebhookState> state,
                                                                             std::uint16_t port,
                                                                             AdmissionPredicate admit) {
  std::shared_ptr<ReceiverCore> core;
  std::uint16_t bound = 0;
  try {
    core = std::make_shared<ReceiverCore>(std::move(state), std::move(admit));
    boost::system::error_code error;
    const tcp::endpoint address(boost::asio::ip::address_v4::loopback(), port);
    error = net::listen_on(core->acceptor, address, true);
    if (!error) bound = core->acceptor.local_endpoint(error).port();
    if (error) return start_failed();
    auto ready = std::make_shared<std::promise<void>>();
    auto reported = ready->get_future();
    std::thread([core, ready] {
      tarn_core::name_this_thread("tarn-webhook-receiver");
      accept_next(*core);
      ready->set_value();
      core->io.run();
      core->ended.store(true);
      // Deliveries already in the intake finish before the connections go.
      core->pool.join();
      // This thread's own cryptography state goes with it, not at process exit.
      OPENSSL_thread_stop();
      core->mark_finished();
    }).detach();
    if (reported.wait_for(kReadyWait) != std::future_status::ready) {
      core->stop();
      return start_failed();
    }
  } catch (const std::exception&) {
    if (core) core->stop();
    return start_failed();
  }
  return std::make_unique<RunningReceiver>(std::move(core), bound);
}

std::expected<std::uint16_t, std::string> ensure_receiver(const std::shared_ptr<WebhookState>& state,
                                                          std::uint16_t port, AdmissionPredicate admit) {
  if (!state || !state->connections) return start_failed();
  std::lock_guard hold(state->receiver_slot);
  if (state->receiver && state->receiver->running()) return state->receiver->port();
  if (auto refreshed = refresh_receiver_table(*state->connections); !refreshed) {
    return std::unexpected(std::move(refreshed.error()));
  }
  auto started = start_receiver(state, port, std::move(admit));
  if (!started) return std::unexpected(std::move(started.error()));
  const std::uint16_t listening = (*started)->port();
  state->receiver = std::shared_ptr<RunningReceiver>(std::move(*started));
  return listening;
}

std::optional<std::uint16_t> receiver_port(WebhookState& state) {
  std::lock_guard hold(state.receiver_slot);
  if (state.receiver && state.receiver->running()) return state.receiver->port();
  return std::nullopt;
}

std::optional<std::string> receiver_stop_reason(WebhookState& state) {
  std::lock_guard hold(state.receiver_slot);
  if (state.receiver && !state.receiver->running()) return state.receiver->stop_reason();
  return std::nullopt;
}

}  // namespace tarn::bots::trigger_webhook_receiver
