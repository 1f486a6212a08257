/*
 * The fixture owns a chat, a tool service and an in-memory registry, and SetUp registers the tools
 * against those same objects. A test acts through `call`, which runs a tool by name and flattens
 * its JSON result into a text and an error flag. It then looks at the effects through `cards`,
 * which rereads the stored conversation, or through `announced`, which the chat's hook fills.
 */
#pragma once
// A bot with one thread, the turn machine over the streaming test engine, and
// the executor with the rows that ask the person for something, called the
// way the hub calls them.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "bots/chat/chat_test_support.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/tools/attach_image_tool.hpp"
#include "bots/tools/configure_tool.hpp"
#include "bots/tools/request_tool.hpp"
#include "bots/tools/workspaces_tool.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::tools::testing_support {

namespace json = tarn_core::json;

// The project registry as the bot code sees it, held in memory.
class ListedRepos final : public RegisteredRepos {
 public:
  std::vector<RegisteredProject> projects;
  std::map<std::string, std::vector<ProjectCheckout>> checkouts;
  std::function<void()> on_worktrees;  // runs at each read of checkouts

  std::vector<RegisteredProject> all_projects() override { return projects; }
  std::expected<std::vector<ProjectCheckout>, std::string> project_worktrees(const std::string& id) override {
    // Runs before the lookup, so a hook that edits `checkouts` changes the answer of this same
    // call. It also runs for an unknown id.
    if (on_worktrees) on_worktrees();
    auto found = checkouts.find(id);
    if (found == checkouts.end()) return std::unexpected(std::string("no such project"));
    return found->second;
  }
};

struct ToolReply {
  std::string text;
  bool error = false;
};

class PersonAskToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto made = bots::testing_support::make_bot_thread(root);
    // Stops SetUp when make_bot_thread recorded a failure, before its ids and folder are used.
    ASSERT_FALSE(HasFailure());
    bot = made.bot;
    thread = made.thread;
    folder = made.folder;
    // Two projects share the name "twin", which gives tests an ambiguous name. No checkouts are
    // set here, so project_worktrees fails even for "r1" until a test adds some.
    repos->projects = {{"r1", "shop"}, {"r2", "twin"}, {"r3", "twin"}, {"r4", "blog"}};
    register_request_tool(service, chat, repos);
    register_workspaces_tool(service, repos);
    register_attach_image_tool(service, chat, repos);
    dispatch = register_configure_tool(service, chat, store_configuration_readers());
    chat->set_message_added_hook([this](const std::string& key, const ChatMessage& message) {
      // A test that reads `announced` while a turn may still be running must take this lock too.
      std::lock_guard lock(announced_lock);
      announced.emplace_back(key, message.id);
    });
  }
  ToolReply call(std::string_view tool, std::string_view arguments, std::string_view session = {}) {
    // An empty `session` stands for the fixture bot's own conversation.
    const json::Value result = service.run_bot_tool(session.empty() ? conversation_key(bot, thread) : session, tool,
                                                    json::parse(arguments).value());
    const json::Object& object = *result.as_object();
    // Reads just the first content item and checks no pointer, so the result must have the full
    // shape: {"content":[{"text":"ok"}],"isError":false} becomes {"ok", false}.
    return {*(*object.find("content")->as_array())[0].as_object()->find("text")->as_string(),
            *object.find("isError")->as_bool()};
  }
  void settle(const std::function<void(BotSettings&)>& change) {
    // A failed assertion leaves `settle` but not the test that called it, which goes on with the
    // failure recorded.
    ASSERT_TRUE(change_bot_settings(root, bot, [&](BotSettings& settings) -> std::expected<void, std::string> {
      change(settings);
      return {};
    }));
  }
  std::vector<ChatMessage> cards() {
    std::vector<ChatMessage> found;
    auto messages = bot_conversation::read_all_messages(folder);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one
    // to return. An unreadable conversation gives an empty list.
    EXPECT_TRUE(messages);
    if (!messages) return found;
    for (ChatMessage& message : *messages) {
      if (message.request) found.push_back(std::move(message));
    }
    return found;
  }

  // Members are initialized in declaration order: `root` and `engine` must stay above `chat`, and
  // `root` above `service`, since their initializers use them.
  std::filesystem::path root = test_support::make_temp_dir("request-tool") / "bots";
  std::shared_ptr<bots::testing_support::StreamingEngine> engine = std::make_shared<bots::testing_support::StreamingEngine>();
  std::shared_ptr<BotChat> chat =
      std::make_shared<BotChat>(root, engine, std::make_shared<bots::testing_support::PlainPrompt>());
  std::shared_ptr<ListedRepos> repos = std::make_shared<ListedRepos>();
  BotToolService service{root};
  std::string bot;
  std::string thread;
  std::filesystem::path folder;
  std::mutex announced_lock;
  std::vector<std::pair<std::string, std::string>> announced;
  approvals::ProposalDispatch dispatch;
};

}  // namespace tarn::bots::tools::testing_support
