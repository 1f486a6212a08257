/*
 * Keeps a bot's notes as plain Markdown, with files read whole, changed in memory and written back
 * whole. A new note passes through `parse_note`, which redacts and shapes it, and then joins
 * either `MEMORY.md` or a topic file. For `MEMORY.md` the text is split into entries, so that a
 * dated note moves or goes with all its lines, while other lines stay where they are. Appending
 * and removing hold the file's lock from the read to the write; without that, two writers could
 * start from the same text and one note would be lost.
 */
#include "bots/store/bot_memory.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <system_error>

#include "bots/store/bot_file_io.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/memory_redaction.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::memory {
namespace {

namespace fs = std::filesystem;
namespace text = tarn_core::text;

constexpr std::string_view kMemoryFile = "MEMORY.md";
constexpr std::string_view kMemoryFolder = "memory";
constexpr std::string_view kArchiveFile = "archive.md";

StoreError note_error(std::string detail) { return {StoreError::Kind::InvalidNote, std::move(detail)}; }

StoreError topic_too_big() {
  return note_error("a topic can hold up to " + std::to_string(kTopicBytes / 1024) + " KB");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "- [dddd-dd-dd]" opens a dated note.
bool starts_dated_note(std::string_view line) {
  // The shortest opening is 14 bytes: 3 for "- [", 10 for the date and "]" at index 13. The size
  // test comes first, so that index exists.
  if (line.size() < 14 || !line.starts_with("- [") || line[13] != ']') return false;
  const std::string_view date = line.substr(3, 10);
  for (std::size_t i = 0; i < date.size(); ++i) {
    // Only the shape is tested: dashes at 4 and 7, digits elsewhere. "9999-99-99" passes.
    if ((i == 4 || i == 7) ? date[i] != '-' : !is_digit(date[i])) return false;
  }
  return true;
}

std::uint32_t saturate(std::size_t n) {
  // Clamps a count too large for 32 bits to the maximum, where a bare cast would wrap to a small
  // number.
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// A file for a read-modify-write: none when missing; any other failure ends the write.
Result<std::optional<std::string>> read_if_any(const fs::path& path) {
  // A failed read must not pass for an empty file: the write that follows would then replace the
  // stored notes with the new one alone.
  auto read = read_text_file_if_any(path);
  if (!read) return std::unexpected(store_folder_error(read.error()));
  return std::move(*read);
}

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  auto written = write_private(path, bytes);
  if (!written) return std::unexpected(store_folder_error(written.error()));
  return {};
}

std::size_t entries_lines(const std::vector<Entry>& entries) {
  std::size_t n = 0;
  for (const Entry& entry : entries) n += entry.lines.size();
  return n;
}

std::size_t entries_bytes(const std::vector<Entry>& entries) {
  std::size_t n = 0;
  for (const Entry& entry : entries) {
    // The extra byte is the "\n" that `entries_text` adds, so this sum equals the size of the text
    // written.
    for (const std::string& line : entry.lines) n += line.size() + 1;
  }
  return n;
}

std::string entries_text(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& entry : entries) {
    for (const std::string& line : entry.lines) {
      out += line;
      out += '\n';
    }
  }
  return out;
}

void ensure_line_end(std::string& out) {
  // Keeps appended text from joining an unfinished last line. Empty text stays empty, so a new
  // file gets no blank first line.
  if (!out.empty() && !out.ends_with('\n')) out += '\n';
}

// A front-matter value: trimmed, then stripped of "[" and "]" at both ends.
std::string_view header_value(std::string_view value) {
  // "[a, b]" gives "a, b". Spaces just inside the brackets stay, since trimming comes first;
  // `topic_record` trims each alias again.
  value = text::trim_unicode(value);
  while (!value.empty() && (value.front() == '[' || value.front() == ']')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '[' || value.back() == ']')) value.remove_suffix(1);
  return value;
}

std::optional<std::string_view> header_key(std::string_view header, std::string_view key) {
  for (std::string_view line : text_lines(header)) {
    // The key must start the line and touch its colon, so "title : x" does not match. The size
    // test keeps the index in range, and the first matching line wins.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      return header_value(line.substr(key.size() + 1));
    }
  }
  return std::nullopt;
}

}  // namespace

// The lines are views into `input`, so its text must outlive them.
std::vector<std::string_view> text_lines(std::string_view input) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < input.size()) {
    const auto end = input.find('\n', at);
    std::string_view line = input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // "\r" goes only as part of "\r\n": "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return lines;
}

