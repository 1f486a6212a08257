/*
 * Carries messages from sender threads to page polls through per-channel buffers kept in
 * `channels_` under one mutex. A send appends to `filling`; when the next message would not fit,
 * the text is cut off under a batch number, encoded unlocked and filed in `ready`. Both `poll` and
 * `flush` get their data from `take`: a poll that finds none is parked, and a later send posts a
 * flush to answer it. `held_bytes` grows in `queue` and shrinks in `take`, which drives overflow,
 * waiting and catching up. Replies, pushes and encoding run with the mutex released, so a callback
 * may call the hub again.
 */
#include "shell/channel_hub.hpp"

#include <glib.h>

#include <array>
#include <vector>

namespace tarn::shell {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: one table look-up for each half
// of a 3-byte group.
constexpr std::array<std::uint16_t, 4096> make_pairs() {
  std::array<std::uint16_t, 4096> pairs{};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto first = static_cast<unsigned char>(kAlphabet[i >> 6]);
    const auto second = static_cast<unsigned char>(kAlphabet[i & 63]);
    // The first character sits in the low byte: index 1 gives 'A' (0x41) and 'B' (0x42), stored as
    // 0x4241. `encode_base64` takes the halves apart in the same order.
    pairs[i] = static_cast<std::uint16_t>(first | (second << 8));  // little-endian byte order when stored
  }
  return pairs;
}
constexpr auto kPairs = make_pairs();

void put_u32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                         static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
  out.append(bytes, 4);
}

// GLib counts a thread as owner only while it has the default context acquired, as it does when
// running the main loop.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace

const char* kind_name(ChannelPoll::Kind kind) {
  static constexpr const char* kKinds[] = {"data", "idle", "closed"};
  // Indexed by the enum's value, so the names must stay in the order of `Kind`.
  return kKinds[static_cast<int>(kind)];
}

std::string encode_base64(std::string_view bytes) {
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters, and empty input gives none.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* at = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" makes 0x4D616E: the upper 12 bits, 0x4D6, look up "TW" and the lower, 0x16E, look up
    // "Fu".
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    const std::uint16_t high = kPairs[group >> 12];
    const std::uint16_t low = kPairs[group & 0xFFF];
    at[0] = static_cast<char>(high & 0xFF);
    at[1] = static_cast<char>(high >> 8);
    at[2] = static_cast<char>(low & 0xFF);
    at[3] = static_cast<char>(low >> 8);
    at += 4;
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // One or two bytes are left, with zero bits in place of the absent ones: "M" becomes "TQ=="
    // and "Ma" becomes "TWE=".
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    at[0] = kAlphabet[group >> 18];
    at[1] = kAlphabet[(group >> 12) & 63];
    at[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    at[3] = '=';
  }
  return out;
}

ChannelHub::ChannelHub(MainPoster post, Options options, MainPoster post_now, PushAnswer push)
    : post_(std::move(post)), post_now_(std::move(post_now)), push_(std::move(push)), options_(options) {}

ChannelHub::~ChannelHub() {
  std::lock_guard lock(mutex_);
  channels_.clear();
  room_.notify_all();
}

std::uint32_t ChannelHub::open(ViewId view) {
  std::lock_guard lock(mutex_);
  const std::uint32_t id = next_id_++;
  channels_[id].view = view;
  return id;
}

void ChannelHub::close(std::uint32_t id) {
  std::deque<Parked> parked;
  std::optional<ViewId> resting;
  {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(id);
    // Closing twice is harmless: an overflow's posted close may find the channel already ended by
    // another path.
    if (found == channels_.end()) {
      return;
    }
    parked = std::move(found->second.parked);
    if (found->second.resting) {
      resting = found->second.view;
    }
    channels_.erase(found);
    // Waiting senders look the channel up again, find it erased and give up.
    room_.notify_all();
  }
  for (Parked& p : parked) {
    p.reply(ChannelPoll{ChannelPoll::Kind::Closed});
  }
  // A resting page has no poll to hear of the end on.
  if (resting) {
    // `push_` is set here, since `expire` marks a channel resting only when there is one.
    push_(*resting, id, ChannelPoll{ChannelPoll::Kind::Closed});
  }
}

