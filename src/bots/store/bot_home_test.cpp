#include "bots/store/bot_home.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/files/file_content.hpp"
#include "support/must.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::home {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;
using Kind = BotHomeFailureKind;

struct HomeFixture {
  fs::path root = make_temp_dir("bots");
  fs::path bot = root / "ana";
  HomeFixture() { write_file(bot / "bot.json", "{}"); }
  BotHome open() const {
    auto home = open_bot_home(root, "ana");
    test_support::must(home, "the home did not open");
    return std::move(*home);
  }
};

template <typename T>
Kind kind_of(const HomeResult<T>& result) {
  EXPECT_FALSE(result);
  return result ? Kind::Other : result.error().kind;
}

TEST(BotHome, MemorySavesNeedTheRevisionTheyStartedFrom) {
  HomeFixture f;
  const BotHome home = f.open();
  auto missing = read_home_document(home, HomeMemory{});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text, "");
  EXPECT_EQ(missing->revision, "missing");

  auto first = save_home_document(home, HomeMemory{}, "missing", "- prefere chá\n");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->revision, tarn_core::files::content_hash("- prefere chá\n"));
  EXPECT_EQ(read_file(f.bot / "MEMORY.md"), "- prefere chá\n");
  // A second editor that also began from the missing file is refused and changes nothing.
  EXPECT_EQ(kind_of(save_home_document(home, HomeMemory{}, "missing", "other\n")), Kind::Conflict);
  EXPECT_EQ(read_file(f.bot / "MEMORY.md"), "- prefere chá\n");

  // The memory loads into every prompt: a secret the person pasted is redacted.
  auto second = save_home_document(home, HomeMemory{}, first->revision, "senha: hunter2\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "senha: «redacted 7 chars»\n");
  EXPECT_EQ(read_home_document(home, HomeMemory{})->revision, second->revision);
  EXPECT_EQ(kind_of(save_home_document(home, HomeMemory{}, first->revision, "again\n")), Kind::Conflict);

  EXPECT_TRUE(save_home_document(home, HomeMemory{}, second->revision, std::string(kMemoryBytes, 'm')));
  EXPECT_EQ(kind_of(save_home_document(home, HomeMemory{}, "stale", std::string(kMemoryBytes + 1, 'm'))),
            Kind::TooLarge);
}

TEST(BotHome, TopicsAndInstructionsSaveOnlyOverAnExistingFile) {
  HomeFixture f;
  write_file(f.bot / "INSTRUCTIONS.md", "Seja breve.");
  write_file(f.bot / "memory" / "carro.md", "---\ntitle: Carro\n---\n- [2026-01-01] azul\n");
  const BotHome home = f.open();

  auto topic = read_home_document(home, HomeTopic{"carro"});
  ASSERT_TRUE(topic);
  auto saved = save_home_document(home, HomeTopic{"carro"}, topic->revision, "-----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----\n");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->text, "«redacted 56 chars»\n");
  EXPECT_EQ(kind_of(save_home_document(home, HomeTopic{"carro"}, topic->revision, "late")), Kind::Conflict);

  auto instructions = read_home_document(home, HomeInstructions{});
  ASSERT_TRUE(instructions);
  auto trimmed = save_home_document(home, HomeInstructions{}, instructions->revision, "  Responda em português. \n");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(read_file(f.bot / "INSTRUCTIONS.md"), "Responda em português.");
  EXPECT_EQ(trimmed->revision, tarn_core::files::content_hash("Responda em português."));

  struct Refusal {
    const char* what;
    BotHomeFile file;
    std::string expected;
    std::string text;
    Kind kind;
  };
  const Refusal refusals[] = {
      {"blank instructions", HomeInstructions{}, trimmed->revision, "   \n", Kind::InvalidRequest},
      {"8001 characters", HomeInstructions{}, trimmed->revision, std::string(8001, 'i'), Kind::InvalidRequest},
      {"32001 bytes", HomeInstructions{}, trimmed->revision, std::string(32001, 'i'), Kind::TooLarge},
      {"a topic with no file", HomeTopic{"viagem"}, "missing", "x", Kind::NotFound},
      {"the archive", HomeTopic{"archive"}, "missing", "x", Kind::InvalidName},
      {"a capital in a topic", HomeTopic{"Carro"}, "missing", "x", Kind::InvalidName},
      {"a report version", HomeReport{"plano", 1}, "missing", "x", Kind::InvalidRequest},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(kind_of(save_home_document(home, r.file, r.expected, r.text)), r.kind) << r.what;
  }
  EXPECT_EQ(read_file(f.bot / "INSTRUCTIONS.md"), "Responda em português.");
}

