#include "pty_daemon/scrollback_buffer.hpp"

#include <algorithm>

namespace pty_daemon {

namespace replay_state {

void apply_output(ScrollbackBuffer& buffer, std::string chunk) {
  buffer.total += chunk.size();
  buffer.chunks.push_back(std::move(chunk));
  while (buffer.total > buffer.limit && buffer.chunks.size() > 1) {
    std::string& oldest = buffer.chunks.front();
    buffer.total -= oldest.size();
    buffer.evicted += oldest.size();
    buffer.replay.feed(oldest);
    buffer.chunks.pop_front();
  }
}

std::string replay_bytes(const ScrollbackBuffer& buffer) { return replay_bytes(buffer, buffer.chunks.size()); }

std::string replay_bytes(const ScrollbackBuffer& buffer, size_t count) {
  count = std::min(count, buffer.chunks.size());
  ReplayState copy = buffer.replay;
  if (copy.parser_state() == ParserState::Ground) {
    return copy.render() + scrollback_buffer::text_from(buffer, 0, 0, count);
  }
  // The kept text starts inside an escape sequence cut by the eviction: skip
  // its tail. Ground is only reached on an ASCII byte, so the resume point is
  // always a character boundary.
  for (size_t index = 0; index < count; ++index) {
    const std::string& chunk = buffer.chunks[index];
    for (size_t offset = 0; offset < chunk.size(); ++offset) {
      copy.feed(std::string_view(chunk).substr(offset, 1));
      if (copy.parser_state() == ParserState::Ground) {
        return copy.render() + scrollback_buffer::text_from(buffer, index, offset + 1, count);
      }
    }
  }
  return copy.render();
}

}  // namespace replay_state

namespace scrollback_buffer {

std::string text_from(const ScrollbackBuffer& buffer, size_t index, size_t offset, size_t end) {
  end = std::min(end, buffer.chunks.size());
  std::string out;
  size_t size = 0;
  for (size_t i = index; i < end; ++i) size += buffer.chunks[i].size();
  out.reserve(size);
  for (size_t i = index; i < end; ++i) {
    const std::string& chunk = buffer.chunks[i];
    if (i == index) {
      if (offset < chunk.size()) out.append(chunk, offset);
    } else {
      out.append(chunk);
    }
  }
  return out;
}

std::string snapshot(const ScrollbackBuffer& buffer) { return text_from(buffer, 0, 0); }

}  // namespace scrollback_buffer
}  // namespace pty_daemon
