/*
 * Exercises the bot memory store on temporary folders: note parsing, MEMORY.md with its 200-line
 * limit, the archive that takes what no longer fits, and the topic files beside it. Tests that
 * touch the disk build a bot folder by hand, call the store and compare whole files, so spacing,
 * order and final newlines are part of what they fix. The helpers make text of exact size, so a
 * limit can be met exactly or passed by one. No test shares a folder with another.
 */
#include "bots/store/bot_memory.hpp"

#include "bots/store/bot_folder.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

namespace tarn::bots::memory {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

// Handed to the store in place of the clock, so dates in the expected files are constants.
constexpr std::string_view kToday = "2026-12-20";

// Ends every line with a newline and counts from 0, so 196 lines of "free " finish with "free
// 195".
std::string numbered_lines(std::size_t n, std::string_view prefix) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += std::string(prefix) + std::to_string(i) + "\n";
  return out;
}

// Masks off the file type bits, leaving permissions to compare with 0600 or 0700. The check is not
// fatal and info starts zeroed, so a failed stat is reported and the function still returns.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Newlines go between lines, with none at the end. multiline(20, 3) is 60 letters and 19 newlines,
// 79 characters, far below 1000, so the line limit alone decides that case.
std::string multiline(std::size_t lines, std::size_t chars_per_line) {
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) {
    if (i > 0) out += '\n';
    out += std::string(chars_per_line, 'n');
  }
  return out;
}

TEST(BotMemory, NoteRulesAcceptTheLimitsAndRefuseOneMore) {
  struct Case {
    std::string note;
    bool ok;
  };
  const Case cases[] = {
      {std::string(1000, 'a'), true},
      {std::string(1001, 'a'), false},
      {multiline(20, 3), true},
      {multiline(21, 3), false},
      {"  \n\t ", false},
  };
  for (const Case& c : cases) {
    auto entry = parse_note(c.note, kToday);
    EXPECT_EQ(entry.has_value(), c.ok) << c.note.size();
  }
  EXPECT_EQ(parse_note(std::string(1001, 'a'), kToday).error().message(),
            "the memory note is not valid: a note can have up to 1000 characters and 20 lines");
  EXPECT_EQ(parse_note(" ", kToday).error().message(), "the memory note is not valid: the note is empty");
  // Outer blanks go, the first line gets the bullet and date, and later lines get two spaces, the
  // indent that keeps them with their note when the file is split again.
  EXPECT_EQ(parse_note("  Prefere café\nsem açúcar\nsenha: abc  ", kToday).value(),
            (std::vector<std::string>{"- [2026-12-20] Prefere café", "  sem açúcar", "  senha: «redacted 3 chars»"}));
}

TEST(BotMemory, SplitsDatedNotesFromOtherLines) {
  // Six lines give five entries, as only "  more" joins the one above it. "2026-1-02" has a
  // one-digit month, so its line counts as undated, and the closing pair of newlines gives a
  // single empty entry.
  const auto entries = split_entries("# Notas\r\n continued heading\n- [2026-01-02] one\n  more\n- [2026-1-02] x\n\n");
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_FALSE(entries[0].dated);
  EXPECT_EQ(entries[1].lines, std::vector<std::string>{" continued heading"});
  EXPECT_FALSE(entries[1].dated);
  EXPECT_TRUE(entries[2].dated);
  EXPECT_EQ(entries[2].lines, (std::vector<std::string>{"- [2026-01-02] one", "  more"}));
  EXPECT_FALSE(entries[3].dated);
  EXPECT_EQ(entries[4].lines, std::vector<std::string>{""});
}

