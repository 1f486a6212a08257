/*
 * Runs the Jev commands through the dispatcher against a local fake of the Jev service, with a
 * real settings file and key file in a temporary home. The fixture registers the settings before
 * it builds the decider, and tests then reach that one decider either through commands or
 * directly. Results are checked in the replies, in the key file and in the requests the fake
 * received. The last test repeats the whole path in a separate process to search its log for the
 * key.
 */
#include "bots/commands/jev_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/app_log.hpp"
#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/commands/jev_setup.hpp"
#include "bots/engines/jev/jev_decider.hpp"
#include "config/config_store.hpp"
#include "core/json.hpp"
#include "error/ipc_error.hpp"
#include "support/child_log.hpp"
#include "support/jev_fake.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;
using jev::JevStatus;

// The commands over the decider as start-up builds it, on a settings file
// whose switch the test turns.
class JevCommandsTest : public testing_support::BotCommandsTest {
 protected:
  void SetUp() override {
    BotCommandsTest::SetUp();
    ASSERT_FALSE(fake->origin().empty()) << "the Jev fake did not start";
    // Must come before setup_jev_decider, which looks the settings up once and keeps what it
    // found; with none there, the decider would stay off and switch_on would change nothing.
    app.state.manage(config);
    setup_jev_decider(app.handle, home);
    decider = app.state.try_get<jev::JevDecider>();
    ASSERT_TRUE(decider);
  }
  void switch_on() const {
    ASSERT_TRUE(config->modify_settings([](config::AppConfig& c) { c.bots.decider.enabled = true; }));
  }
  // The key goes through the JSON writer, so quotes or backslashes in it can't break the
  // arguments.
  std::string save_key_args(const std::string& key) const { return R"({"key":)" + json::to_json(key) + "}"; }
  static RoutingQuestion two_bots() {
    return RoutingQuestion{.room = "Room",
                           .humans = {"Pessoa"},
                           .candidates = {{.id = "a", .name = "A", .summary = {}, .team = {}},
                                          {.id = "b", .name = "B", .summary = {}, .team = {}}},
                           .history = {},
                           .author = "Pessoa",
                           .text = "Hi"};
  }

  // Held so that the copy of the process that hands its log over can end it first:
  // the fake shares its standard error, which the parent reads to the end.
  std::optional<test_support::JevFake> fake{std::in_place};
  std::filesystem::path home = test_support::make_temp_dir("jev-commands");
  // Built from home, so it has to stay declared after it.
  std::shared_ptr<config::ConfigStore> config = std::make_shared<config::ConfigStore>(home / "config.json", home);
  std::shared_ptr<jev::JevDecider> decider;
};

TEST_F(JevCommandsTest, SaveStatusClearAndTheirRefusals) {
  EXPECT_EQ(call("bots_jev_status").json, R"({"configured":false})");
  // The spaces around the key are trimmed before it is checked and stored, while a space inside
  // it, as in the next case, is refused.
  EXPECT_EQ(ok<JevStatus>("bots_jev_save_key", save_key_args("  two-spaces  ")), JevStatus{.configured = true});
  EXPECT_EQ(test_support::read_file(home / "jev.key"), "two-spaces");
  EXPECT_EQ(refused("bots_jev_save_key", save_key_args("in side")),
            (error::IpcError{.kind = error::IpcErrorKind::InvalidBot,
                             .message = "the key is empty, has spaces, or is longer than 512 characters"}));
  EXPECT_EQ(refused("bots_jev_save_key", save_key_args("   ")).message,
            "the key is empty, has spaces, or is longer than 512 characters");
  EXPECT_EQ(test_support::read_file(home / "jev.key"), "two-spaces") << "a refused key leaves the old one";
  EXPECT_FALSE(call("bots_jev_save_key").ok) << "the key argument is needed";
  EXPECT_EQ(ok<JevStatus>("bots_jev_clear_key", "{}"), JevStatus{.configured = false});
  EXPECT_EQ(ok<JevStatus>("bots_jev_clear_key", "{}"), JevStatus{.configured = false}) << "nothing left to clear";

  // A folder with something in it now sits where the key file belongs. It can't be removed as a
  // file, which makes clearing fail without depending on permissions.
  std::filesystem::create_directories(home / "jev.key" / "inside");
  const auto failed = refused("bots_jev_clear_key", "{}");
  EXPECT_EQ(failed.kind, error::IpcErrorKind::InvalidBot);
  EXPECT_TRUE(failed.message.starts_with("could not read or write the bot's folder: ")) << failed.message;
}

