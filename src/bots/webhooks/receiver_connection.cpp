#include "bots/webhooks/receiver_connection.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/webhooks/delivery.hpp"
#include "bots/webhooks/delivery_check.hpp"
#include "bots/webhooks/delivery_intake.hpp"
#include "bots/webhooks/receiver_http.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::trigger_webhook_receiver {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kHeadTime{3};
constexpr std::chrono::seconds kConnectionLife{12};

// A connection may be turned away for a newcomer once it has waited this
// long for its head; newcomers wait in the backlog meanwhile, in order.
constexpr std::chrono::milliseconds kHeadGrace{250};
// A body may be turned away once it has come slower than kBodyRate bytes a
// second since this grace: a sender that trickles one past a valid head must
// not hold a place, while an honest large delivery at a fair rate keeps its own.
constexpr std::chrono::milliseconds kBodyGrace{500};
constexpr std::size_t kBodyRate = 1024;
// Heads and bodies are compared in steps of this many bytes, so that a byte
// or two more does not outweigh a longer wait.
constexpr std::size_t kWaitStep = 64;

constexpr std::string_view kTurnedAway =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 3\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

// How far a waiting connection has come: its request head or body so far,
// or none of one once its last answer is sent and it only waits for the peer
// to close; since when it waits, and from when it may give way.
struct Waiting {
  std::size_t steps = 0;
  std::chrono::steady_clock::time_point since{};
  std::chrono::steady_clock::time_point due{};
};

enum class Phase { Head, Body, Working, Ending };

class ServedConnection : public std::enable_shared_from_this<ServedConnection> {
 public:
  ServedConnection(ReceiverCore& core, tcp::socket socket)
      : core_(core), stream_(std::move(socket)), life_(stream_.get_executor()), buffer_(kHeadLimit) {
    core_.served.push_back(this);
  }
  ~ServedConnection() { leave(); }
  ServedConnection(const ServedConnection&) = delete;
  ServedConnection& operator=(const ServedConnection&) = delete;

