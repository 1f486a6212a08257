/*
 * Drives the tool by name through the shared tool fixture, with real PNG files on disk and an
 * engine that can be held in mid-turn. One test goes through the refusals with no turn running,
 * one posts an image within a turn, and one changes the grant and the protection while a turn is
 * open. Besides the answer text, the tests look at the stored messages and announcements, because
 * a refused call must leave neither.
 */
#include "bots/tools/attach_image_tool.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bots/prompt/confidential_marks.hpp"
#include "bots/store/bot_image.hpp"
#include "bots/store/png_test_support.hpp"
#include "bots/tools/person_ask_test_support.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::tools {
namespace {

namespace fs = std::filesystem;
using testing_support::ToolReply;

class AttachImageToolTest : public testing_support::PersonAskToolTest {
 protected:
  void SetUp() override {
    PersonAskToolTest::SetUp();
    const fs::path worktrees = test_support::make_temp_dir("attach-worktrees");
    main = worktrees / "shop";
    const auto png = bots::testing_support::grey_png(3, 2);
    test_support::write_file(main / "shots/plot.png", std::string(png.begin(), png.end()));
    // It has the right name and place but the wrong content, so it gets past the path checks and
    // fails as an image.
    test_support::write_file(main / "shots/fake.png", "not a png");
    // Project r1 has two checkouts with one path, told apart only by the host id.
    repos->checkouts["r1"] = {{.path = main.string(), .is_main = true, .name = "shop"},
                              // The same path on an SSH host is never read here.
                              {.path = main.string(), .name = "remote", .host_id = "h1"}};
    // Grants r1 to the bot; the tests for missing or revoked grants start from this state.
    settle([](BotSettings& s) { s.projects = {{"r1", "shop"}}; });
  }
  // Runs `during` while a turn of the thread is held in its engine.
  void during_turn(const std::function<void()>& during) {
    engine->hold();
    bots::testing_support::CollectingSink sink;
    // submit blocks while the engine is held, so it runs on another thread and leaves this one
    // free to call the tool.
    auto running = std::async(std::launch::async,
                              [&] { return chat->submit(bot, thread, "t1", "mostra", std::nullopt, true, sink); });
    // Without this wait the callback could run before the turn has begun and be refused as
    // inactive.
    ASSERT_TRUE(test_support::wait_for([&] { return engine->running(conversation_key(bot, thread)); }));
    during();
    // The release must come before get, which waits for submit and so for the held engine.
    engine->release();
    ASSERT_TRUE(running.get());
  }
  std::vector<ChatMessage> stored() { return bot_conversation::read_all_messages(folder).value(); }

