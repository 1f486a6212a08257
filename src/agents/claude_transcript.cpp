/*
 * Follows the title of a conversation in a growing transcript of JSON lines. Each `read` takes
 * only the complete lines added since the last one and lets `take_line` update the two remembered
 * titles, so the offset and the titles must persist between calls. A file that cannot be opened
 * leaves the last known title standing.
 */
#include "agents/claude_transcript.hpp"

#include <fstream>

#include "core/json.hpp"
#include "core/text_rules.hpp"

namespace tarn::agents {
namespace {

std::optional<std::string> trimmed_member(const tarn_core::json::Object& line, std::string_view key) {
  const tarn_core::json::Value* value = line.find(key);
  if (!value || !value->as_string()) return std::nullopt;
  std::string text = std::string(tarn_core::text::trim_unicode(*value->as_string()));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> ClaudeTranscriptTitle::read(const std::filesystem::path& transcript) {
  std::ifstream file(transcript, std::ios::binary);
  if (file) {
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(0, file.tellg()));
    // A file shorter than the offset was replaced or cut, so reading starts over; it also keeps
    // the subtraction below from wrapping.
    if (size < offset_) offset_ = 0;
    std::string appended(size - offset_, '\0');
    file.seekg(static_cast<std::streamoff>(offset_));
    file.read(appended.data(), static_cast<std::streamsize>(appended.size()));
    appended.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
    // A line still being written is read again next time, whole.
    const auto last_end = appended.rfind('\n');
    if (last_end != std::string::npos) {
      // With "a\nbc" read from offset 0, the offset becomes 2 and "bc" waits for its line end.
      offset_ += last_end + 1;
      std::string_view rest(appended.data(), last_end + 1);
      while (!rest.empty()) {
        const auto end = rest.find('\n');
        take_line(rest.substr(0, end));
        rest.remove_prefix(end + 1);
      }
    }
  }
  return custom_title_ ? custom_title_ : ai_title_;
}

void ClaudeTranscriptTitle::take_line(std::string_view line) {
  // A cheap test that spares most lines the parse. The text may also occur inside a message, so
  // `type` is still checked below.
  if (line.find("\"ai-title\"") == std::string_view::npos && line.find("\"custom-title\"") == std::string_view::npos) {
    return;
  }
  auto parsed = tarn_core::json::parse(line);
  if (!parsed || !parsed->as_object()) return;
  const tarn_core::json::Object& object = *parsed->as_object();
  const tarn_core::json::Value* type = object.find("type");
  if (!type || !type->as_string()) return;
  if (*type->as_string() == "ai-title") ai_title_ = trimmed_member(object, "aiTitle");
  // A blank or missing title clears the stored one, and `read` falls back to the `ai-title`.
  if (*type->as_string() == "custom-title") custom_title_ = trimmed_member(object, "customTitle");
}

}  // namespace tarn::agents