TEST(BotMemory, AppendingToAFullFileArchivesTheOldestDatedNote) {
  const fs::path bot = make_temp_dir("bot");
  std::string full = "# Memória\n- [2025-01-01] oldest\n  second line\n- [2025-02-01] next\n";
  // 1 heading, 2 lines of the oldest note, 1 of the next and 196 free lines make exactly 200, so
  // one more has to push a note out.
  full += numbered_lines(196, "free ");
  write_file(bot / "MEMORY.md", full);

  auto moved = append_memory_note(bot, "new fact", kToday);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(*moved, 1u);
  EXPECT_EQ(read_file(bot / "memory" / "archive.md"), "- [2025-01-01] oldest · moved 2026-12-20\n  second line\n");
  const std::string after = read_file(bot / "MEMORY.md");
  EXPECT_TRUE(after.starts_with("# Memória\n- [2025-02-01] next\nfree 0\n")) << after.substr(0, 60);
  EXPECT_TRUE(after.ends_with("free 195\n- [2026-12-20] new fact\n"));
  EXPECT_EQ(mode_of(bot / "MEMORY.md"), 0600u);
  EXPECT_EQ(mode_of(bot / "memory" / "archive.md"), 0600u);
  EXPECT_EQ(mode_of(bot / "memory"), 0700u);

  // Trading a two-line note for a one-line one left 199 lines, so this append reaches 200 and
  // moves nothing. The one after it would make 201 and sends the next dated note to the end of the
  // archive.
  ASSERT_EQ(append_memory_note(bot, "at the limit", kToday).value(), 0u);
  ASSERT_EQ(append_memory_note(bot, "one past it", kToday).value(), 1u);
  EXPECT_EQ(read_file(bot / "memory" / "archive.md"),
            "- [2025-01-01] oldest · moved 2026-12-20\n  second line\n- [2025-02-01] next · moved 2026-12-20\n");
}

TEST(BotMemory, AFileOfUndatedLinesGrowsPastTheLimit) {
  const fs::path bot = make_temp_dir("bot");
  write_file(bot / "MEMORY.md", numbered_lines(250, "line "));
  // Only dated notes can move. With none among the 250 lines the append still succeeds, answers 0
  // and creates no memory folder.
  ASSERT_EQ(append_memory_note(bot, "kept anyway", kToday).value(), 0u);
  EXPECT_EQ(read_file(bot / "MEMORY.md"), numbered_lines(250, "line ") + "- [2026-12-20] kept anyway\n");
  EXPECT_FALSE(fs::exists(bot / "memory"));
}

TEST(BotMemory, AnUnusableArchiveLeavesMemoryAsItWas) {
  const fs::path bot = make_temp_dir("bot");
  const std::string full = "- [2025-01-01] oldest\n" + numbered_lines(199, "free ");
  write_file(bot / "MEMORY.md", full);
  // A plain file under the folder's name blocks the archive. The memory is full at 1 + 199 lines,
  // so the append must archive, and its failure has to come before MEMORY.md is rewritten, or the
  // oldest note would be in neither file.
  write_file(bot / "memory", "a file where the folder should be");
  auto moved = append_memory_note(bot, "new fact", kToday);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().message().starts_with("could not read or write the bot's folder: "))
      << moved.error().message();
  EXPECT_EQ(read_file(bot / "MEMORY.md"), full);
}

