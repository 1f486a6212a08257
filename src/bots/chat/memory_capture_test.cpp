/*
 * Table-driven checks of the capture helpers, run without a model or a chat. Canned answers go
 * through the parser, hand-made notes are filed into a temporary bot folder whose files are then
 * read back, and the message for the model is compared as text. Each test builds its own data, so
 * they share no state and can run in any order.
 */
#include "bots/chat/memory_capture.hpp"

#include <gtest/gtest.h>

#include "bots/store/bot_memory.hpp"
#include "core/text_rules.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

TEST(MemoryCapture, ReadsTheNotesOfAnAnswer) {
  using Notes = std::vector<CaptureNote>;
  struct Case {
    const char* what;
    std::string answer;
    Notes notes;
  };
  // With the space turned into "-", this is 49 characters. The cut to 48 leaves 47 letters and the
  // dash, which is then dropped, so the expected topic is the 47 letters alone.
  const std::string long_topic = std::string(47, 'a') + " b";
  const Case cases[] = {
      {"prose around an empty list", "Claro! {\"notes\":[]} Até mais.", {}},
      {"no object", "nada a anotar", {}},
      {"invalid JSON", "{\"notes\":[}", {}},
      {"notes is no array", R"({"notes":{"text":"x"}})", {}},
      {"memory and missing topics go to MEMORY.md",
       R"({"notes":[{"topic":"memory","text":" Mora em Lisboa "},{"text":"Tem um gato"}]})",
       {{"Mora em Lisboa", {}, {}, {}}, {"Tem um gato", {}, {}, {}}}},
      {"a capital Memory is a topic", R"({"notes":[{"topic":"Memory","text":"x"}]})", {{"x", "memory", {}, {}}}},
      {"capitals, spaces and punctuation are normalised",
       R"({"notes":[{"topic":"  Viagem à Lisboa!! ","text":"vai em maio","title":"Viagem","aliases":["lisboa","férias"]}]})",
       {{"vai em maio", "viagem-lisboa", "Viagem", "lisboa, férias"}}},
      {"an array topic is joined", R"({"notes":[{"topic":["Viagem","Lisboa"],"text":"t"}]})",
       {{"t", "viagem-lisboa", {}, {}}}},
      {"an array without strings is no topic", R"({"notes":[{"topic":[1,true],"text":"t"}]})", {{"t", {}, {}, {}}}},
      {"a long topic is cut and loses its trailing dash",
       R"({"notes":[{"topic":")" + long_topic + R"(","text":"t"}]})", {{"t", std::string(47, 'a'), {}, {}}}},
      {"no text, a blank text, a topic naming nothing and the archive are skipped",
       R"({"notes":[{"topic":"x"},{"text":"  "},{"text":"a","topic":"!!"},{"text":"b","topic":"archive"},{"text":"c"}]})",
       {{"c", {}, {}, {}}}},
      {"only the first five count",
       R"({"notes":[{"text":"1"},{"text":"2"},{"text":"3"},{"text":"4"},{"text":"5"},{"text":"6"}]})",
       {{"1", {}, {}, {}}, {"2", {}, {}, {}}, {"3", {}, {}, {}}, {"4", {}, {}, {}}, {"5", {}, {}, {}}}},
  };
  // The name of the case is printed on a mismatch, since the loop would otherwise not tell which
  // answer failed.
  for (const Case& c : cases) EXPECT_EQ(parse_capture_answer(c.answer), c.notes) << c.what;
}

TEST(MemoryCapture, FilesNewNotesMarkedAsPerceived) {
  const fs::path bot = test_support::make_temp_dir("bot");
  write_file(bot / "MEMORY.md", "- [2026-01-01] Mora em LISBOA\n");
  // Two of the four are filed. The first is already in the memory under other capitals, and the
  // last, at 1001 characters, appears in neither expected file.
  const std::vector<CaptureNote> notes = {
      {"mora em lisboa", {}, {}, {}},
      {"Prefere respostas curtas", {}, {}, {}},
      {"Vai em maio", "viagem-lisboa", "Viagem a Lisboa", "lisboa, férias"},
      {std::string(1001, 'x'), {}, {}, {}},
  };
  EXPECT_EQ(file_captured_notes(bot, notes, "2026-12-20"), 2u);
  EXPECT_EQ(read_file(bot / "MEMORY.md"),
            "- [2026-01-01] Mora em LISBOA\n- [2026-12-20] Prefere respostas curtas (percebido)\n");
  // The topic file is new, so title and aliases become its header before the first note.
  EXPECT_EQ(read_file(bot / "memory" / "viagem-lisboa.md"),
            "---\ntitle: Viagem a Lisboa\naliases: lisboa, férias\n---\n- [2026-12-20] Vai em maio (percebido)\n");
}

TEST(MemoryCapture, TheModelReadsTheMemoryTopicsAndConversation) {
  // The length is counted in characters, not bytes, so any edit that changes the prompt's length
  // has to change this number too.
  EXPECT_EQ(tarn_core::text::char_count(kCaptureSystemPrompt), 1069u);
  // The memory text arrives trimmed between its markers, and an empty topic list is written as
  // "nenhum".
  EXPECT_EQ(capture_user_message("  - nota\n\n", {}, "Pessoa: oi"),
            "Memória atual (MEMORY.md):\n<<<\n- nota\n>>>\n\nTópicos existentes: nenhum\n\nConversa a ler:\n<<<\n"
            "Pessoa: oi\n>>>");
  const std::vector<MemoryTopic> topics = {{"carro", "Carro", {}, {}}, {"viagem", "Viagem", {}, {}}};
  EXPECT_NE(capture_user_message("", topics, "").find("Tópicos existentes: carro (Carro), viagem (Viagem)\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarn::bots
