#pragma once
// A link whose frames go into a pipe that a thread reads back: the host
// services' tests see exactly the frames the desktop would, decoded, and
// grant or withhold credit as a desktop does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "remote_wire/credit_gate.hpp"
#include "remote_wire/frame_codec.hpp"
#include "server/link.hpp"

namespace tarn_server::test_link {

using namespace std::chrono_literals;
namespace wire = remote_wire;

class PipeLink {
 public:
  explicit PipeLink(std::chrono::milliseconds credit_wait = 5s) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    link = std::make_unique<Link>(write_fd_, credit_wait);
    reader_ = std::thread([this] {
      wire::FdSource source(read_fd_);
      while (true) {
        auto frame = wire::read_frame(source);
        if (!frame || !*frame) break;
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(**frame));
        arrived_.notify_all();
      }
    });
  }
  ~PipeLink() {
    link.reset();
    ::close(write_fd_);
    reader_.join();
    ::close(read_fd_);
  }

  /// A gate of 32 credits on `channel`, as the session makes for an attach or tunnel.
  void open_gate(std::uint32_t channel) {
    auto held = link->lock();
    link->state().gates[channel] = std::make_shared<wire::CreditGate>(wire::kCreditLimit);
  }
  /// One streamCredit from the desktop.
  void credit(std::uint32_t channel) {
    auto held = link->lock();
    if (auto gate = link->state().gates.find(channel); gate != link->state().gates.end()) gate->second->give();
  }
  /// The desktop closes the stream (watchStop, streamAbort, terminalDetach).
  void drop(std::uint32_t channel) {
    auto held = link->lock();
    drop_channel(link->state(), channel);
  }
  bool has_gate(std::uint32_t channel) {
    auto held = link->lock();
    return link->state().gates.contains(channel);
  }

  /// The first frame not yet taken that `wanted` accepts, within `limit`;
  /// frames before it stay for later calls.
  std::optional<wire::Frame> take(const std::function<bool(const wire::Frame&)>& wanted,
                                  std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    std::optional<wire::Frame> found;
    arrived_.wait_for(lock, limit, [&] {
      for (auto it = frames_.begin(); it != frames_.end(); ++it) {
        if (wanted(*it)) {
          found = std::move(*it);
          frames_.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  /// The next event of type E on `channel` that `wanted` accepts.
  template <typename E>
  std::optional<E> event(std::uint32_t channel, const std::function<bool(const E&)>& wanted = {},
                         std::chrono::milliseconds limit = 20s) {
    auto frame = take(
        [&](const wire::Frame& f) {
          if (f.channel != channel) return false;
          const auto* event = std::get_if<wire::ServerEvent>(&f.body);
          const auto* e = event ? std::get_if<E>(event) : nullptr;
          return e != nullptr && (!wanted || wanted(*e));
        },
        limit);
    if (!frame) return std::nullopt;
    return std::get<E>(std::get<wire::ServerEvent>(frame->body));
  }
  /// The next body of type M (a message that is no event) on `channel`.
  template <typename M>
  std::optional<M> message(std::uint32_t channel, std::chrono::milliseconds limit = 20s) {
    auto frame = take([&](const wire::Frame& f) { return f.channel == channel && std::holds_alternative<M>(f.body); },
                      limit);
    if (!frame) return std::nullopt;
    return std::get<M>(frame->body);
  }
  /// Every frame on `channel` not taken yet.
  std::size_t count(std::uint32_t channel) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& f : frames_) n += f.channel == channel ? 1 : 0;
    return n;
  }

  std::unique_ptr<Link> link;

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<wire::Frame> frames_;
  std::thread reader_;
};

/// Waits for `done` up to `limit`, looking every few milliseconds.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace tarn_server::test_link