std::vector<Entry> split_entries(std::string_view input) {
  std::vector<Entry> entries;
  for (std::string_view line : text_lines(input)) {
    // An indented line belongs to the dated note above it. After an undated line, or at the start,
    // it becomes an entry of its own and is never moved or removed with a note.
    if (line.starts_with(' ') && !entries.empty() && entries.back().dated) {
      entries.back().lines.emplace_back(line);
    } else {
      entries.push_back(Entry{{std::string(line)}, starts_dated_note(line)});
    }
  }
  return entries;
}

LoadCut load_cut(std::string_view input) {
  LoadCut out;
  const auto lines = text_lines(input);
  for (std::string_view line : lines) {
    // Staying strictly below the limit leaves one byte for the "\n". With 24570 bytes kept, a line
    // of 5 fits and fills 24576 exactly; a line of 6 ends the cut, even if a shorter one follows.
    if (out.lines >= kLoadLines || out.text.size() + line.size() >= kLoadBytes) break;
    out.text += line;
    out.text += '\n';
    ++out.lines;
  }
  out.cut = out.lines < lines.size();
  return out;
}

Result<std::vector<std::string>> parse_note(std::string_view note, std::string_view date) {
  // Redaction comes before the limits, so they measure the text that is stored. `lines` points
  // into this string, while `entry` holds copies that outlive it.
  const std::string redacted = redact_secrets(text::trim_unicode(note));
  if (redacted.empty()) return std::unexpected(note_error("the note is empty"));
  const auto lines = text_lines(redacted);
  if (text::char_count(redacted) > kNoteChars || lines.size() > kNoteLines) {
    return std::unexpected(note_error("a note can have up to " + std::to_string(kNoteChars) + " characters and " +
                                      std::to_string(kNoteLines) + " lines"));
  }
  std::vector<std::string> entry;
  entry.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Later lines get two spaces so `split_entries` keeps them with this note, even one that
    // itself looks like "- [2024-05-01]". A note "a\nb" dated 2024-05-01 becomes "- [2024-05-01]
    // a" and "  b".
    entry.push_back(i == 0 ? "- [" + std::string(date) + "] " + std::string(lines[0]) : "  " + std::string(lines[i]));
  }
  return entry;
}

// A failed read counts as empty here, which suits display; code that writes back uses
// `read_if_any` instead.
std::string read_memory_text(const fs::path& bot_dir) { return read_text_file(bot_dir / kMemoryFile).value_or(""); }

MemoryView memory_view(const fs::path& bot_dir) {
  MemoryView view;
  view.text = read_memory_text(bot_dir);
  view.lines = saturate(text_lines(view.text).size());
  view.bytes = saturate(view.text.size());
  view.loaded_lines = saturate(load_cut(view.text).lines);
  view.max_lines = kLoadLines;
  view.max_bytes = kLoadBytes;
  return view;
}

std::mutex& memory_file_lock() {
  // One mutex for the whole process, shared by all bots, and created on first use, which C++
  // guards against concurrent callers.
  static std::mutex lock;
  return lock;
}

std::mutex& topic_file_lock() {
  static std::mutex lock;
  return lock;
}

Result<std::uint32_t> append_memory_note(const fs::path& bot_dir, std::string_view note, std::string_view date) {
  // Parsed before the lock is taken, so a refused note neither waits nor touches a file.
  auto entry = parse_note(note, date);
  if (!entry) return std::unexpected(entry.error());
  const std::lock_guard hold(memory_file_lock());
  auto current = read_if_any(bot_dir / kMemoryFile);
  if (!current) return std::unexpected(current.error());
  std::vector<Entry> entries = split_entries(current->value_or(""));
  // Counts the entries ahead of the new note. The search below stops there, so the new note itself
  // is never archived.
  std::size_t older = entries.size();
  entries.push_back(Entry{std::move(*entry), true});

  std::vector<Entry> moved;
  // The limits agree with `load_cut`: 200 lines or 24576 bytes still fit. A file of 200 single
  // lines plus a one-line note makes 201, so one single-line dated note moves and the loop ends.
  // "Oldest" means first in the file; dates are not compared.
  while (entries_lines(entries) > kLoadLines || entries_bytes(entries) > kLoadBytes) {
    const auto oldest = std::find_if(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(older),
                                     [](const Entry& e) { return e.dated; });
    // No older dated note is left. The new note is then saved even if undated lines keep the file
    // above the limit.
    if (oldest == entries.begin() + static_cast<std::ptrdiff_t>(older)) break;
    moved.push_back(std::move(*oldest));
    entries.erase(oldest);
    // The erase shifted the new note down by one, so the search range shrinks with it.
    --older;
  }
  if (!moved.empty()) {
    const fs::path archive = bot_dir / kMemoryFolder / kArchiveFile;
    auto read = read_if_any(archive);
    if (!read) return std::unexpected(read.error());
    std::string archived = read->value_or("");
    ensure_line_end(archived);
    // The mark goes on the first line, ahead of any indented ones, so the entry keeps its shape.
    for (Entry& gone : moved) gone.lines.front() += " · moved " + std::string(date);
    archived += entries_text(moved);
    // The archive goes first: when it cannot be written MEMORY.md keeps every note.
    if (auto written = write_file(archive, archived); !written) return std::unexpected(written.error());
  }
  if (auto written = write_file(bot_dir / kMemoryFile, entries_text(entries)); !written) {
    return std::unexpected(written.error());
  }
  return saturate(moved.size());
}

