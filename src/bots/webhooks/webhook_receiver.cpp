#include "bots/webhooks/webhook_receiver.hpp"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <openssl/crypto.h>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "bots/webhooks/delivery_check.hpp"
#include "bots/webhooks/receiver_connection.hpp"
#include "bots/webhooks/webhook_port.hpp"
#include "core/thread_name.hpp"

namespace tarn::bots::trigger_webhook_receiver {
namespace {

// How long dropping a receiver waits for deliveries in the intake to finish.
constexpr auto kStopWait = std::chrono::seconds(10);

using boost::asio::ip::tcp;

constexpr std::chrono::seconds kReadyWait{2};

std::unexpected<std::string> start_failed() { return std::unexpected(std::string(kStartFailed)); }

void accept_next(ReceiverCore& core) {
  core.acceptor.async_accept([&core](const boost::system::error_code& error, tcp::socket socket) {
    // An accept that fails ends the receiver; the next ensure starts another.
    if (error) {
      core.stop();
      return;
    }
    if (core.connections >= kConnectionLimit) {
      boost::system::error_code ignored;
      socket.close(ignored);
    } else {
      serve_connection(core, std::move(socket));
    }
    accept_next(core);
  });
}

}  // namespace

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

std::expected<std::unique_ptr<RunningReceiver>, std::string> start_receiver(std::weak_ptr<WebhookState> state,
                                                                             std::uint16_t port,
                                                                             AdmissionPredicate admit) {
  std::shared_ptr<ReceiverCore> core;
  std::uint16_t bound = 0;
  try {
    core = std::make_shared<ReceiverCore>(std::move(state), std::move(admit));
    boost::system::error_code error;
    const tcp::endpoint address(boost::asio::ip::address_v4::loopback(), port);
    core->acceptor.open(address.protocol(), error);
    if (!error) core->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) core->acceptor.bind(address, error);
    if (!error) core->acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    if (!error) core->acceptor.non_blocking(true, error);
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

}  // namespace tarn::bots::trigger_webhook_receiver
