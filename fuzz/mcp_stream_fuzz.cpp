// An MCP server's event stream, read in pieces as it arrives: the events do
// not depend on where the pieces break, and a tool result made from any of
// them never shows a configured secret.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bots/mcp/event_stream.hpp"
#include "bots/mcp/mcp_redaction.hpp"
#include "core/json.hpp"
#include "fuzz_check.hpp"

using tarn_fuzz::check;
namespace json = tarn_core::json;
namespace mcp = tarn::bots::mcp;

namespace {

constexpr std::string_view kSecret = "s3cret-token-value";

struct Collected final : tarn::bots::EventStreamSink {
  std::vector<tarn::bots::StreamEvent> events;
  // Always returns true, so neither run is cut short by its sink and both can be compared event by
  // event.
  bool event(tarn::bots::StreamEvent event) override {
    events.push_back(std::move(event));
    return true;
  }
};

// Feeds consecutive slices to a fresh reader, so nothing carries over between runs, and stops
// early once the status is no longer More. The last slice may be shorter, as substr clamps it. The
// piece size must be at least 1, or the loop would never advance.
tarn::bots::EventStreamReader::Status read_in_pieces(std::string_view text, std::size_t piece, Collected& sink) {
  tarn::bots::EventStreamReader reader(4096, 65536);
  auto status = tarn::bots::EventStreamReader::Status::More;
  for (std::size_t at = 0; at < text.size() && status == tarn::bots::EventStreamReader::Status::More; at += piece) {
    status = reader.feed(text.substr(at, piece), sink);
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Gives 1 to 7 bytes: a first byte of 9 gives 1 + 2 = 3, so an 8-byte text arrives as 3, 3 and
  // 2.
  const std::size_t piece = 1 + data[0] % 7;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Collected whole, pieces;
  // One more than the length puts the whole text in a single feed and keeps the step above zero
  // when the text is empty.
  const auto whole_status = read_in_pieces(text, text.size() + 1, whole);
  const auto piece_status = read_in_pieces(text, piece, pieces);
  check(whole_status == piece_status, "the stream ends the same however it is cut");
  // Must come before the loop, which uses one index for both lists.
  check(whole.events.size() == pieces.events.size(), "the same number of events however the stream is cut");
  for (std::size_t i = 0; i < whole.events.size(); ++i) {
    check(whole.events[i].name == pieces.events[i].name && whole.events[i].data == pieces.events[i].data,
          "the same events however the stream is cut");
  }

  const mcp::SecretValues secrets{std::string(kSecret)};
  // The whole run's events are enough here, since the pieces were just shown to match them.
  for (const auto& event : whole.events) {
    auto message = json::parse(event.data);
    if (!message) continue;
    const mcp::ToolAnswer answer = mcp::convert_tool_result(*message, secrets);
    check(answer.text.find(kSecret) == std::string::npos, "a configured secret never reaches the bot");
  }
  return 0;
}
