/*
 * Cuts arriving bytes into lines and builds events from them, keeping an unfinished line and an
 * unfinished event between calls. Feeding checks the line and stream limits, then hands each whole
 * line on to be interpreted; a blank line gives the gathered event to the sink. Any status but
 * More leaves the rest of the bytes unread.
 */
#include "bots/mcp/event_stream.hpp"

#include "core/text_rules.hpp"

namespace tarn::bots {
namespace {

// Also drops the carriage return of a CRLF ending, so "\r" alone counts as a blank line.
std::string_view trim_end(std::string_view line) {
  while (!line.empty()) {
    const char c = line.back();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') break;
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

EventStreamReader::Status EventStreamReader::feed(std::string_view bytes, EventStreamSink& sink) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const auto piece = bytes.substr(0, end);
    // Every line needs room for its line end, so a piece without one is judged the same.
    if (line_.size() + piece.size() + 1 > max_line_) return Status::LineTooLong;
    read_ += piece.size() + (end == bytes.npos ? 0 : 1);
    if (read_ > max_stream_) return Status::StreamTooLong;
    if (end == bytes.npos) {
      line_ += piece;
      return Status::More;
    }
    bytes.remove_prefix(end + 1);
    // A line whole in this piece is read in place, without a copy.
    if (line_.empty()) {
      if (const auto status = take_line(piece, sink); status != Status::More) return status;
      continue;
    }
    line_ += piece;
    const auto status = take_line(line_, sink);
    line_.clear();
    if (status != Status::More) return status;
  }
  return Status::More;
}

EventStreamReader::Status EventStreamReader::take_line(std::string_view raw, EventStreamSink& sink) {
  if (!sink.line()) return Status::Stopped;
  const auto line = trim_end(raw);
  if (line.empty()) {
    // Tests the text, not has_data_: a lone "data:" yields no event.
    if (!event_.data.empty()) {
      StreamEvent done = std::move(event_);
      event_ = {};
      has_data_ = false;
      if (!sink.event(std::move(done))) return Status::Stopped;
    }
    event_ = {};
    has_data_ = false;
    return Status::More;
  }
  if (line.starts_with("data:")) {
    auto value = line.substr(5);
    if (value.starts_with(' ')) value.remove_prefix(1);
    // With a limit of 9, two lines of 4 bytes fail: 4 + 4 + 1 for the joining line feed reaches 9.
    if (event_.data.size() + value.size() + (has_data_ ? 1 : 0) >= max_data_) return Status::DataTooLong;
    if (has_data_) event_.data += '\n';
    event_.data += value;
    has_data_ = true;
  } else if (line.starts_with("event:")) {
    event_.name = std::string(tarn_core::text::trim(line.substr(6)));
  }
  return Status::More;
}

}  // namespace tarn::bots