std::string local_date_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buffer[16];
  // The date takes 10 characters and a terminator, within the 16 bytes; `n` leaves the terminator
  // out.
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return std::string(buffer, n);
}

Result<std::uint32_t> remember_today(const fs::path& bots_root, std::string_view bot_id, std::string_view note) {
  auto bot_dir = existing_bot_dir(bots_root, bot_id);
  if (!bot_dir) return std::unexpected(StoreError{StoreError::Kind::NoBot, {}});
  return append_memory_note(*bot_dir, note, local_date_today());
}

Result<std::uint32_t> remove_memory_notes(const fs::path& bot_dir, std::string_view fragment) {
  const std::string needle = text::lower_text(text::trim_unicode(fragment));
  // Measured after trimming, so "  ab " counts as 2 and is refused. A fragment that short would
  // match many unrelated notes.
  if (text::char_count(needle) < 3)
    return std::unexpected(note_error("say at least 3 characters of the note to remove"));
  const std::lock_guard hold(memory_file_lock());
  auto current = read_if_any(bot_dir / kMemoryFile);
  if (!current) return std::unexpected(current.error());
  std::vector<Entry> entries = split_entries(current->value_or(""));
  const auto kept = std::remove_if(entries.begin(), entries.end(), [&](const Entry& entry) {
    // Headings and other undated lines survive even when they hold the fragment.
    if (!entry.dated) return false;
    std::string joined;
    for (const std::string& line : entry.lines) {
      // The match runs over the stored form, date and indents included: "2024-05-01" removes every
      // note of that day, and a fragment spanning two lines must hold the "\n" and the two spaces.
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    return text::lower_text(joined).find(needle) != std::string::npos;
  });
  const auto removed = static_cast<std::size_t>(entries.end() - kept);
  // Without a match the file is not rewritten, and a missing one is not created.
  if (removed == 0) return 0u;
  entries.erase(kept, entries.end());
  if (auto written = write_file(bot_dir / kMemoryFile, entries_text(entries)); !written) {
    return std::unexpected(written.error());
  }
  return saturate(removed);
}

Result<MemoryView> replace_memory_text(const fs::path& bot_dir, std::string_view input) {
  if (input.size() > kMemoryTextBytes) {
    return std::unexpected(note_error("the memory can hold up to " + std::to_string(kMemoryTextBytes / 1024) + " KB"));
  }
  // The memory loads into every prompt, so the person's own text is redacted as notes are.
  const std::string redacted = redact_secrets(input);
  const std::lock_guard hold(memory_file_lock());
  if (auto written = write_file(bot_dir / kMemoryFile, redacted); !written) return std::unexpected(written.error());
  // Read back while the lock is still held, so no other writer here can change the file between
  // the write and the view. `memory_view` takes no lock itself, which matters because this mutex
  // cannot be locked twice by one thread.
  return memory_view(bot_dir);
}

bool valid_topic_name(std::string_view name) {
  // "archive" is reserved because its file would be `archive.md`, where `append_memory_note` puts
  // old notes.
  if (name.empty() || name.size() > 48 || name == "archive") return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-'; });
}

Result<fs::path> topic_path(const fs::path& bot_dir, std::string_view name) {
  // An accepted name has no "/" or ".", so the path built below is a file directly in the `memory`
  // folder.
  if (!valid_topic_name(name))
    return std::unexpected(note_error("a topic name has lowercase letters, digits and dashes"));
  return bot_dir / kMemoryFolder / (std::string(name) + ".md");
}

TopicFile split_topic_file(std::string_view input) {
  if (!input.starts_with("---\n")) return {std::nullopt, input};
  // The search starts at the opening fence's own "\n", so "---\n---\n" closes at 3 with an empty
  // header. For "---\ntitle: A\n---\nbody" it finds 12: the header is the 8 bytes from 4, and the
  // body starts at 16, less its "\n". Both parts are views into `input`.
  const auto close = input.find("\n---", 3);
  if (close == std::string_view::npos) return {std::nullopt, input};
  const std::string_view header = close > 4 ? input.substr(4, close - 4) : std::string_view();
  std::string_view body = input.substr(close + 4);
  if (body.starts_with('\n')) body.remove_prefix(1);
  return {header, body};
}

MemoryTopic topic_record(std::string_view name, std::string_view input) {
  // The name doubles as the title until the front matter gives one that is not empty.
  MemoryTopic topic{std::string(name), std::string(name), {}, {}};
  const TopicFile file = split_topic_file(input);
  if (!file.header) return topic;
  if (auto title = header_key(*file.header, "title"); title && !title->empty()) topic.title = *title;
  if (auto description = header_key(*file.header, "description")) topic.description = *description;
  if (auto aliases = header_key(*file.header, "aliases")) {
    // The last piece ends at `size()`, which puts `at` one past it and ends the loop. "Rust,, Go"
    // gives "rust" and "go"; the empty piece is dropped.
    for (std::size_t at = 0; at <= aliases->size();) {
      const auto end = std::min(aliases->find(',', at), aliases->size());
      const std::string_view piece = text::trim_unicode(aliases->substr(at, end - at));
      if (!piece.empty()) topic.aliases.push_back(text::lower_text(piece));
      at = end + 1;
    }
  }
  return topic;
}

std::vector<MemoryTopic> list_topics(const fs::path& bot_dir) {
  std::vector<MemoryTopic> topics;
  std::error_code ec;
  // A missing folder sets `ec` and gives an empty list, not an error.
  for (fs::directory_iterator it(bot_dir / kMemoryFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.ends_with(".md")) continue;
    const std::string name = file.substr(0, file.size() - 3);
    if (!valid_topic_name(name)) continue;
    auto read = read_text_file(it->path());
    if (!read || !text::is_utf8(*read)) continue;
    topics.push_back(topic_record(name, *read));
  }
  // Directory order is unspecified, so sorting keeps the list the same between calls.
  std::sort(topics.begin(), topics.end(), [](const MemoryTopic& a, const MemoryTopic& b) { return a.name < b.name; });
  return topics;
}

Result<void> save_topic_note(const fs::path& bot_dir, std::string_view topic, std::optional<std::string_view> title,
                             std::optional<std::string_view> aliases, std::string_view note, std::string_view date) {
  auto path = topic_path(bot_dir, topic);
  if (!path) return std::unexpected(path.error());
  auto entry = parse_note(note, date);
  if (!entry) return std::unexpected(entry.error());
  const std::lock_guard hold(topic_file_lock());
  auto current = read_if_any(*path);
  if (!current) return std::unexpected(current.error());
  std::string out = current->value_or("");
  // True only when the file is missing; an existing empty file gets no header. Title and aliases
  // count only here, so later notes leave the header as it is.
  if (!*current) {
    const std::string_view given_title = title ? text::trim_unicode(*title) : std::string_view();
    out = "---\ntitle: " + redact_secrets(given_title.empty() ? topic : given_title) +
          "\naliases: " + redact_secrets(aliases ? text::trim_unicode(*aliases) : std::string_view()) + "\n---\n";
  }
  ensure_line_end(out);
  for (const std::string& line : *entry) {
    out += line;
    out += '\n';
  }
  // The limit covers header, older notes and the new one together, and is tested before the write,
  // so a refusal leaves the file unchanged. No older notes move out to make room, unlike in
  // `MEMORY.md`.
  if (out.size() > kTopicBytes) {
    return std::unexpected(topic_too_big());
  }
  return write_file(*path, out);
}

Result<std::string> read_topic_text(const fs::path& bot_dir, std::string_view topic) {
  auto path = topic_path(bot_dir, topic);
  if (!path) return std::unexpected(path.error());
  auto read = read_text_file(*path);
  if (!read) return std::unexpected(note_error("there is no topic " + std::string(topic)));
  return std::move(*read);
}

Result<void> replace_topic_text(const fs::path& bot_dir, std::string_view topic, std::string_view input) {
  auto path = topic_path(bot_dir, topic);
  if (!path) return std::unexpected(path.error());
  const std::string redacted = redact_secrets(input);
  // Measured after redaction, on the bytes to be stored, whereas `replace_memory_text` measures
  // its input.
  if (redacted.size() > kTopicBytes) {
    return std::unexpected(topic_too_big());
  }
  // Nothing is read here, yet the lock is needed: a `save_topic_note` between its read and its
  // write would otherwise put the old text back over this one.
  const std::lock_guard hold(topic_file_lock());
  return write_file(*path, redacted);
}

}  // namespace tarn::bots::memory
