/*
 * Walks the message line by line, rebuilds the first line that has text word by word, and stores
 * the result in the thread's metadata. The metadata is read first, so a thread with a title costs
 * no scan and no write.
 */
#include "bots/chat/thread_title.hpp"

#include "bots/store/bot_thread.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots {

std::string first_turn_title(std::string_view source) {
  namespace text = tarn_core::text;
  std::string_view rest = source;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Without a newline, `rest` becomes empty and this was the last line.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (text::trim_unicode(line).empty()) continue;
    std::string joined;
    std::size_t at = 0;
    bool in_word = false;
    while (at < line.size()) {
      const std::size_t start = at;
      const char32_t c = text::next_code_point(line, at);
      if (text::is_unicode_space(c)) {
        in_word = false;
        continue;
      }
      // A space goes in only when a later word starts, so leading and trailing white space leaves
      // nothing behind.
      if (!in_word && !joined.empty()) joined += ' ';
      in_word = true;
      joined.append(line.substr(start, at - start));
    }
    if (text::char_count(joined) <= kFirstTurnTitleLimit) return joined;
    // The ellipsis comes on top of the limit, so a cut title has 41 characters.
    return std::string(text::first_chars(joined, kFirstTurnTitleLimit)) + "…";
  }
  return {};
}

void title_first_turn(const std::filesystem::path& thread_dir, std::string_view source) {
  auto meta = bot_thread::read_thread_meta(thread_dir);
  if (!meta || !meta->title.empty()) return;
  std::string title = first_turn_title(source);
  if (title.empty()) return;
  meta->title = std::move(title);
  (void)bot_thread::write_thread_meta(thread_dir, *meta);
}

}  // namespace tarn::bots
