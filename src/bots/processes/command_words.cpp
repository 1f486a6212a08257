#include "bots/processes/command_words.hpp"

#include "core/text_rules.hpp"

namespace tarn::bots {
namespace text = tarn_core::text;
namespace {

// What a shell reads as another command or an expansion, and what would make
// a word mean other than itself: quotes, comments, globs and "~".
constexpr std::u32string_view kRefused = U";&|<>$`(){}\\!'\"#*?[]~";

}  // namespace

std::expected<std::vector<std::string>, std::string> command_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  std::size_t at = 0;
  while (at < command.size()) {
    const std::size_t start = at;
    const char32_t c = text::next_code_point(command, at);
    if (text::is_control(c) || kRefused.find(c) != std::u32string_view::npos) {
      return std::unexpected(std::string(kShellSyntaxRefusal));
    }
    if (text::is_unicode_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(command.substr(start, at - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string joined_words(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  return line;
}

std::string output_tail(std::string_view output) {
  // The last 30 pieces between line feeds: the text after the 30th feed from
  // the end (a text ending in a feed ends with an empty piece), or all of it.
  std::size_t from = 0;
  std::size_t before = output.size();
  for (int feeds = 0; feeds < 30 && before > 0; ++feeds) {
    const std::size_t feed = output.rfind('\n', before - 1);
    if (feed == std::string_view::npos) break;
    before = feed;
    if (feeds == 29) from = feed + 1;
  }
  std::string_view tail = output.substr(from);
  const std::size_t chars = text::char_count(tail);
  if (chars <= 4000) return std::string(tail);
  std::size_t skip = chars - 4000;
  std::size_t at = 0;
  while (skip-- > 0) text::next_code_point(tail, at);
  return std::string(tail.substr(at));
}

}  // namespace tarn::bots
