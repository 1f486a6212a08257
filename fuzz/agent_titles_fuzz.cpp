// What agents and their app servers hand the title followers, on any bytes:
// Claude Code transcript lines, the Codex endpoint file, the app server's
// startup announcement and its JSON-RPC messages (one per line).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "agents/claude_transcript.hpp"
#include "agents/codex_app_server.hpp"
#include "agents/codex_endpoint.hpp"
#include "agents/codex_title_client.hpp"
#include "fuzz_check.hpp"

using tarn_fuzz::check;

namespace {

const std::filesystem::path& scratch() {
  // The process id in the name keeps fuzz processes running side by side from overwriting each
  // other's file, and the static builds the path once, so each call in a process reuses one file.
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tarn-titles-fuzz-" + std::to_string(::getpid()));
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    // The stream is a temporary, so it is flushed and closed when this statement ends, before the
    // readers below open the path.
    std::ofstream(scratch(), std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));
  }
  tarn::agents::ClaudeTranscriptTitle reader;
  if (auto title = reader.read(scratch())) check(!title->empty(), "a title is never empty");
  if (auto endpoint = tarn::agents::read_endpoint(scratch())) {
    check(endpoint->port != 0 && tarn::agents::valid_capability_token(endpoint->token), "only a valid endpoint reads");
  }
  // One exchange takes all the lines, so what an earlier line changed in it is still there for the
  // next.
  tarn::agents::TitleExchange exchange("019a-thread");
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (auto port = tarn::agents::announced_port(line)) check(*port != 0, "port 0 is never announced");
    auto step = exchange.take(line);
    if (step.title) check(!step.title->empty(), "a Codex title is never empty");
    // Without this break, npos + 1 would wrap to 0, remove_prefix would drop nothing, and a last
    // line without a line feed would loop forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::error_code ignored;
  std::filesystem::remove(scratch(), ignored);
  return 0;
}
