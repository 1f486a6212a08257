#pragma once
// The command fixture with the turn machine set up over the streaming test
// engine and the registered projects read from the workspace.

#include <memory>

#include "bots/chat/bot_chat.hpp"
#include "bots/chat/chat_test_support.hpp"
#include "bots/commands/bot_access_setup.hpp"
#include "bots/commands/bot_chat_setup.hpp"
#include "bots/commands/bot_commands_test_support.hpp"

namespace tarn::bots::testing_support {

class BotChatCommandsTest : public BotCommandsTest {
 protected:
  void SetUp() override {
    BotCommandsTest::SetUp();
    chat = setup_bot_chat(app.handle, engine, std::make_shared<PlainPrompt>());
    ASSERT_NE(chat, nullptr);
    setup_registered_repos(app.handle);
  }

  std::shared_ptr<StreamingEngine> engine = std::make_shared<StreamingEngine>();
  std::shared_ptr<BotChat> chat;
};

}  // namespace tarn::bots::testing_support
