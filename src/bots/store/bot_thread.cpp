/*
 * Keeps a bot's chat threads as folders on disk and turns them into sorted summaries and short
 * text previews. An id is held to a strict pattern before it is joined to a path, and a folder
 * counts as a thread while it holds a regular thread.json. Summaries are worked out afresh from
 * that file, the conversation and the folder's modification time, with nothing cached between
 * calls. Listing has a side effect: a bot with no thread to show gets one, and load_thread relies
 * on this, while the preview walks the same entries and creates nothing.
 */
#include "bots/store/bot_thread.hpp"

#include "bots/store/bot_conversation.hpp"
#include "core/folder_removal.hpp"
#include "core/file_text.hpp"
#include "core/log.hpp"
#include "core/text_rules.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tarn::bots::bot_thread {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kThreadsFolder = "threads";
constexpr std::string_view kMetaFile = "thread.json";

// True for empty text, so the caller has to check the length itself.
bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A malformed id, an absent folder and an unreadable thread.json share this one error, so callers
// cannot tell them apart.
StoreError no_thread() { return {StoreError::Kind::NoThread, {}}; }

StoreError write_failure(const tarn_core::private_file::Error& error) {
  return store_folder_error(error.path.string() + ": " + error.code.message());
}

// Follows links. The time is clamped before the cast, so a date before 1970 gives 0 rather than
// wrapping to a huge value.
std::optional<tarn_core::UnixSecs> modified_secs(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<tarn_core::UnixSecs>(std::clamp<std::int64_t>(info.st_mtime, 0, UINT32_MAX));
}

// Lines of a bot's text without the fenced blocks of its UI pieces.
struct Fence {
  char mark = 0;
  // Marks in the opening run; a closing run must be at least this long.
  std::size_t length = 0;
};

// The fence a line opens (at most three spaces, then three or more of one
// mark), with the info string after it.
std::optional<std::pair<Fence, std::string_view>> fence_of(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && at < 3 && line[at] == ' ') ++at;
  // After three spaces a fourth one is no mark, so a line indented that far is ordinary text.
  if (at >= line.size() || (line[at] != '`' && line[at] != '~')) return std::nullopt;
  const char mark = line[at];
  std::size_t end = at;
  while (end < line.size() && line[end] == mark) ++end;
  if (end - at < 3) return std::nullopt;
  return std::pair{Fence{mark, end - at}, tarn_core::text::trim(line.substr(end))};
}

// A closing line has the same mark, a run at least as long and nothing after it. For a block
// opened by "~~~~", "~~~~~" closes it, while "~~~", "````" and "~~~~ sh" are all content.
bool closes(const Fence& open, std::string_view line) {
  auto fence = fence_of(line);
  return fence && fence->first.mark == open.mark && fence->first.length >= open.length && fence->second.empty();
}

// The returned views point into message.text, so the message must outlive them. Text of other
// authors keeps every line, fences included.
std::vector<std::string_view> shown_lines(const ChatMessage& message) {
  std::vector<std::string_view> lines;
  std::string_view rest = message.text;
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The piece after the last line break is pushed before this test, so empty text gives one
    // empty line and the loop still ends.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (message.author != Author::Bot) return lines;
  std::vector<std::string_view> kept;
  // A plain Fence and a flag, not an optional: GCC 12 at -O2 reads the
  // optional's storage as maybe uninitialized through the inlined compare.
  Fence open;
  bool inside = false;
  bool dropping = false;
  for (std::string_view line : lines) {
    if (inside) {
      // Worked out before the line is kept or dropped, so the closing fence shares the fate of its
      // block. A dropped block that is never closed takes the rest of the message with it.
      const bool last = closes(open, line);
      if (!dropping) kept.push_back(line);
      if (last) inside = false;
      continue;
    }
    if (auto fence = fence_of(line)) {
      open = fence->first;
      inside = true;
      // The whole trimmed info string must match: "``` tarn-ui " is dropped, "```tarn-ui x" is
      // kept.
      dropping = fence->second == "tarn-ui" || fence->second == "tarn-progress";
      if (!dropping) kept.push_back(line);
      continue;
    }
    kept.push_back(line);
  }
  return kept;
}

}  // namespace

bool is_thread_id(std::string_view id) {
  // At most one prefix is taken off. What is accepted holds only hex digits and perhaps one
  // hyphen, never a slash or dot, so joined to a folder it stays a single path component.
  if (id.starts_with("auto-")) id.remove_prefix(5);
  return id.size() == 32 && is_lower_hex(id);
}

