// What a bot's background command reads and shows: a command line splits
// into literal words or is refused, a shell command the engine asks for is
// admitted only as a tool-program call or as plain words a pattern matches,
// and a terminal's output becomes plain, valid text whose tail is a bounded
// end of it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/processes/command_words.hpp"
#include "bots/processes/shell_command_gate.hpp"
#include "core/text_rules.hpp"
#include "fuzz_check.hpp"
#include "terminal/plain_text.hpp"

using tarn_fuzz::check;
namespace text = tarn_core::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto words = tarn::bots::command_words(input)) {
    for (const std::string& word : *words) {
      check(!word.empty(), "no empty word");
      check(word.find_first_of(" ;&|<>$`(){}\\!'\"#*?[]~\t\n\r") == std::string::npos, "a word is literal");
    }
    if (!words->empty()) {
      check(tarn::bots::command_words(tarn::bots::joined_words(*words)).value_or(std::vector<std::string>{}) == *words,
            "the joined words split back into themselves");
    }
  }

  const std::filesystem::path program = "/opt/tarn/tarn-ide";
  const std::vector<std::string> patterns{"git status", "git log *"};
  if (tarn::bots::admit_shell_command(input, program, {})) {
    const auto words = tarn::bots::quoted_words(text::trim(input));
    check(words && words->size() >= 3 && (*words)[0] == program.string() && (*words)[1] == "--cli",
          "with no pattern only a tool-program call is admitted");
  }
  if (tarn::bots::admit_shell_command(input, std::nullopt, patterns)) {
    const auto words = tarn::bots::command_words(text::trim(input));
    check(words && !words->empty() && (*words)[0] == "git", "a pattern admits only plain words it matches");
  }
  check(!tarn::bots::admit_shell_command(input, std::nullopt, {}), "with nothing allowed nothing is admitted");

  const std::string plain = tarn::terminal::plain_text(input);
  check(text::is_utf8(plain), "plain text is valid UTF-8");
  for (std::size_t at = 0; at < plain.size();) {
    const char32_t c = text::next_code_point(plain, at);
    check(!text::is_control(c) || c == U'\t' || c == U'\n' || c == U'\r', "no control character but tab and line ends");
  }
  const std::string tail = tarn::bots::output_tail(plain);
  check(plain.ends_with(tail), "the tail is the end of the output");
  check(text::char_count(tail) <= 4000, "the tail keeps at most 4,000 characters");
  return 0;
}
