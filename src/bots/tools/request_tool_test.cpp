/*
 * Drives the tools by name with JSON text and checks the exact reply and its error flag. settle
 * edits the bot's settings before a call; cards() then gives the stored cards, and announced holds
 * the pairs of conversation key and card id that reached the hook. The cases lean on four projects
 * from the fixture: r1 shop, r2 and r3 both twin, and r4 blog. A change to the wording of an
 * answer therefore needs the same change here.
 */
#include "bots/tools/request_tool.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bots/tools/person_ask_test_support.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::tools {
namespace {

using RequestToolTest = testing_support::PersonAskToolTest;
using testing_support::ToolReply;

// Covers the endings that must leave the conversation untouched: refused arguments, refusals from
// the two builders, and answers for access already held. The kind "workers" is accepted and
// treated as a project ask, as its answer about blog shows.
TEST_F(RequestToolTest, RefusalsAndFinalAnswersStoreNoCard) {
  // These grants exist for the last cases: blog is held through its id r4, and both command
  // patterns are held word for word.
  settle([](BotSettings& s) {
    s.projects = {{"r4", "blog"}};
    s.commands = {"git status", "make *"};
  });
  const struct {
    std::string_view arguments;
    ToolReply answer;
  } cases[] = {
      {R"({"kind":"files","items":[3],"reason":"r"})", {"Informe kind: \"project\" ou \"commands\".", true}},
      {R"({"kind":"project","items":["  ", 3],"reason":"r"})", {"Informe de 1 a 20 itens em items.", true}},
      {R"({"kind":"project","items":["shop"],"reason":"  "})", {"Informe o motivo com o campo reason.", true}},
      {R"({"kind":"project","items":["shop","blog"],"reason":"r"})",
       {"Para project, informe um só projeto em items (nome ou id).", true}},
      {R"({"kind":"project","items":["twin"],"reason":"r"})",
       {"Há mais de um projeto com o nome \"twin\". Use bot_list_workspaces e informe o id exato.", true}},
      {R"({"kind":"project","items":["Shop"],"reason":"r"})",
       {"Não há projeto registrado com o nome ou id \"Shop\". Use bot_list_workspaces para ver a lista.", true}},
      {R"({"kind":"project","items":["a\"b\\c"],"reason":"r"})",
       {R"(Não há projeto registrado com o nome ou id "a\"b\\c". Use bot_list_workspaces para ver a lista.)", true}},
      {R"({"kind":"workers","items":[" blog "],"reason":"r"})",
       {"Você já pode acessar blog: ler o contexto e coordenar workers.", false}},
      {R"({"kind":"commands","items":["git status","make *"],"reason":"r"})",
       {"Você já pode rodar esses comandos.", false}},
      {R"({"kind":"commands","items":["npm test","bash *"],"reason":"r"})",
       {"that command pattern is not allowed: ", true}},
  };
  for (const auto& c : cases) {
    const ToolReply got = call("bot_request", c.arguments);
    EXPECT_EQ(got.error, c.answer.error) << c.arguments;
    // An expected text that ends in ": " is compared as a prefix, because the rest of that message
    // comes from the pattern check. In that case "npm test" comes first and would pass alone, yet
    // "bash *" refuses the whole ask.
    if (c.answer.text.ends_with(": ")) {
      EXPECT_TRUE(got.text.starts_with(c.answer.text)) << got.text;
    } else {
      EXPECT_EQ(got.text, c.answer.text) << c.arguments;
    }
  }
  // Checked once after the loop, so a card or an announcement left by any of the cases fails the
  // test.
  EXPECT_TRUE(cards().empty());
  EXPECT_TRUE(announced.empty());
}

// Makes three calls that must leave two cards: a new project ask, the same ask again, and a
// commands ask that is partly granted already.
TEST_F(RequestToolTest, ACardIsStoredAndAnnouncedOnceAndAsksOnlyWhatIsNew) {
  settle([](BotSettings& s) { s.commands = {"git status", "make *"}; });
  // The project has to be asked for by id, since "twin" alone is ambiguous. The blanks around r2
  // show that the item is trimmed before the lookup.
  const std::string shop = R"({"kind":"project","items":[" r2 "],"reason":"Quero ver o código."})";
  EXPECT_EQ(call("bot_request", shop).text,
            "Pedi à pessoa: acessar twin. Ela aprova no chat, e você retoma a tarefa depois da aprovação.");
  const ToolReply again = call("bot_request", shop);
  EXPECT_FALSE(again.error);
  EXPECT_EQ(again.text, "O pedido (acessar twin) já está esperando a aprovação da pessoa.");
  // Two of the four items are already held and one is a repeat, so the card and its label carry
  // "npm test" alone.
  const ToolReply commands =
      call("bot_request", R"({"kind":"commands","items":["git status","npm test","make *","npm test"],"reason":"r"})");
  EXPECT_FALSE(commands.error);
  EXPECT_EQ(commands.text, "Pedi à pessoa: rodar npm test. Ela aprova no chat, e você retoma a tarefa depois da aprovação.");

  const auto stored = cards();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].text, "Quero ver o código.");
  EXPECT_EQ(*stored[0].request, (AccessRequest{.kind = RequestKind::Project, .items = {"twin"}, .repo_id = "r2"}));
  EXPECT_EQ(*stored[1].request, (AccessRequest{.kind = RequestKind::Commands, .items = {"npm test"}}));
  // Two pairs for three calls: the repeated ask must not announce its card a second time.
  const std::vector<std::pair<std::string, std::string>> expected{{conversation_key(bot, thread), stored[0].id},
                                                                  {conversation_key(bot, thread), stored[1].id}};
  EXPECT_EQ(announced, expected);
}

