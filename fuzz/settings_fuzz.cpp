// A hand-edited settings file: whatever it holds, reading it over the defaults
// gives a record that the update checks accept and that survives its own
// written form; the strict record reader fails cleanly.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/app_config.hpp"
#include "config/config_validation.hpp"
#include "core/json.hpp"
#include "fuzz_check.hpp"

namespace json = tarn_core::json;
using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = json::parse(text);
  if (!document) return 0;
  const std::filesystem::path home = "/home/fuzz";

  (void)tarn::config::read_full_form(*document);

  const tarn::config::MergedSettings merged = tarn::config::merge_file_over_defaults(*document, home);
  const json::Value full = tarn::config::to_full_value(merged.config);
  auto reread = tarn::config::read_full_form(full);
  check(reread.has_value(), "the merged record's full form reads back");
  check(tarn::config::to_full_value(*reread) == full, "the merged record's full form is stable");

  const tarn::config::CheckedRecord checked = tarn::config::check_changed_record(merged.config, home);
  check(checked.issues.empty(), "a record read from a file passes the update checks");
  return 0;
}
