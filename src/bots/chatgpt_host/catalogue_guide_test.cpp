// The catalogue guide in a ChatGPT bot's turns, as the tool host prepares them.

#include <gtest/gtest.h>

#include <string>

#include "bots/chatgpt_host/chatgpt_host_test_support.hpp"
#include "bots/chatgpt_host/chatgpt_tool_host.hpp"
#include "bots/tools/tool_list.hpp"
#include "bots/tools/ui_catalog_guide.hpp"

namespace tarn::bots::chatgpt_host {
namespace {

using testing::HostBench;

// The three session keys differ only in the part after the bot: a plain thread, a channel ("ch-")
// and an automatic thread ("auto-").
TEST(ChatGptCatalogueGuide, ADirectTurnCarriesTheGuideAChannelOrAnAutomaticTurnDoesNot) {
  HostBench bench;
  // The bench's own host is built without a guide, so the test makes a second one and has to
  // attach the access to it.
  ChatGptToolHost host(ChatGptToolHostOptions{.full_tool_list = [] { return tools::bot_tool_list({}); },
                                              .catalogue_guide = std::string(tools::kUiCatalogGuide)});
  host.attach_access(bench.access);
  const std::string guide(tools::kUiCatalogGuide);
  auto direct = host.prepare(bench.turn("bot:ana:t-1"));
  ASSERT_TRUE(direct) << direct.error();
  // "Seja breve." is the instruction text of the bench's bot, so this fixes the order:
  // instructions, one blank line, then the guide with nothing after it.
  EXPECT_TRUE(direct->request.instructions.ends_with("Seja breve.\n\n" + guide)) << direct->request.instructions;
  for (const std::string session : {"bot:ana:ch-c", "bot:ana:auto-0123456789abcdef0123456789abcdef"}) {
    auto other = host.prepare(bench.turn(session));
    ASSERT_TRUE(other) << session << ": " << other.error();
    EXPECT_EQ(other->request.instructions.find("GUIA DO CATÁLOGO"), std::string::npos) << session;
  }
}

}  // namespace
}  // namespace tarn::bots::chatgpt_host
