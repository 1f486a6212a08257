// Any bytes as Jev's routing answer to a room of "a" and "b": an answer that
// reads names one of the question's choices, with a probability from 0 to 1
// that no other choice beats; the same bytes as a name to shorten give at
// most the limit's characters of valid UTF-8, with single spaces between words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bots/engines/jev/jev_answer.hpp"
#include "bots/engines/jev/jev_request.hpp"
#include "core/json.hpp"
#include "core/json_member.hpp"
#include "core/text_rules.hpp"
#include "fuzz_check.hpp"

using tarn_fuzz::check;
namespace json = tarn_core::json;
namespace jev = tarn::bots::jev;
namespace text = tarn_core::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> choices = {"a", "b", std::string(jev::kEveryone)};

  if (auto parsed = json::parse(input)) {
    if (auto picked = jev::read_answer(*parsed, choices)) {
      check(picked->choice == "a" || picked->choice == "b" || picked->choice == jev::kEveryone, "a choice asked for");
      check(picked->probability >= 0 && picked->probability <= 1, "a probability from 0 to 1");
      const auto* probabilities =
          json::member(json::member(json::member(*parsed, "answers"), "roomRouting"), "probabilities");
      check(probabilities && probabilities->is_object(), "the probabilities were read");
      for (const auto& [key, value] : *probabilities->as_object()) {
        check(*value.as_double() <= picked->probability + 1e-9, "no other choice is likelier");
      }
    }
  }

  const std::string name = jev::shortened(input, 80);
  check(text::is_utf8(name), "valid UTF-8");
  check(text::char_count(name) <= 80, "at most the limit");
  check(name.find("  ") == std::string::npos, "single spaces");
  check(name.empty() || (name.front() != ' ' && name.back() != ' '), "no space at either end");
  return 0;
}
