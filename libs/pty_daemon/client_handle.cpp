#include "pty_daemon/client_handle.hpp"

#include <algorithm>

#include "pty_daemon/wakeup.hpp"

namespace pty_daemon {

bool ClientQueue::full_for(size_t size) const {
  return lines_.size() >= capacity_ || (bytes_ > 0 && bytes_ + size > byte_capacity_);
}

bool ClientQueue::backed_up() const {
  return open_ && !receiver_gone_ && (bytes_ >= std::min(kHoldBackBytes, byte_capacity_ / 2) || lines_.size() >= capacity_ / 2);
}

void ClientQueue::ring_if_room(bool was_backed_up) {
  if (!was_backed_up || backed_up()) return;
  for (const auto& weak : room_wakeups_) {
    if (auto wakeup = weak.lock()) wakeup->ring();
  }
}

std::optional<Clock::time_point> ClientQueue::holding_back(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!backed_up() || now - progress_at_ >= kStallTime) return std::nullopt;
  return progress_at_ + kStallTime;
}

void ClientQueue::wake_on_room(const std::shared_ptr<Wakeup>& wakeup) {
  std::lock_guard lock(mutex_);
  std::erase_if(room_wakeups_, [](const auto& weak) { return weak.expired(); });
  const bool known = std::any_of(room_wakeups_.begin(), room_wakeups_.end(),
                                 [&](const auto& weak) { return weak.lock() == wakeup; });
  if (!known) room_wakeups_.push_back(wakeup);
}

bool ClientQueue::offer(Line line) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  if (receiver_gone_) {
    open_ = false;
    return false;
  }
  if (full_for(line->size())) {
    const bool was_backed_up = backed_up();
    fell_behind_.store(true);
    open_ = false;
    ring_if_room(was_backed_up);
    ready_.notify_all();
    room_.notify_all();
    return false;
  }
  const bool was_backed_up = backed_up();
  bytes_ += line->size();
  lines_.push_back(std::move(line));
  if (!was_backed_up && backed_up()) progress_at_ = Clock::now();
  if (lines_.size() == 1) ready_.notify_all();
  return true;
}

bool ClientQueue::offer_waiting(Line line) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] {
    return !open_ || receiver_gone_ || (lines_.size() < capacity_ / 2 && bytes_ < byte_capacity_ / 2);
  });
  if (!open_ || receiver_gone_) {
    open_ = false;
    return false;
  }
  bytes_ += line->size();
  lines_.push_back(std::move(line));
  if (lines_.size() == 1) ready_.notify_all();
  return true;
}

void ClientQueue::close() {
  std::lock_guard lock(mutex_);
  const bool was_backed_up = backed_up();
  open_ = false;
  ring_if_room(was_backed_up);
  ready_.notify_all();
  room_.notify_all();
}

void ClientQueue::receiver_gone() {
  std::lock_guard lock(mutex_);
  const bool was_backed_up = backed_up();
  receiver_gone_ = true;
  open_ = false;
  lines_.clear();
  bytes_ = 0;
  ring_if_room(was_backed_up);
  room_.notify_all();
}

std::vector<Line> ClientQueue::take_all() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !lines_.empty() || !open_; });
  std::vector<Line> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  return out;
}

bool ClientQueue::written(size_t bytes) {
  std::lock_guard lock(mutex_);
  const bool was_backed_up = backed_up();
  bytes_ = bytes_ >= bytes ? bytes_ - bytes : 0;
  progress_at_ = Clock::now();
  ring_if_room(was_backed_up);
  room_.notify_all();
  return lines_.empty();
}

bool ClientQueue::wait_drained(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return room_.wait_until(lock, deadline, [&] { return receiver_gone_ || (lines_.empty() && bytes_ == 0); });
}

namespace server {

bool send_line(ClientHandle& client, Line line) { return client.queue().offer(std::move(line)); }

bool send_to_client(ClientHandle& client, const Message& message) {
  return send_line(client, std::make_shared<const std::string>(encode_message_line(message)));
}

bool send_reply(ClientHandle& client, const Message& message) {
  return client.queue().offer_waiting(std::make_shared<const std::string>(encode_message_line(message)));
}

}  // namespace server
}  // namespace pty_daemon
