// A hand-edited or damaged bot.json: whatever it holds, reading it fails
// cleanly or gives settings whose written form reads back as the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bots/store/bot_settings_file.hpp"
#include "fuzz_check.hpp"

using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = tarn::bots::parse_bot_json(text);
  if (!settings) return 0;
  const std::string written = tarn::bots::bot_json_text(*settings);
  auto reread = tarn::bots::parse_bot_json(written);
  check(reread.has_value(), "written settings read back");
  check(tarn::bots::bot_json_text(*reread) == written, "the written form is stable");
  return 0;
}
