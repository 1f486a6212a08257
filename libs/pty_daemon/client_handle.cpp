#include "pty_daemon/client_handle.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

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

void ClientQueue::write_through(int fd) {
  std::lock_guard lock(mutex_);
  fd_ = fd;
}

bool ClientQueue::try_write_through(std::unique_lock<std::mutex>& lock, Line& line) {
  if (fd_ < 0 || writing_ || writer_busy_ || !lines_.empty() || line->size() > kWriteThroughBytes) return false;
  const int fd = fd_;
  writing_ = true;
  bytes_ += line->size();
  lock.unlock();
  ssize_t wrote = 0;
  do {
    wrote = ::send(fd, line->data(), line->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (wrote < 0 && errno == EINTR);
  lock.lock();
  writing_ = false;
  const bool was_backed_up = backed_up();
  const size_t sent = wrote > 0 ? static_cast<size_t>(wrote) : 0;
  bytes_ -= sent;
  if (sent > 0) progress_at_ = Clock::now();
  if (sent < line->size()) {
    // The rest goes first, before what was offered meanwhile; a failed write
    // is the writer's to find.
    lines_.push_front(sent == 0 ? std::move(line) : std::make_shared<const std::string>(line->substr(sent)));
  }
  ring_if_room(was_backed_up);
  written_through_.notify_all();
  // The writer only wakes for what it has to do.
  if (!lines_.empty() || !open_) ready_.notify_all();
  room_.notify_all();
  return true;
}

bool ClientQueue::offer(Line line) {
  std::unique_lock lock(mutex_);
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
  if (try_write_through(lock, line)) return true;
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
  if (try_write_through(lock, line)) return true;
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
  std::unique_lock lock(mutex_);
  written_through_.wait(lock, [&] { return !writing_; });
  fd_ = -1;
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
  writer_busy_ = false;
  // A sender's write under way goes first: what it leaves waits in front.
  ready_.wait(lock, [&] { return !writing_ && (!lines_.empty() || !open_); });
  std::vector<Line> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  writer_busy_ = !out.empty();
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