TEST(BotMemory, ConcurrentWritersLoseNoNote) {
  const fs::path bot = make_temp_dir("bot");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&bot, t] {
      for (int i = 0; i < 10; ++i) {
        // A failed assertion returns from the lambda only, ending this writer's loop and not the
        // test.
        ASSERT_TRUE(append_memory_note(bot, "note " + std::to_string(t) + "-" + std::to_string(i), kToday));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // 4 writers with 10 one-line notes make 40 entries, well under the 200 lines at which notes
  // start to leave for the archive.
  EXPECT_EQ(split_entries(read_memory_text(bot)).size(), 40u);
}

TEST(BotMemory, RemovesDatedNotesHoldingAFragmentInAnyCase) {
  const fs::path bot = make_temp_dir("bot");
  write_file(bot / "MEMORY.md",
             "café notes\n- [2025-01-01] Gosta de CAFÉ\n- [2025-01-02] chá\n  com café\n- [2025-01-03] suco\n");
  EXPECT_EQ(remove_memory_notes(bot, "ca").error().message(),
            "the memory note is not valid: say at least 3 characters of the note to remove");
  // The fragment is trimmed and matched without regard to case, É included. The second note
  // matches through its continuation line and goes whole, while the undated "café notes" matches
  // too but stays.
  ASSERT_EQ(remove_memory_notes(bot, "  CAFÉ ").value(), 2u);
  EXPECT_EQ(read_file(bot / "MEMORY.md"), "café notes\n- [2025-01-03] suco\n");
  EXPECT_EQ(remove_memory_notes(make_temp_dir("empty"), "anything").value(), 0u);
}

TEST(BotMemory, ViewCountsLinesBytesAndWhatLoads) {
  const fs::path bot = make_temp_dir("bot");
  const MemoryView missing = memory_view(bot);
  EXPECT_EQ(missing.text, "");
  EXPECT_EQ(missing.lines + missing.bytes + missing.loaded_lines, 0u);
  EXPECT_EQ(missing.max_lines, 200u);
  EXPECT_EQ(missing.max_bytes, 24576u);

  // One line more than loads: lines and bytes describe the whole file, while loaded_lines stops at
  // 200.
  write_file(bot / "MEMORY.md", numbered_lines(201, "l"));
  const MemoryView full = memory_view(bot);
  EXPECT_EQ(full.lines, 201u);
  EXPECT_EQ(full.bytes, numbered_lines(201, "l").size());
  EXPECT_EQ(full.loaded_lines, 200u);
  EXPECT_EQ(tarn_core::json::to_json(full).substr(0, 8), "{\"text\":");

  // A line that would bring the kept bytes to the byte limit stays out.
  const std::string big(24570, 'b');
  // 24570 letters, a newline and the 5 letters of "short" come to 24576, the limit itself.
  EXPECT_EQ(load_cut(big + "\nshort\n").lines, 1u);
  EXPECT_EQ(load_cut("a\r\n" + std::string(24574, 'b') + "\n").lines, 1u);
  EXPECT_FALSE(load_cut("a\nb").cut);

  auto replaced = replace_memory_text(bot, "# Notas\ntoken: abc123\nBearer abcdefghijklmnop\n");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->text, "# Notas\ntoken: «redacted 6 chars»\nBearer «redacted 16 chars»\n");
  EXPECT_EQ(read_file(bot / "MEMORY.md"), replaced->text);
  // 262145 is 256 * 1024 + 1.
  EXPECT_EQ(replace_memory_text(bot, std::string(262145, 'x')).error().message(),
            "the memory note is not valid: the memory can hold up to 256 KB");
}

TEST(BotMemory, TopicNamesAreLowercaseDigitsAndDashes) {
  const fs::path bot = make_temp_dir("bot");
  EXPECT_EQ(topic_path(bot, "viagem-2026").value(), bot / "memory" / "viagem-2026.md");
  EXPECT_TRUE(topic_path(bot, std::string(48, 'a')));
  // "archive" is well formed but would collide with archive.md, where moved notes go. 49 letters
  // are one over the accepted 48, and refusing dots and slashes keeps "../x" from leading out of
  // the memory folder.
  for (const std::string& bad : {std::string("Viagem"), std::string("archive"), std::string(49, 'a'), std::string(),
                                 std::string("a_b"), std::string("../x")}) {
    auto path = topic_path(bot, bad);
    ASSERT_FALSE(path) << bad;
    EXPECT_EQ(path.error().message(),
              "the memory note is not valid: a topic name has lowercase letters, digits and dashes");
  }
}

