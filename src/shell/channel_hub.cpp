#include "shell/channel_hub.hpp"

#include <glib.h>

#include <vector>

namespace tarn::shell {
namespace {

std::string to_base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text(encoded);
  g_free(encoded);
  return text;
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

}  // namespace

ChannelHub::ChannelHub(MainPoster post, Options options) : post_(std::move(post)), options_(options) {}

std::uint32_t ChannelHub::open(ViewId view) {
  std::lock_guard lock(mutex_);
  const std::uint32_t id = next_id_++;
  channels_[id].view = view;
  return id;
}

void ChannelHub::close(std::uint32_t id) {
  std::deque<Parked> parked;
  {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(id);
    if (found == channels_.end()) {
      return;
    }
    parked = std::move(found->second.parked);
    channels_.erase(found);
  }
  for (Parked& p : parked) {
    p.reply(ChannelPoll{ChannelPoll::Kind::Closed});
  }
}

void ChannelHub::forget_view(ViewId view) {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, channel] : channels_) {
      if (channel.view == view) {
        ids.push_back(id);
      }
    }
  }
  for (std::uint32_t id : ids) {
    close(id);
  }
}

bool ChannelHub::send(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  auto found = channels_.find(channel_id);
  if (found == channels_.end()) {
    return false;
  }
  Channel& channel = found->second;
  channel.queued.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!channel.parked.empty() && !channel.flush_posted) {
    channel.flush_posted = true;
    post_([this, channel_id] { flush(channel_id); });
  }
  return true;
}

std::string ChannelHub::take_batch(Channel& channel) {
  std::string batch;
  while (!channel.queued.empty() && (batch.empty() || batch.size() + channel.queued.front().size() + 4 <=
                                                          options_.batch_bytes)) {
    const std::string& message = channel.queued.front();
    put_u32(batch, static_cast<std::uint32_t>(message.size()));
    batch += message;
    channel.queued.pop_front();
  }
  return batch;
}

void ChannelHub::flush(std::uint32_t id) {
  for (;;) {
    PollReply reply;
    std::string batch;
    std::uint32_t number = 0;
    {
      std::lock_guard lock(mutex_);
      auto found = channels_.find(id);
      if (found == channels_.end()) {
        return;
      }
      Channel& channel = found->second;
      channel.flush_posted = false;
      if (channel.parked.empty() || channel.queued.empty()) {
        return;
      }
      reply = std::move(channel.parked.front().reply);
      channel.parked.pop_front();
      batch = take_batch(channel);
      number = channel.next_batch++;
    }
    reply(ChannelPoll{ChannelPoll::Kind::Data, number, to_base64(batch)});
  }
}

void ChannelHub::poll(std::uint32_t id, ViewId view, PollReply reply, Clock::time_point now) {
  ChannelPoll answer;
  {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(id);
    if (found == channels_.end() || found->second.view != view) {
      answer.kind = ChannelPoll::Kind::Closed;
    } else if (Channel& channel = found->second; !channel.queued.empty()) {
      // Waiting messages go out at once; batch numbers keep the page's order.
      answer.kind = ChannelPoll::Kind::Data;
      answer.batch = channel.next_batch++;
      answer.base64 = take_batch(channel);
    } else if (channel.parked.size() < options_.parked_polls) {
      channel.parked.push_back(Parked{std::move(reply), now});
      return;
    }  // a page asking for more polls than allowed gets Idle at once
  }
  if (answer.kind == ChannelPoll::Kind::Data) {
    answer.base64 = to_base64(answer.base64);
  }
  reply(std::move(answer));
}

void ChannelHub::expire(Clock::time_point deadline) {
  std::vector<PollReply> idle;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, channel] : channels_) {
      while (!channel.parked.empty() && channel.parked.front().since < deadline) {
        idle.push_back(std::move(channel.parked.front().reply));
        channel.parked.pop_front();
      }
    }
  }
  for (PollReply& reply : idle) {
    reply(ChannelPoll{ChannelPoll::Kind::Idle});
  }
}

std::optional<ViewId> ChannelHub::owner(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto found = channels_.find(id);
  if (found == channels_.end()) {
    return std::nullopt;
  }
  return found->second.view;
}

}  // namespace tarn::shell