TEST_F(JevCommandsTest, TheTestAnswersEveryOutcomeAsAJevTest) {
  EXPECT_EQ(call("bots_jev_test").json, R"({"ok":false,"latencyMs":0,"reason":"no key saved"})");
  // With no key saved the test question is answered locally: nothing is sent, and the latency
  // stays 0.
  EXPECT_TRUE(fake->requests().empty());
  ASSERT_TRUE(call("bots_jev_save_key", save_key_args(std::string(test_support::JevFake::kKey))).ok);
  const auto passed = ok<jev::JevTest>("bots_jev_test", "{}");
  EXPECT_TRUE(passed.ok);
  EXPECT_NE(call("bots_jev_test").json.find(R"("reason":null)"), std::string::npos) << "written when none";
  // The next answer is a 401 held back for 0.02 seconds, so the measured latency must be at least
  // 20 ms.
  ASSERT_TRUE(fake->set(R"({"answers":[{"status":401,"delay":0.02}]})"));
  const auto rejected = ok<jev::JevTest>("bots_jev_test", "{}");
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.reason, "key rejected");
  EXPECT_GE(rejected.latency_ms, 20u);
}

TEST_F(JevCommandsTest, TheSettingsSwitchIsReadAtEveryDecision) {
  // A key is in place first, so the Off below can only come from the switch.
  ASSERT_TRUE(decider->save_key(test_support::JevFake::kKey));
  EXPECT_TRUE(std::holds_alternative<routing::Off>(decider->decide(two_bots()))) << "off by default";
  switch_on();
  EXPECT_TRUE(std::holds_alternative<routing::One>(decider->decide(two_bots())));
  // Two decisions but one request: the one made while switched off never reached the service.
  EXPECT_EQ(fake->requests().size(), 1u);
}

// In a fresh copy of this test process, whose log is still free to open.
TEST_F(JevCommandsTest, TheKeyAppearsInNoLogLineAndNoAnswer) {
  const auto run = [&] {
    // std::_Exit runs no destructors, so the fake is ended by hand first. Each exit code names the
    // step that failed.
    const auto fail = [&](int code) {
      fake.reset();
      std::_Exit(code);
    };
    const auto log_home = test_support::make_temp_dir("jev-log");
    if (!open_app_log(log_home)) fail(10);
    const std::string key = "jev-live-5b1e0c2a9d7f";
    if (!fake->set(R"({"key":")" + key + R"("})")) fail(11);
    switch_on();
    std::string answers;
    answers += call("bots_jev_save_key", save_key_args("  " + key + "  ")).json;
    // This key is refused for its inner space; the refusal must not quote it back.
    answers += call("bots_jev_save_key", save_key_args(key + " more")).json;
    answers += call("bots_jev_status").json;
    answers += call("bots_jev_test").json;
    const bool picked = std::holds_alternative<routing::One>(decider->decide(two_bots()));
    (void)fake->set(R"({"answers":[{"status":401,"repeat":true}]})");
    answers += call("bots_jev_test").json;
    (void)decider->decide(two_bots());
    answers += call("bots_jev_clear_key").json;
    // Without a real pick and a passed test the searches below would prove little, as the key
    // might never have been used.
    if (!picked || answers.find(R"("ok":true)") == std::string::npos) fail(12);
    if (answers.find(key) != std::string::npos) fail(13);
    if (test_support::read_file(log_home / "logs" / "tarn.log").find(key) != std::string::npos) fail(14);
    fake.reset();
    test_support::hand_log_to_parent(log_home, "ms: key rejected");
  };
  // The threadsafe style starts the test program again for the statement, rather than going on in
  // a forked copy of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run(), testing::ExitedWithCode(0),
              "INFO  tarn_ide_lib::bots::jev_decider: jev routing took [0-9]+ ms: picked\n.*"
              "jev routing took [0-9]+ ms: key rejected");
}

}  // namespace
}  // namespace tarn::bots