  /// While a request head or body is awaited, or the peer's close after the
  /// last answer: how far it has come, since when, and from when it may give
  /// way; none while it is served.
  std::optional<Waiting> waiting() {
    if (phase_ == Phase::Working) return std::nullopt;
    if (phase_ == Phase::Ending) return Waiting{.steps = 0, .since = waiting_since_, .due = waiting_since_ + kHeadGrace};
    boost::system::error_code ignored;
    std::size_t bytes = buffer_.size() + stream_.socket().available(ignored);
    if (phase_ == Phase::Head) {
      return Waiting{.steps = bytes / kWaitStep, .since = waiting_since_, .due = waiting_since_ + kHeadGrace};
    }
    bytes += parser_->get().body().size();
    // Each kBodyRate bytes buy the body another second.
    const auto earned = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(bytes) / static_cast<double>(kBodyRate)));
    return Waiting{.steps = bytes / kWaitStep, .since = waiting_since_, .due = waiting_since_ + kBodyGrace + earned};
  }

  /// Gives up the place at once; a sender still on its head or body is
  /// answered a 503 it may read, best effort.
  void turn_away() {
    leave();
    if (phase_ == Phase::Head || phase_ == Phase::Body) {
      const int fd = stream_.socket().native_handle();
      // Taking what was sent first lets the close end with a FIN, not a reset that could lose the answer.
      char unread[512];
      while (::recv(fd, unread, sizeof unread, MSG_DONTWAIT) > 0) {
      }
      (void)::send(fd, kTurnedAway.data(), kTurnedAway.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    phase_ = Phase::Working;
    life_.cancel();
    drop();
  }

  void start() {
    deadline_ = Clock::now() + kConnectionLife;
    life_.expires_at(deadline_);
    life_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
      if (error) return;
      if (auto self = weak.lock()) self->drop();
    });
    read_head();
  }

 private:
  void drop() {
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  // Closing with unread request bytes would reset the connection and could
  // lose the reply on the way: stop sending, take what still comes, then close.
  void finish() {
    phase_ = Phase::Ending;
    waiting_since_ = Clock::now();
    places_changed(core_);
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drain();
  }

  void drain() {
    stream_.expires_at(deadline_);
    stream_.async_read_some(boost::asio::buffer(drain_),
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              if (error) {
                                self->drop();
                              } else {
                                self->drain();
                              }
                            });
  }

  void leave() {
    if (std::erase(core_.served, this) != 0) places_changed(core_);
  }

  void read_head() {
    phase_ = Phase::Head;
    waiting_since_ = Clock::now();
    places_changed(core_);
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // The size is checked after the head's own checks, which decide first.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_at(std::min(deadline_, Clock::now() + kHeadTime));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              if (!error) self->on_head();
                            });
  }

  void on_head() {
    phase_ = Phase::Working;
    const auto& head = parser_->get();
    keep_alive_ = head.keep_alive();
    check_ = check_request_head(head);
    if (check_.refusal != 0) {
      // An unread body would be taken for the next request.
      if (!parser_->is_done()) keep_alive_ = false;
      reply(check_.refusal);
      return;
    }
    if (auto length = parser_->content_length(); length && *length > kBodyLimit) {
      keep_alive_ = false;
      reply(413);
      return;
    }
    parser_->body_limit(kBodyLimit);
    stream_.expires_at(deadline_);
    auto expect = head.find(http::field::expect);
    if (expect != head.end() &&
        tarn_core::text::lower_ascii(std::string_view(expect->value().data(), expect->value().size())) ==
            "100-continue" &&
        !parser_->is_done()) {
      auto going = std::make_shared<http::response<http::empty_body>>(http::status::continue_, head.version());
      http::async_write(stream_, *going,
                        [self = shared_from_this(), going](const boost::system::error_code& error, std::size_t) {
                          if (!error) self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    phase_ = Phase::Body;
    waiting_since_ = Clock::now();
    places_changed(core_);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                       self->on_body(error);
                     });
  }

  void on_body(const boost::system::error_code& error) {
    phase_ = Phase::Working;
    if (error) {
      keep_alive_ = false;
      reply(error == http::error::body_limit ? 413 : 400);
      return;
    }
    body_ = std::move(parser_->get().body());
    auto state = core_.state.lock();
    if (!state || !state->connections) {
      reply(503);
      return;
    }
    std::optional<std::string_view> timestamp;
    if (check_.timestamp) timestamp = *check_.timestamp;
    switch (verify_delivery(*state->connections, check_.hook_id, check_.signature, timestamp, body_)) {
      case DeliveryCheck::Unknown:
        reply(404);
        return;
      case DeliveryCheck::BadSignature:
        reply(401);
        return;
      case DeliveryCheck::Verified:
        break;
    }
    state.reset();
    if (core_.deliveries >= kDeliveryLimit) {
      reply(503);
      return;
    }
    ++core_.deliveries;
    boost::asio::post(core_.pool, [self = shared_from_this()]() mutable {
      const int status = self->run_intake();
      auto executor = self->stream_.get_executor();
      boost::asio::post(executor, [self = std::move(self), status] {
        --self->core_.deliveries;
        self->reply(status);
      });
    });
  }

  // On the blocking pool.
  int run_intake() {
    try {
      auto state = core_.state.lock();
      if (!state || !state->triggers || !state->connections) return 503;
      bot_triggers::Delivery delivery{.hook_id = check_.hook_id,
                                      .signature = check_.signature,
                                      .body = body_,
                                      .timestamp = std::nullopt,
                                      .github_event = std::nullopt,
                                      .test = check_.test};
      if (check_.timestamp) delivery.timestamp = *check_.timestamp;
      if (check_.github_event) delivery.github_event = *check_.github_event;
      return bot_triggers::intake_delivery(*state->triggers, *state->connections, delivery, core_.admit);
    } catch (const std::exception&) {
      return 503;
    }
  }

  void reply(int status) {
    auto response = std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(status), 11);
    if (status == 405) response->set(http::field::allow, "POST");
    if (status == 503) response->set(http::field::retry_after, "3");
    response->keep_alive(keep_alive_);
    response->prepare_payload();
    stream_.expires_at(deadline_);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](const boost::system::error_code& error, std::size_t) {
                        if (error) return;
                        if (self->keep_alive_) {
                          self->read_head();
                        } else {
                          self->finish();
                        }
                      });
  }

  ReceiverCore& core_;
  beast::tcp_stream stream_;
  boost::asio::steady_timer life_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Clock::time_point deadline_{};
  bool keep_alive_ = false;
  HeadCheck check_;
  std::string body_;
  std::array<char, 4096> drain_{};
  Phase phase_ = Phase::Working;
  Clock::time_point waiting_since_{};
};

void serve_connection(ReceiverCore& core, tcp::socket socket) {
  std::make_shared<ServedConnection>(core, std::move(socket))->start();
}

Room make_room(ReceiverCore& core) {
  ServedConnection* idlest = nullptr;
  Waiting least;
  for (ServedConnection* connection : core.served) {
    const auto wait = connection->waiting();
    if (!wait) continue;
    if (!idlest || wait->steps < least.steps || (wait->steps == least.steps && wait->since < least.since)) {
      idlest = connection;
      least = *wait;
    }
  }
  if (!idlest) return {};
  // The one that gives way is chosen first; until it has had its grace, the newcomer waits.
  if (least.due > Clock::now()) return Room{.freed = false, .next = least.due};
  idlest->turn_away();
  return Room{.freed = true, .next = std::nullopt};
}

}  // namespace tarn::bots::trigger_webhook_receiver
