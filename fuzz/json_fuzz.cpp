// The JSON reader on any bytes: it fails cleanly or gives a value whose
// written forms read back as the same value.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "fuzz_check.hpp"

namespace json = tarn_core::json;
using tarn_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (json::Duplicates duplicates : {json::Duplicates::Refuse, json::Duplicates::KeepLast}) {
    auto value = json::parse(text, duplicates);
    if (!value) {
      check(!value.error().message.empty(), "a failure has a message");
      continue;
    }
    const std::string compact = json::write(*value);
    auto again = json::parse(compact);
    check(again.has_value(), "the compact form parses");
    check(*again == *value, "the compact form reads back as the same value");
    check(json::write(*again) == compact, "writing is stable");
    auto pretty = json::parse(json::write_pretty(*value));
    check(pretty.has_value() && *pretty == *value, "the pretty form reads back as the same value");
  }
  return 0;
}