  fs::path main;
};

constexpr std::string_view kPlot = R"({"projectId":"r1","path":"shots/plot.png"})";
constexpr std::string_view kInactive = "images cannot be published from a protected or inactive turn";

TEST_F(AttachImageToolTest, RefusalsBeforeAnyFileIsPublished) {
  // The rows follow the order of the tool's checks: argument shape, registered id, grant, then the
  // file. "R1" fails on case alone, while r4 is registered but not granted.
  const struct {
    std::string_view arguments;
    std::string_view answer;
  } cases[] = {
      {R"({"projectId":"r1","path":"a.png","note":"x"})", "Informe projectId e path; worktree é opcional."},
      {R"({"projectId":"r1"})", "Informe projectId e path; worktree é opcional."},
      {R"({"projectId":"r1","path":7})", "Informe projectId e path; worktree é opcional."},
      {R"(["r1","a.png"])", "Informe projectId e path; worktree é opcional."},
      {R"({"projectId":"R1","path":"a.png"})", "Use o id exato de um projeto registrado no Tarn."},
      {R"({"projectId":"r4","path":"a.png"})", "Este projeto não foi liberado para o bot."},
      {R"({"projectId":"r1","path":"shots/nope.png"})", "PNG não encontrado no worktree registrado."},
      {R"({"projectId":"r1","path":"/shots/plot.png"})",
       "O caminho precisa apontar para um PNG comum dentro do worktree, sem links ou pastas protegidas."},
      {R"({"projectId":"r1","path":"shots/plot.png","worktree":"a/b"})",
       "Informe apenas o nome da pasta do worktree."},
      // Outside a running turn nothing may be posted.
      {kPlot, kInactive},
  };
  for (const auto& c : cases) {
    const ToolReply got = call("bot_attach_image", c.arguments);
    EXPECT_EQ(got.text, c.answer) << c.arguments;
    EXPECT_TRUE(got.error) << c.arguments;
  }
  // The same arguments from a channel session key are refused by the service before the tool's own
  // checks.
  const ToolReply channel = call("bot_attach_image", kPlot, "bot:" + bot + ":ch-c1");
  EXPECT_EQ(channel.text, "Imagens só podem ser anexadas no chat direto.");
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(announced.empty());
  // The images folder may exist, but it must hold nothing.
  EXPECT_FALSE(fs::exists(folder / "images") && !fs::is_empty(folder / "images"));
}

TEST_F(AttachImageToolTest, ATurnPostsOneImageBelowItsReply) {
  // The failed fake.png does not use up the turn's image, since the next call succeeds. The second
  // good call is refused, as a turn takes one image.
  during_turn([&] {
    EXPECT_EQ(call("bot_attach_image", R"({"projectId":"r1","path":"shots/fake.png"})").text,
              "attach a valid PNG up to 4 MiB and 4096 pixels per side");
    const ToolReply first = call("bot_attach_image", kPlot);
    EXPECT_EQ(first.text, "Anexei a imagem PNG a este chat.");
    EXPECT_FALSE(first.error);
    EXPECT_EQ(call("bot_attach_image", kPlot).text, kInactive);
  });
  const auto messages = stored();
  // The person's message, the reply and the image. The image was attached while the reply was
  // still pending, yet it is stored after it.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].id, "t1");
  EXPECT_EQ(messages[1].id, "t1-reply");
  const ChatMessage& image = messages[2];
  EXPECT_EQ(image.id, "t1:image");
  EXPECT_EQ(image.author, Author::Bot);
  EXPECT_EQ(image.text, "");
  ASSERT_TRUE(image.image);
  const auto record = tarn_core::json::from_value<ChatImage>(*image.image);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "plot.png");
  EXPECT_EQ(record->width, 3u);
  EXPECT_EQ(record->height, 2u);
  // The stored bytes equal the generated picture, so the image was not re-encoded on its way.
  EXPECT_EQ(read_image_bytes(folder, record->id).value(), bots::testing_support::grey_png(3, 2));
  const std::vector<std::pair<std::string, std::string>> expected{{conversation_key(bot, thread), "t1:image"}};
  // Exactly one announcement: neither the fake nor the repeated image caused another.
  EXPECT_EQ(announced, expected);
}

TEST_F(AttachImageToolTest, AProtectedThreadAndARevokeDuringTheReadPostNothing) {
  during_turn([&] {
    // A revoke while the worktrees are read.
    repos->on_worktrees = [&] { settle([](BotSettings& s) { s.projects.clear(); }); };
    // The hook clears the grants after the tool's first grant check and before its second, so this
    // text proves that the second one ran.
    EXPECT_EQ(call("bot_attach_image", kPlot).text, "O acesso ao projeto foi revogado.");
    repos->on_worktrees = nullptr;
    // The grant is put back so that the next refusal can only come from the protection.
    settle([](BotSettings& s) { s.projects = {{"r1", "shop"}}; });

    // One marked message is enough to protect the whole thread.
    ASSERT_TRUE(update_confidential_marks(folder, [](Ledger& ledger) { mark(ledger, "t0"); }));
    EXPECT_EQ(call("bot_attach_image", kPlot).text,
              "Não é possível anexar arquivos de projeto em uma conversa protegida.");
    // A thread protected after the tool's own check is refused by the publish step.
    EXPECT_EQ(chat->publish_turn_image(bot, thread, "p.png", "image/png", bots::testing_support::grey_png(1, 1))
                  .error(),
              kInactive);
    ASSERT_TRUE(write_confidential_marks(folder, Ledger{}));
  });
  // Only the person's message and the reply remain, though the turn itself ended normally.
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_TRUE(announced.empty());
}

}  // namespace
}  // namespace tarn::bots::tools
