// A hand-edited or damaged bot-connections.json: whatever it holds, reading
// it fails cleanly or gives records whose written form reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bots/model/connection_records.hpp"
#include "core/json_record.hpp"
#include "fuzz_check.hpp"

using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = tarn_core::json;
  using Records = std::vector<tarn::bots::bot_connections::Connection>;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto records = json::from_json<Records>(text);
  if (!records) return 0;
  const std::string written = json::to_json(*records);
  auto reread = json::from_json<Records>(written);
  check(reread.has_value(), "written connections read back");
  check(reread.has_value() && *reread == *records, "the records survive their written form");
  check(reread.has_value() && json::to_json(*reread) == written, "the written form is stable");
  return 0;
}
