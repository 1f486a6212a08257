// A DevTools message with its long strings cut before reading: whatever reads
// whole reads cut too, and gives the same values, each string cut as the
// host cuts a read one, keys untouched.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/text_rules.hpp"
#include "fuzz_check.hpp"
#include "json_text_cut.hpp"

using tarn_fuzz::check;
namespace json = tarn_core::json;

namespace {

constexpr std::size_t kKeep = 4;

void cut_values(json::Value& value) {
  if (const std::string* string = value.as_string()) {
    value = json::Value(std::string(tarn_core::text::first_chars(*string, kKeep + 1)));
  } else if (json::Array* array = value.as_array()) {
    for (json::Value& element : *array) cut_values(element);
  } else if (json::Object* object = value.as_object()) {
    for (auto& [key, member] : *object) cut_values(member);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto whole = json::parse(text);
  if (!whole) return 0;
  auto cut = json::parse(tarn_browser_host::cut_long_strings(text, kKeep));
  check(cut.has_value(), "a message that reads whole reads cut");
  cut_values(*whole);
  check(json::write(*cut) == json::write(*whole), "the cut message holds the same values, cut");
  return 0;
}