std::string new_thread_id() {
  std::string id = boost::uuids::to_string(boost::uuids::random_generator()());
  // The text form is 36 characters with four hyphens; erasing them leaves the 32 that is_thread_id
  // asks for.
  std::erase(id, '-');
  return id;
}

Result<fs::path> existing_thread_dir(const fs::path& bot_dir, std::string_view thread_id) {
  if (!is_thread_id(thread_id)) return std::unexpected(no_thread());
  fs::path dir = bot_dir / kThreadsFolder / thread_id;
  std::error_code ec;
  // With the error code given, a failed lookup returns false instead of throwing, and so ends as
  // NoThread too.
  if (!fs::is_regular_file(dir / kMetaFile, ec)) return std::unexpected(no_thread());
  return dir;
}

std::optional<Meta> read_thread_meta(const fs::path& thread_dir) {
  auto text = tarn_core::read_regular_file(thread_dir / kMetaFile);
  if (!text) return std::nullopt;
  auto meta = tarn_core::json::from_json<Meta>(*text);
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

std::expected<void, tarn_core::private_file::Error> write_thread_meta(const fs::path& thread_dir, const Meta& meta) {
  return tarn_core::private_file::write_private_file(thread_dir / kMetaFile, tarn_core::json::to_json_pretty(meta));
}

Result<ThreadSummary> create_thread(const fs::path& bot_dir, std::string_view thread_id, std::string_view title) {
  // Both checks come before the disk is touched, so a refused title or id leaves no folder behind.
  // Unlike rename_thread, this stores the title untrimmed.
  if (tarn_core::text::char_count(title) > kTitleLimit) return std::unexpected(StoreError{StoreError::Kind::TitleTooLong, {}});
  if (!is_thread_id(thread_id)) return std::unexpected(no_thread());
  const fs::path threads = bot_dir / kThreadsFolder;
  if (auto made = tarn_core::private_file::create_private_folders(threads); !made) {
    return std::unexpected(write_failure(made.error()));
  }
  // Not recursive: an existing folder fails, so two creators never share one.
  const fs::path dir = threads / thread_id;
  if (::mkdir(dir.c_str(), 0700) != 0) {
    return std::unexpected(store_folder_error(dir.string() + ": " + std::error_code(errno, std::system_category()).message()));
  }
  const tarn_core::UnixSecs now = tarn_core::unix_secs::now_secs();
  if (auto written = write_thread_meta(dir, Meta{std::string(title), now}); !written) {
    return std::unexpected(write_failure(written.error()));
  }
  return ThreadSummary{std::string(thread_id), std::string(title), now, now};
}

std::optional<ThreadSummary> thread_summary(std::string_view thread_id, const fs::path& thread_dir) {
  auto meta = read_thread_meta(thread_dir);
  if (!meta) return std::nullopt;
  const tarn_core::UnixSecs created = meta->created_at;
  // Taken before the conversation is read, so anything that read changes in the folder is not
  // counted in this summary.
  const auto folder_time = modified_secs(thread_dir);
  tarn_core::UnixSecs changed = created;
  if (auto at = bot_conversation::conversation_updated_at(thread_dir)) {
    // A conversation that reads well but has no last change counts as unchanged since creation.
    changed = at->value_or(created);
  } else {
    tarn_core::log::warn("bots", "thread {}: could not read its last activity: {}", thread_id, at.error().message());
    changed = folder_time.value_or(created);
  }
  // With creation at 100, the conversation at 300 and the folder at 100 this gives 300. A folder
  // time that could not be read counts as 0 and so never wins.
  const tarn_core::UnixSecs updated = std::max({created, changed, folder_time.value_or(0)});
  return ThreadSummary{std::string(thread_id), std::move(meta->title), created, updated};
}

std::vector<ThreadSummary> thread_entries(const fs::path& bot_dir) {
  std::vector<ThreadSummary> threads;
  std::error_code ec;
  // A missing `threads` folder sets the error code and gives an empty list. An error midway ends
  // the walk and keeps what was gathered so far.
  for (fs::directory_iterator it(bot_dir / kThreadsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    // Names that are not UTF-8 never pass the id rule, so no decoding is needed.
    const std::string name = it->path().filename().string();
    if (!is_thread_id(name)) continue;
    if (auto summary = thread_summary(name, it->path())) threads.push_back(std::move(*summary));
  }
  return threads;
}

Result<std::vector<ThreadSummary>> list_threads(const fs::path& bot_dir) {
  std::vector<ThreadSummary> threads = thread_entries(bot_dir);
  if (threads.empty()) {
    auto first = create_thread(bot_dir, new_thread_id(), "");
    if (!first) return std::unexpected(first.error());
    threads.push_back(std::move(*first));
  }
  std::ranges::stable_sort(threads, [](const ThreadSummary& a, const ThreadSummary& b) {
    // Compares activity first and creation second, both descending: (300, 100) comes before (200,
    // 200), and (200, 200) before (200, 150). Full ties keep the directory's order.
    return std::pair(a.updated_at, a.created_at) > std::pair(b.updated_at, b.created_at);
  });
  return threads;
}

Result<ThreadSummary> rename_thread(const fs::path& bot_dir, std::string_view thread_id, std::string_view title) {
  const std::string_view trimmed = tarn_core::text::trim_unicode(title);
  // Counted after trimming, so surrounding white space does not use up the limit.
  if (tarn_core::text::char_count(trimmed) > kTitleLimit) {
    return std::unexpected(StoreError{StoreError::Kind::TitleTooLong, {}});
  }
  auto dir = existing_thread_dir(bot_dir, thread_id);
  if (!dir) return std::unexpected(dir.error());
  // The stored record is read first and only its title replaced, so the creation time survives the
  // rewrite.
  auto meta = read_thread_meta(*dir);
  if (!meta) return std::unexpected(no_thread());
  meta->title = std::string(trimmed);
  if (auto written = write_thread_meta(*dir, *meta); !written) return std::unexpected(write_failure(written.error()));
  // Read again after the write, so the result carries the folder time that the write may have
  // moved.
  auto summary = thread_summary(thread_id, *dir);
  if (!summary) return std::unexpected(no_thread());
  return std::move(*summary);
}

Result<void> delete_thread(const fs::path& bot_dir, std::string_view thread_id) {
  if (auto dir = existing_thread_dir(bot_dir, thread_id); !dir) return std::unexpected(dir.error());
  // The path is given relative to the bot folder, so `threads` itself is part of what
  // remove_within walks, not just the thread below it.
  auto removed = tarn_core::remove_within(bot_dir, std::string(kThreadsFolder) + "/" + std::string(thread_id));
  if (!removed) return std::unexpected(store_folder_error(removed.error()));
  return {};
}

Result<std::string> load_thread(const fs::path& bot_dir, std::string_view owner) {
  if (existing_thread_dir(bot_dir, owner)) return std::string(owner);
  auto threads = list_threads(bot_dir);
  if (!threads) return std::unexpected(threads.error());
  // A successful list_threads holds at least one entry, which makes front() valid here.
  return std::move(threads->front().id);
}

std::string preview_text(const ChatMessage& message) {
  std::string joined;
  for (std::string_view line : shown_lines(message)) {
    std::size_t at = 0;
    std::optional<std::size_t> word;
    while (true) {
      const std::size_t here = at;
      const bool end = at >= line.size();
      // The end of the line counts as a space, which flushes the last word; the short circuit
      // keeps next_code_point from reading past the end. In "ls  -l" the space at 2 adds "ls", the
      // one at 3 adds nothing, and the end at 6 adds "-l".
      const bool space = end || tarn_core::text::is_unicode_space(tarn_core::text::next_code_point(line, at));
      if (space && word) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(line.substr(*word, here - *word));
        word.reset();
      } else if (!space && !word) {
        word = here;
      }
      if (end) break;
    }
  }
  // Used only when no words are left, for instance when the text was nothing but a dropped UI
  // block.
  if (joined.empty() && message.image) return "Image attachment";
  // Characters are counted, not bytes, and the ellipsis comes on top: 200 letters give 160 and
  // "…".
  if (tarn_core::text::char_count(joined) <= kPreviewLimit) return joined;
  return std::string(tarn_core::text::first_chars(joined, kPreviewLimit)) + "…";
}

std::optional<BotMessagePreview> bot_message_preview(const fs::path& bot_dir, std::string_view bot_id) {
  std::optional<BotMessagePreview> latest;
  for (const ThreadSummary& thread : thread_entries(bot_dir)) {
    // Checked again because the folder may have gone since the listing; such a thread is skipped,
    // as is one whose conversation cannot be read.
    auto dir = existing_thread_dir(bot_dir, thread.id);
    if (!dir) continue;
    auto message = bot_conversation::last_visible_message(*dir);
    if (!message || !*message) continue;
    // A later thread in the listing wins a tie.
    if (latest && (*message)->at < latest->at) continue;
    latest = BotMessagePreview{std::string(bot_id), thread.id, (*message)->author, preview_text(**message),
                               (*message)->at};
  }
  return latest;
}

}  // namespace tarn::bots::bot_thread
