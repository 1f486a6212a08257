#include "pty_daemon/client_handle.hpp"

namespace pty_daemon {

bool ClientQueue::offer(Line line) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  if (receiver_gone_) {
    open_ = false;
    return false;
  }
  if (lines_.size() >= capacity_) {
    fell_behind_.store(true);
    open_ = false;
    ready_.notify_all();
    return false;
  }
  lines_.push_back(std::move(line));
  if (lines_.size() == 1) ready_.notify_all();
  return true;
}

void ClientQueue::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  ready_.notify_all();
}

void ClientQueue::receiver_gone() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  open_ = false;
  lines_.clear();
}

std::vector<Line> ClientQueue::take_all() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !lines_.empty() || !open_; });
  std::vector<Line> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  return out;
}

namespace server {

bool send_line(ClientHandle& client, Line line) { return client.queue().offer(std::move(line)); }

bool send_to_client(ClientHandle& client, const Message& message) {
  return send_line(client, std::make_shared<const std::string>(encode_message_line(message)));
}

}  // namespace server
}  // namespace pty_daemon
