#include "pty_daemon/client_handle.hpp"

namespace pty_daemon {

bool ClientQueue::full_for(size_t size) const {
  return lines_.size() >= capacity_ || (bytes_ > 0 && bytes_ + size > byte_capacity_);
}

bool ClientQueue::offer(Line line) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  if (receiver_gone_) {
    open_ = false;
    return false;
  }
  if (full_for(line->size())) {
    fell_behind_.store(true);
    open_ = false;
    ready_.notify_all();
    room_.notify_all();
    return false;
  }
  bytes_ += line->size();
  lines_.push_back(std::move(line));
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
  open_ = false;
  ready_.notify_all();
  room_.notify_all();
}

void ClientQueue::receiver_gone() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  open_ = false;
  lines_.clear();
  bytes_ = 0;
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
  bytes_ = bytes_ >= bytes ? bytes_ - bytes : 0;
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
