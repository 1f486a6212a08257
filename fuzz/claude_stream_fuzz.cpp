// Claude Code's stream-json output, a line at a time: whatever the lines
// say, the reader does not fail, its reply is exactly the text deltas it
// passed on, in order, and a result it keeps has a text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bots/engines/claude/claude_stream.hpp"
#include "fuzz_check.hpp"

using tarn_fuzz::check;

namespace {

struct Joined final : tarn::bots::DeltaSink {
  std::string text;
  void delta(std::string_view piece) override { text += piece; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  Joined sink;
  tarn::bots::claude::StreamReader reader(sink);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    reader.line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  check(reader.reply() == sink.text, "the reply is the deltas passed on");
  if (const auto& result = reader.result(); result && result->ok) {
    check(!result->stopped, "a stream's own result is never a stop");
  }
  return 0;
}
