#include "pty_daemon/scrollback_buffer.hpp"

namespace pty_daemon {

namespace replay_state {

void apply_output(ScrollbackBuffer& buffer, std::string chunk) {
  buffer.total += chunk.size();
  buffer.chunks.push_back(std::move(chunk));
  while (buffer.total > buffer.limit && buffer.chunks.size() > 1) {
    std::string& oldest = buffer.chunks.front();
    buffer.total -= oldest.size();
    buffer.replay.feed(oldest);
    buffer.chunks.pop_front();
  }
}

std::string replay_bytes(const ScrollbackBuffer& buffer) {
  ReplayState copy = buffer.replay;
  if (copy.parser_state() == ParserState::Ground) {
    return copy.render() + scrollback_buffer::snapshot(buffer);
  }
  // The kept text starts inside an escape sequence cut by the eviction: skip
  // its tail. Ground is only reached on an ASCII byte, so the resume point is
  // always a character boundary.
  for (size_t index = 0; index < buffer.chunks.size(); ++index) {
    const std::string& chunk = buffer.chunks[index];
    for (size_t offset = 0; offset < chunk.size(); ++offset) {
      copy.feed(std::string_view(chunk).substr(offset, 1));
      if (copy.parser_state() == ParserState::Ground) {
        return copy.render() + scrollback_buffer::text_from(buffer, index, offset + 1);
      }
    }
  }
  return copy.render();
}

}  // namespace replay_state

namespace scrollback_buffer {

std::string text_from(const ScrollbackBuffer& buffer, size_t index, size_t offset) {
  std::string out;
  size_t size = 0;
  for (size_t i = index; i < buffer.chunks.size(); ++i) size += buffer.chunks[i].size();
  out.reserve(size);
  for (size_t i = index; i < buffer.chunks.size(); ++i) {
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
