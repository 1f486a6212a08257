// What a model hands a bot's own tools: the change of `bot_adjust_self` or a
// configuration proposal, in either form, whatever it holds. Reading fails
// cleanly or gives a change whose written form reads back as the same change.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bots/model/configuration_change.hpp"
#include "bots/model/self_adjustment.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "fuzz_check.hpp"

namespace json = tarn_core::json;
using tarn_fuzz::check;

namespace {

template <typename Change>
void read_back(const json::Value& value) {
  auto change = json::from_value<Change>(value);
  if (!change) return;
  const std::string written = json::write(json::to_value(*change));
  auto reparsed = json::parse(written);
  check(reparsed.has_value(), "the written change is JSON");
  auto reread = json::from_value<Change>(*reparsed);
  check(reread.has_value(), "the written change reads back");
  check(json::write(json::to_value(*reread)) == written, "the written form is stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (!value) return 0;
  read_back<tarn::bots::SelfAdjustment>(*value);
  read_back<tarn::bots::ConfigurationChange>(*value);
  return 0;
}