TEST(BotMemory, ListsTopicsFromTheirFrontMatter) {
  const fs::path bot = make_temp_dir("bot");
  const fs::path memory = bot / "memory";
  // The first of the three titles wins, without its double brackets. Aliases are split at commas,
  // trimmed and lowercased, and the blank one is dropped.
  write_file(memory / "viagem.md",
             "---\ntitle: [[Viagens]]\n title: ignored\ntitle: second\ndescription:  Planos de férias \n"
             "aliases: Férias, , TRIP \n---\n- [2026-01-01] Lisboa\n");
  write_file(memory / "bare.md", "- [2026-01-01] no header\n");
  // A header with no closing dashes does not count, so the title falls back to the file name.
  write_file(memory / "open.md", "---\ntitle: never closed\n");
  // Nothing from here on may be listed: the archive's reserved name, a capital, an underscore,
  // another extension, bytes that are not UTF-8, and a directory ending in .md.
  write_file(memory / "archive.md", "---\ntitle: archive\n---\n");
  write_file(memory / "Caps.md", "x");
  write_file(memory / "under_score.md", "x");
  write_file(memory / "notes.txt", "x");
  write_file(memory / "latin.md", std::string("\xff\xfe", 2));
  fs::create_directories(memory / "folder.md");

  const auto topics = list_topics(bot);
  ASSERT_EQ(topics.size(), 3u);
  EXPECT_EQ(topics[0].name, "bare");
  EXPECT_EQ(topics[0].title, "bare");
  EXPECT_EQ(topics[1].name, "open");
  EXPECT_EQ(topics[1].title, "open");
  EXPECT_EQ(topics[2].title, "Viagens");
  EXPECT_EQ(topics[2].description, "Planos de férias");
  EXPECT_EQ(topics[2].aliases, (std::vector<std::string>{"férias", "trip"}));
  EXPECT_TRUE(list_topics(make_temp_dir("none")).empty());
}

TEST(BotMemory, TopicNotesCreateTheFileThenAppend) {
  const fs::path bot = make_temp_dir("bot");
  ASSERT_TRUE(save_topic_note(bot, "viagem", std::nullopt, std::nullopt, "Lisboa em maio", kToday));
  // The header is written when the file is created, so a title and aliases given for an existing
  // topic change nothing.
  ASSERT_TRUE(save_topic_note(bot, "viagem", "ignored", "also ignored", "Porto\ndepois", kToday));
  EXPECT_EQ(read_file(bot / "memory" / "viagem.md"),
            "---\ntitle: viagem\naliases: \n---\n- [2026-12-20] Lisboa em maio\n- [2026-12-20] Porto\n  depois\n");
  EXPECT_EQ(mode_of(bot / "memory" / "viagem.md"), 0600u);

  ASSERT_TRUE(save_topic_note(bot, "chaves", " Chaves ", " senha: x ", "api", kToday));
  EXPECT_EQ(read_topic_text(bot, "chaves").value(),
            "---\ntitle: Chaves\naliases: senha: «redacted 1 chars»\n---\n- [2026-12-20] api\n");

  // 65530 bytes leave 6 before 64 KB (65536), too few for the dated line, so the file must keep
  // its size.
  write_file(bot / "memory" / "cheio.md", std::string(65530, 'x'));
  auto full = save_topic_note(bot, "cheio", std::nullopt, std::nullopt, "one more", kToday);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "the memory note is not valid: a topic can hold up to 64 KB");
  EXPECT_EQ(read_file(bot / "memory" / "cheio.md").size(), 65530u);

  ASSERT_TRUE(replace_topic_text(bot, "cheio", "senha = x"));
  EXPECT_EQ(read_file(bot / "memory" / "cheio.md"), "senha = «redacted 1 chars»");
}

TEST(BotMemory, RememberTodayFindsTheBotFolder) {
  const fs::path root = make_temp_dir("bots");
  write_file(root / "ana" / "bot.json", "{}");
  // Takes the bots root and an id instead of the bot's folder, and supplies the date itself.
  ASSERT_EQ(remember_today(root, "ana", "lembrar isto").value(), 0u);
  EXPECT_EQ(read_file(root / "ana" / "MEMORY.md"), "- [" + local_date_today() + "] lembrar isto\n");
  EXPECT_EQ(remember_today(root, "nobody", "x").error().message(), "there is no bot with that id");
}

}  // namespace
}  // namespace tarn::bots::memory