void ChannelHub::forget_view(ViewId view) {
  // The ids are gathered first because `close` takes the mutex itself and erases from the map
  // being walked.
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

// The pointer holds until the channel is erased, so it must be looked up again after any unlock or
// wait.
ChannelHub::Channel* ChannelHub::find(std::uint32_t id) {
  auto found = channels_.find(id);
  return found == channels_.end() ? nullptr : &found->second;
}

// Leaves `held_bytes` alone: a batch being encoded still counts against the limit until `take`
// hands it out.
ChannelHub::Cut ChannelHub::cut(Channel& channel) {
  Cut out{channel.next_batch++, std::move(channel.filling)};
  channel.filling.clear();
  channel.filling.reserve(options_.batch_bytes);
  return out;
}

void ChannelHub::add_ready(Channel& channel, Ready ready) {
  // Concurrent senders may finish out of order; keep the queue by number.
  auto at = channel.ready.end();
  // With 2 and 4 queued, a late 3 steps back past 4 and lands between them.
  while (at != channel.ready.begin() && std::prev(at)->number > ready.number) {
    --at;
  }
  channel.ready.insert(at, std::move(ready));
}

void ChannelHub::schedule_flush(std::uint32_t id, Channel& channel, bool now) {
  // One pending flush is enough, as it goes on answering until polls or data run out.
  if (channel.flush_posted) {
    return;
  }
  channel.flush_posted = true;
  MainPoster& post = now && post_now_ ? post_now_ : post_;
  // Runs with the mutex held, so the poster must queue the task and not call it here: `flush`
  // locks the same mutex. The id is captured, not the channel, which may be gone by then.
  post([this, id] { flush(id); });
}

bool ChannelHub::send(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) {
  return queue(channel_id, bytes, false);
}

bool ChannelHub::send_waiting(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) {
  // The main thread must not wait, because the polls and flushes that make room run on it.
  return queue(channel_id, bytes, !on_main_thread());
}

bool ChannelHub::queue(std::uint32_t channel_id, std::span<const std::uint8_t> bytes, bool wait) {
  const std::size_t size = 4 + bytes.size();
  std::unique_lock lock(mutex_);
  Channel* channel = find(channel_id);
  const auto full = [&] {
    // An empty channel is never full, so a message larger than the limit still passes instead of
    // waiting forever. With a limit of 4096, messages of 600 bytes count 604 each: six hold 3624,
    // and a seventh would make 4228.
    return channel != nullptr && channel->held_bytes > 0 && channel->held_bytes + size > options_.queue_limit;
  };
  if (channel != nullptr && wait) channel->paced = true;
  if (full() && wait) {
    room_.wait(lock, [&] {
      channel = find(channel_id);
      return !full();
    });
  }
  if (channel == nullptr || channel->ended) {
    return false;
  }
  if (full()) {
    // The page is far behind: end the channel rather than hold the sender up.
    channel->ended = true;
    post_([this, channel_id] { close(channel_id); });
    return false;
  }
  std::optional<Cut> batch;
  // Messages are never split. With a batch size of 14, two 3-byte messages (7 bytes each with the
  // length) fill it and the third starts the next; one too large for any batch goes into an empty
  // buffer alone.
  if (!channel->filling.empty() && channel->filling.size() + size > options_.batch_bytes) {
    batch = cut(*channel);
  }
  channel->last_sent = Clock::now();
  put_u32(channel->filling, static_cast<std::uint32_t>(bytes.size()));
  channel->filling.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  channel->held_bytes += size;
  if (!batch) {
    if (!channel->parked.empty() || channel->resting) {
      // Nothing to merge with after a quiet spell: waiting would only delay an echo.
      const bool quiet = !channel->last_data || Clock::now() - *channel->last_data >= options_.quiet_gap;
      schedule_flush(channel_id, *channel, quiet);
    }
    return true;
  }
  // The full batch is encoded here, on the sender's thread, outside the lock.
  lock.unlock();
  Ready ready{batch->number, batch->raw.size(), encode_base64(batch->raw)};
  batch.reset();
  lock.lock();
  // The channel may have been closed during the encoding, so the old pointer cannot be used.
  if (Channel* again = find(channel_id)) {
    add_ready(*again, std::move(ready));
    if (!again->parked.empty() || again->resting) {
      schedule_flush(channel_id, *again, true);
    }
  }
  return true;
}

bool ChannelHub::await_room(std::uint32_t channel_id, std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  // Marked even when there is room already, and never unmarked: from here on `poll` will not end
  // this channel for catching up.
  if (Channel* channel = find(channel_id)) channel->paced = true;
  return room_.wait_for(lock, most, [&] {
    const Channel* channel = find(channel_id);
    // An ended channel counts as room too, so the sender goes on to `send` and learns of the end
    // from its false.
    return channel == nullptr || channel->ended || channel->held_bytes <= options_.pace_bytes;
  });
}

std::optional<ChannelPoll> ChannelHub::take(Channel& channel, bool& encode) {
  encode = false;
  if (!channel.ready.empty()) {
    // Batch numbers keep the page's order.
    Ready ready = std::move(channel.ready.front());
    channel.ready.pop_front();
    channel.held_bytes -= ready.raw_bytes;
    channel.last_data = Clock::now();
    room_.notify_all();
    return ChannelPoll{ChannelPoll::Kind::Data, ready.number, std::move(ready.base64)};
  }
  if (channel.filling.empty()) {
    return std::nullopt;  // nothing, or a batch still being encoded by its sender
  }
  // A partly filled batch: its raw bytes, for the caller to encode unlocked.
  Cut part = cut(channel);
  channel.held_bytes -= part.raw.size();
  channel.last_data = Clock::now();
  room_.notify_all();
  encode = true;
  return ChannelPoll{ChannelPoll::Kind::Data, part.number, std::move(part.raw)};
}

void ChannelHub::flush(std::uint32_t id) {
  for (;;) {
    PollReply reply;
    std::optional<ChannelPoll> answer;
    bool encode = false;
    std::optional<ViewId> push_to;
    {
      std::lock_guard lock(mutex_);
      Channel* channel = find(id);
      if (channel == nullptr) {
        return;
      }
      // Cleared before taking data, so a message queued after this lock is released can post a new
      // flush.
      channel->flush_posted = false;
      const bool resting = channel->parked.empty() && channel->resting;
      // `take` removes what it returns, so it is called only once there is a parked poll or a
      // resting page to receive it.
      if ((channel->parked.empty() && !resting) || !(answer = take(*channel, encode))) {
        return;
      }
      if (resting) {
        // Woken by this push, the page polls again for the rest.
        channel->resting = false;
        push_to = channel->view;
      } else {
        reply = std::move(channel->parked.front().reply);
        channel->parked.pop_front();
      }
    }
    if (encode) {
      answer->base64 = encode_base64(answer->base64);
    }
    if (push_to) {
      push_(*push_to, id, std::move(*answer));
      return;
    }
    reply(std::move(*answer));
  }
}

void ChannelHub::poll(std::uint32_t id, ViewId view, PollReply reply, Clock::time_point now) {
  ChannelPoll answer;
  bool encode = false;
  bool catch_up = false;
  {
    std::lock_guard lock(mutex_);
    Channel* channel = find(id);
    if (channel != nullptr && channel->view == view) {
      channel->resting = false;  // polling again
      // `last_sent` is meaningful here, since bytes are held only after a send.
      catch_up = !channel->paced && channel->held_bytes > options_.catch_up_bytes &&
                 now - channel->last_sent >= options_.quiet_end;
    }
    if (channel == nullptr || channel->view != view || catch_up) {
      answer.kind = ChannelPoll::Kind::Closed;
    } else if (auto data = take(*channel, encode)) {
      answer = std::move(*data);
    } else if (channel->parked.size() < options_.parked_polls) {
      channel->parked.push_back(Parked{std::move(reply), now});
      // The reply now belongs to the parked poll, so the code below must not run.
      return;
    }  // a page asking for more polls than allowed gets Idle at once
  }
  if (catch_up) {
    // Also answers the channel's other parked polls. `resting` was cleared above, so no push
    // follows and this caller hears Closed from its own reply.
    close(id);
  }
  if (encode) {
    answer.base64 = encode_base64(answer.base64);
  }
  reply(std::move(answer));
}

void ChannelHub::expire(Clock::time_point deadline) {
  std::vector<PollReply> idle;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, channel] : channels_) {
      const std::size_t before = idle.size();
      // Polls are parked in order of arrival, so the walk stops at the first that is recent
      // enough; one parked exactly at `deadline` stays.
      while (!channel.parked.empty() && channel.parked.front().since < deadline) {
        idle.push_back(std::move(channel.parked.front().reply));
        channel.parked.pop_front();
      }
      // Told Idle with no poll left, the page polls no more: what comes next is pushed.
      if (idle.size() > before && channel.parked.empty() && push_) {
        channel.resting = true;
      }
    }
  }
  for (PollReply& reply : idle) {
    reply(ChannelPoll{ChannelPoll::Kind::Idle});
  }
}

std::optional<Clock::time_point> ChannelHub::oldest_parked() const {
  std::lock_guard lock(mutex_);
  std::optional<Clock::time_point> oldest;
  for (const auto& [id, channel] : channels_) {
    // The front of each queue is that channel's oldest poll, so comparing the fronts is enough.
    if (!channel.parked.empty() && (!oldest || channel.parked.front().since < *oldest)) {
      oldest = channel.parked.front().since;
    }
  }
  return oldest;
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
