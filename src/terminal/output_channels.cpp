#include "terminal/output_channels.hpp"

#include <cstring>

namespace tarn::terminal {

std::vector<std::uint8_t> output_message(std::uint32_t seq, std::string_view bytes) {
  std::vector<std::uint8_t> out(4 + bytes.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((seq >> (8 * i)) & 0xff);
  if (!bytes.empty()) std::memcpy(out.data() + 4, bytes.data(), bytes.size());
  return out;
}

std::uint64_t OutputChannels::attach(const std::string& id, std::uint32_t channel_id, Send send, Room room) {
  std::lock_guard lock(mutex_);
  const std::uint64_t generation = next_generation_++;
  channels_[id] = Entry{channel_id, generation, std::make_shared<Send>(std::move(send)),
                        room ? std::make_shared<Room>(std::move(room)) : nullptr};
  return generation;
}

bool OutputChannels::await_room(const std::string& id, std::chrono::milliseconds most) const {
  std::shared_ptr<Room> room;
  {
    std::lock_guard lock(mutex_);
    if (auto found = channels_.find(id); found != channels_.end()) room = found->second.room;
  }
  return !room || (*room)(most);
}

void OutputChannels::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  channels_.erase(id);
}

void OutputChannels::remove_attached(const std::string& id, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (auto found = channels_.find(id); found != channels_.end() && found->second.generation == generation) {
    channels_.erase(found);
  }
}

bool OutputChannels::attached(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return channels_.contains(id);
}

bool OutputChannels::send(const std::string& id, std::uint32_t seq, std::string_view bytes) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(id);
    if (found == channels_.end()) return false;
    entry = found->second;
  }
  const auto message = output_message(seq, bytes);
  if ((*entry.send)(message)) return true;
  // Only the channel that failed is dropped; a newer attach keeps its own.
  remove_attached(id, entry.generation);
  return false;
}

}  // namespace tarn::terminal
