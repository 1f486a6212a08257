// The event-stream reader on an 8 MiB ChatGPT stream of text deltas, read in
// the pieces an HTTP body arrives in, against a plain split of the same bytes
// into lines: the reader's cost over the least any line reader must do.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "bots/mcp/event_stream.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kStreamBytes = 8388608;
constexpr std::size_t kPiece = 16384;  // what libcurl hands over at a time

std::string delta_stream() {
  const std::string event =
      "event: response.output_text.delta\n"
      "data: {\"type\":\"response.output_text.delta\",\"item_id\":\"msg_1\",\"output_index\":0,"
      "\"content_index\":0,\"delta\":\"a word \"}\n\n";
  std::string stream;
  stream.reserve(kStreamBytes);
  while (stream.size() + event.size() <= kStreamBytes) stream += event;
  return stream;
}

struct Counter final : tarn::bots::EventStreamSink {
  std::size_t events = 0;
  bool event(tarn::bots::StreamEvent e) override {
    events += e.data.empty() ? 0 : 1;
    return true;
  }
};

std::size_t read_events(std::string_view stream) {
  tarn::bots::EventStreamReader reader(2097152, 2097152, kStreamBytes);
  Counter sink;
  for (std::size_t at = 0; at < stream.size(); at += kPiece) reader.feed(stream.substr(at, kPiece), sink);
  return sink.events;
}

// Lines split at "\n" across pieces, a partial line carried over.
std::size_t split_lines(std::string_view stream) {
  std::size_t lines = 0;
  std::string carried;
  for (std::size_t at = 0; at < stream.size(); at += kPiece) {
    std::string_view piece = stream.substr(at, kPiece);
    for (auto end = piece.find('\n'); end != piece.npos; end = piece.find('\n')) {
      carried.append(piece.substr(0, end));
      benchmark::DoNotOptimize(carried.data());
      lines += 1;
      carried.clear();
      piece.remove_prefix(end + 1);
    }
    carried.append(piece);
  }
  return lines;
}

void BM_ChatGptStreamReaderAgainstLineSplit(benchmark::State& state) {
  const std::string stream = delta_stream();
  Clock::duration reader{};
  Clock::duration split{};
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(read_events(stream));
    const auto middle = Clock::now();
    benchmark::DoNotOptimize(split_lines(stream));
    reader += middle - start;
    split += Clock::now() - middle;
  }
  const auto ms = [&](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["reader_ms"] = ms(reader);
  state.counters["line_split_ms"] = ms(split);
  state.counters["ratio"] = ms(reader) / ms(split);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ChatGptStreamReaderAgainstLineSplit)->Unit(benchmark::kMillisecond);

}  // namespace