TEST(BotHome, LinksInsideTheBotFolderAreNotFollowed) {
  HomeFixture f;
  const fs::path outside = make_temp_dir("outside");
  write_file(outside / "memory" / "segredo.md", "---\ntitle: Segredo\n---\n");
  write_file(outside / "MEMORY.md", "outside memory\n");
  write_file(outside / "INSTRUCTIONS.md", "outside instructions");
  fs::create_directory_symlink(outside / "memory", f.bot / "memory");
  fs::create_symlink(outside / "MEMORY.md", f.bot / "MEMORY.md");
  fs::create_hard_link(outside / "INSTRUCTIONS.md", f.bot / "INSTRUCTIONS.md");
  fs::create_directory_symlink(f.bot, f.root / "linked");
  const BotHome home = f.open();

  auto index = list_home(home);
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->topics.empty());
  EXPECT_EQ(kind_of(read_home_document(home, HomeTopic{"segredo"})), Kind::Other);
  EXPECT_EQ(kind_of(read_home_document(home, HomeMemory{})), Kind::Other);
  EXPECT_EQ(kind_of(read_home_document(home, HomeInstructions{})), Kind::Other);
  EXPECT_EQ(kind_of(save_home_document(home, HomeMemory{}, "missing", "x")), Kind::Other);
  EXPECT_EQ(kind_of(open_bot_home(f.root, "linked")), Kind::Other);
  EXPECT_EQ(kind_of(open_bot_home(f.root, "Ana")), Kind::UnknownBot);
  EXPECT_EQ(kind_of(open_bot_home(f.root, "nobody")), Kind::NotFound);
  EXPECT_EQ(read_file(outside / "MEMORY.md"), "outside memory\n");
}

TEST(BotHome, ListsTopicsAndTheWellNamedVersionsOfReports) {
  HomeFixture f;
  write_file(f.bot / "memory" / "viagem.md", "---\ntitle: " + std::string(120, 't') + "\n---\n");
  write_file(f.bot / "memory" / "carro.md", "- [2026-01-01] azul\n");
  write_file(f.bot / "memory" / "archive.md", "old\n");
  write_file(f.bot / "memory" / "Maiuscula.md", "x\n");
  write_file(f.bot / "memory" / "latin1.md", "\xff\xfe");
  fs::create_directories(f.bot / "memory" / "pasta.md");
  const fs::path versions = f.bot / "artifacts" / "plano" / "versions";
  write_file(versions / "1.md", "unpadded");
  write_file(versions / "000002.md", "two");
  write_file(versions / "000003.md", std::string(kReportBytes + 1, 'r'));
  write_file(versions / ".home-x.tmp", "left over");
  write_file(f.bot / "artifacts" / "vazio" / "versions" / "notes.txt", "x");
  const BotHome home = f.open();

  auto index = list_home(home);
  ASSERT_TRUE(index);
  ASSERT_EQ(index->topics.size(), 2u);
  EXPECT_EQ(index->topics[0].name, "carro");
  EXPECT_EQ(index->topics[0].title, "carro");
  EXPECT_EQ(index->topics[1].title, std::string(100, 't'));
  ASSERT_EQ(index->reports.size(), 1u);
  EXPECT_EQ(index->reports[0].name, "plano");
  EXPECT_EQ(index->reports[0].versions, std::vector<std::uint32_t>{2});
  EXPECT_EQ(read_home_document(home, HomeReport{"plano", 2})->text, "two");
  EXPECT_EQ(kind_of(read_home_document(home, HomeReport{"plano", 0})), Kind::InvalidName);
  EXPECT_EQ(kind_of(read_home_document(home, HomeReport{std::string(41, 'p'), 1})), Kind::InvalidName);
  EXPECT_EQ(kind_of(read_home_document(home, HomeReport{"plano", 3})), Kind::TooLarge);
  // A leftover temporary file still means the report name is taken.
  EXPECT_EQ(kind_of(publish_report(home, "plano", "new")), Kind::Conflict);
}

TEST(BotHome, PublishingTheSameNameTwiceIsAConflict) {
  HomeFixture f;
  const BotHome home = f.open();
  ASSERT_TRUE(publish_report(home, "resumo", "# Resumo\n"));
  EXPECT_EQ(kind_of(publish_report(home, "resumo", "# Outro\n")), Kind::Conflict);
  ASSERT_TRUE(publish_report(home, "resumo-2", "# Outro\n"));
  const fs::path file = f.bot / "artifacts" / "resumo" / "versions" / "000001.md";
  EXPECT_EQ(read_file(file), "# Resumo\n");
  struct stat info {};
  ASSERT_EQ(::stat((f.bot / "artifacts" / "resumo").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(kind_of(publish_report(home, "Resumo", "x")), Kind::InvalidName);
  EXPECT_EQ(kind_of(publish_report(home, "grande", std::string(kReportBytes + 1, 'g'))), Kind::TooLarge);
  auto index = list_home(home);
  ASSERT_TRUE(index);
  ASSERT_EQ(index->reports.size(), 2u);
  EXPECT_EQ(index->reports[1].name, "resumo-2");
}

TEST(BotHome, ThreadFilesMustBePlainAndMarksReadable) {
  HomeFixture f;
  const fs::path thread = f.bot / "threads" / "t1";
  write_file(thread / "thread.json", "{}");
  const BotHome home = f.open();
  EXPECT_EQ(kind_of(check_thread_files(home, "t1")), Kind::NotFound);
  write_file(thread / "conversation.json", "[]");
  EXPECT_TRUE(check_thread_files(home, "t1"));
  fs::create_directory(thread / "confidential.json");
  EXPECT_EQ(kind_of(check_thread_files(home, "t1")), Kind::Confidential);
  EXPECT_EQ(kind_of(check_thread_files(home, "../t1")), Kind::Other);
  EXPECT_EQ(kind_of(check_thread_files(home, "gone")), Kind::NotFound);
}

}  // namespace
}  // namespace tarn::bots::home
