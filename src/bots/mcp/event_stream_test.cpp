/*
 * Checks the event stream reader through a sink that records what it is given: first how events
 * are assembled, then where each limit ends the reading. The limit cases sit in pairs on both
 * sides of a boundary, so a change by one byte shows up.
 */
#include "bots/mcp/event_stream.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarn::bots {
namespace {

// Allows stop_after lines and refuses the next one, which is still counted.
struct Recorder final : EventStreamSink {
  std::vector<StreamEvent> events;
  std::size_t lines = 0;
  std::size_t stop_after = 1000;
  bool line() override { return ++lines <= stop_after; }
  bool event(StreamEvent e) override {
    events.push_back(std::move(e));
    return true;
  }
};

// Feeding single bytes splits every field name and CRLF across calls, which exercises the kept
// partial line; feeding the whole text exercises lines read in place.
TEST(EventStream, GathersEventsFromPiecesAndLines) {
  const std::string stream =
      "event: endpoint\r\ndata: /messages?s=1\r\n\r\n"
      ": a comment\nid: 7\nretry: 10\ndata:{\"a\":\ndata:  1}\n\n"
      "event: ignored-name-only\n\n"
      "data:\n\n"
      "data: last";
  // Byte by byte and whole give the same events.
  for (const std::size_t step : {std::size_t{1}, stream.size()}) {
    EventStreamReader reader(1048575, 1048575);
    Recorder sink;
    for (std::size_t at = 0; at < stream.size(); at += step) {
      ASSERT_EQ(reader.feed(std::string_view(stream).substr(at, step), sink), EventStreamReader::Status::More);
    }
    ASSERT_EQ(sink.events.size(), 2u) << "an empty data line and unfinished data dispatch nothing";
    EXPECT_EQ(sink.events[0].name, "endpoint");
    EXPECT_EQ(sink.events[0].data, "/messages?s=1");
    EXPECT_EQ(sink.events[1].name, "");
    EXPECT_EQ(sink.events[1].data, "{\"a\":\n 1}") << "one leading space dropped, pieces joined by a line feed";
  }
}

// The stream cases count line feeds: 8 + 7 bytes just fit 15, while 8 + 8 do not, even when the
// second line is unfinished.
TEST(EventStream, LimitsEndTheReading) {
  const struct {
    std::string bytes;
    std::size_t max_line;
    std::size_t max_data;
    EventStreamReader::Status status;
    std::size_t max_stream = 1000;
  } cases[] = {
      {std::string(9, 'x') + "\n", 10, 100, EventStreamReader::Status::More},
      {std::string(10, 'x') + "\n", 10, 100, EventStreamReader::Status::LineTooLong},
      {std::string(10, 'x'), 10, 100, EventStreamReader::Status::LineTooLong},
      {"data: 12345678\n", 100, 9, EventStreamReader::Status::More},
      {"data: 123456789\n", 100, 9, EventStreamReader::Status::DataTooLong},
      {"data: 1234\ndata: 1234\n", 100, 9, EventStreamReader::Status::DataTooLong},
      {": 12345\n: 1234\n", 100, 100, EventStreamReader::Status::More, 15},
      {": 12345\n: 12345\n", 100, 100, EventStreamReader::Status::StreamTooLong, 15},
      {": 12345\n: 123456", 100, 100, EventStreamReader::Status::StreamTooLong, 15},
  };
  for (const auto& c : cases) {
    EventStreamReader reader(c.max_line, c.max_data, c.max_stream);
    Recorder sink;
    EXPECT_EQ(reader.feed(c.bytes, sink), c.status) << c.bytes;
  }
  EventStreamReader reader(100, 100);
  Recorder sink;
  sink.stop_after = 2;
  EXPECT_EQ(reader.feed("a\nb\nc\n", sink), EventStreamReader::Status::Stopped);
  // The third line is announced and refused, so the count is 3 though only two were interpreted.
  EXPECT_EQ(sink.lines, 3u);
}

}  // namespace
}  // namespace tarn::bots
