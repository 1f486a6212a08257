#pragma once
// Reads a text/event-stream body as it arrives: splits it into lines with a
// bounded line length, gathers "data:" lines into events with a bounded
// size, and hands over each finished event with its "event:" name. Other
// fields ("id:", "retry:") and comments are passed over. A whole stream may
// be bounded too.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace tarn::bots {

struct StreamEvent {
  std::string name;  // the "event:" field, trimmed; empty when the event had none
  std::string data;  // the "data:" lines joined by line feeds
};

class EventStreamSink {
 public:
  virtual ~EventStreamSink() = default;
  /// Called before each line is looked at; false ends the reading.
  virtual bool line() { return true; }
  /// A finished event with data; false ends the reading.
  virtual bool event(StreamEvent event) = 0;
};

class EventStreamReader {
 public:
  enum class Status { More, Stopped, LineTooLong, DataTooLong, StreamTooLong };

  /// `max_line` is the most bytes of a line with its line end; an event's
  /// data must stay below `max_data`; the lines read in all may hold at most
  /// `max_stream` bytes.
  EventStreamReader(std::size_t max_line, std::size_t max_data,
                    std::size_t max_stream = std::numeric_limits<std::size_t>::max())
      : max_line_(max_line), max_data_(max_data), max_stream_(max_stream) {}

  /// Reads `bytes`; More while the stream may go on, else why it ended.
  Status feed(std::string_view bytes, EventStreamSink& sink);

 private:
  Status take_line(std::string_view line, EventStreamSink& sink);
  std::size_t max_line_;
  std::size_t max_data_;
  std::size_t max_stream_;
  std::size_t read_ = 0;
  std::string line_;
  StreamEvent event_;
  bool has_data_ = false;
};

}  // namespace tarn::bots