TEST_F(RequestToolTest, ACardWrittenDuringATurnGoesBelowItsReplyAndIsNotAnnounced) {
  // Holding the engine keeps the turn open, so the tool can be called while the reply is still
  // being written.
  engine->hold();
  bots::testing_support::CollectingSink sink;
  // submit runs on another thread because this one has to call the tool before the turn ends.
  auto running = std::async(std::launch::async, [&] {
    return chat->submit(bot, thread, "t1", "olha o shop", std::nullopt, true, sink);
  });
  // Waiting until the engine reports the turn as running makes sure there is a live reply to read
  // on the next lines.
  ASSERT_TRUE(test_support::wait_for([&] { return engine->running(conversation_key(bot, thread)); }));
  const auto live = chat->running_reply(bot, thread);
  ASSERT_TRUE(live);
  EXPECT_FALSE(call("bot_request", R"({"kind":"project","items":["shop"],"reason":"r"})").error);
  // The release must come before running.get(), which waits for a turn that the held engine would
  // not let finish.
  engine->release();
  ASSERT_TRUE(running.get());
  const auto stored = cards();
  ASSERT_EQ(stored.size(), 1u);
  // The card points at the reply that was live when it was written. That link is what makes
  // submit_access_request skip the hook, hence the empty announced list below.
  EXPECT_EQ(stored[0].request->after_reply, live);
  EXPECT_TRUE(announced.empty());
}

// Checks the project list, the checkouts of a granted project and the refusals, then how the list
// changes when projects disappear.
TEST_F(RequestToolTest, WorkspacesListTheProjectsAndTheCheckoutsOfAGrantedOne) {
  settle([](BotSettings& s) {
    s.projects = {{"r1", "shop"}};
    s.default_project_id = "r1";
  });
  // Each checkout tests one rule of the answer: the first has no host and is shown as Local, the
  // prunable one must be left out, and the remote one has no branch and so gives null.
  repos->checkouts["r1"] = {
      {.path = "/p/shop", .is_main = true, .name = "shop", .branch = "main"},
      {.path = "/p/gone", .prunable = true, .name = "gone", .branch = "old"},
      {.path = "/srv/shop", .name = "shop-remote", .host_id = "h1", .host_label = "build box"},
  };
  const std::string channel = "bot:" + bot + ":ch-c1";
  const struct {
    std::string_view arguments;
    ToolReply answer;
  } cases[] = {
      {R"({"projectId":null})",
       {"Projetos registrados:\n- shop (id: r1) — acesso liberado — contexto padrão (não concede acesso)\n"
        "- twin (id: r2)\n- twin (id: r3)\n- blog (id: r4)",
        false}},
      {R"({"projectId":42})", {"projectId must be an exact string ID", true}},
      {R"({"projectId":"r2"})", {"A pessoa ainda não liberou acesso a esse projeto.", true}},
      {R"({"projectId":"r1"})",
       {R"({"projectId":"r1","worktrees":[{"worktree":"/p/shop","name":"shop","branch":"main","isMain":true,)"
        R"("host":"Local","hostId":"local"},{"worktree":"/srv/shop","name":"shop-remote","branch":null,)"
        R"("isMain":false,"host":"build box","hostId":"h1"}]})",
        false}},
  };
  for (const auto& c : cases) {
    // Each case runs in two sessions, and the answer has to be the same in both.
    for (const std::string& session : {conversation_key(bot, thread), channel}) {
      const ToolReply got = call("bot_list_workspaces", c.arguments, session);
      EXPECT_EQ(got.text, c.answer.text) << c.arguments << " " << session;
      EXPECT_EQ(got.error, c.answer.error) << c.arguments;
    }
  }
  // With a default id that matches no project, shop loses its default mark and a closing line asks
  // for another choice. Shrinking the list to one entry keeps shop alone.
  settle([](BotSettings& s) { s.default_project_id = "gone"; });
  repos->projects.resize(1);
  EXPECT_EQ(call("bot_list_workspaces", "{}").text,
            "Projetos registrados:\n- shop (id: r1) — acesso liberado\n"
            "O projeto padrão não está mais registrado. Peça à pessoa que escolha outro.");
  // With no projects at all, the short answer replaces the list and the warning about the default,
  // although the default id is still set.
  repos->projects.clear();
  EXPECT_EQ(call("bot_list_workspaces", "{}").text, "Nenhum projeto está registrado no Tarn.");
}

}  // namespace
}  // namespace tarn::bots::tools
