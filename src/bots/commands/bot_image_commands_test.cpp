#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/model/thread_records.hpp"

#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_image.hpp"
#include "workspace/sidebar_icons.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;

// A grey PNG of two by one pixels.
const std::vector<std::uint8_t> kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0xd1, 0x49, 0x20, 0x56, 0x00,
    0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0xf8, 0x0f, 0x00, 0x01, 0x02, 0x01,
    0x00, 0x42, 0xbe, 0xbc, 0x68, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

class BotImageCommands : public testing_support::BotCommandsTest {};

TEST_F(BotImageCommands, AnImageIsReadOnlyFromTheThreadWhoseMessageShowsIt) {
  const std::string bot = create("Helper");
  const auto thread = [&] { return ok<ThreadSummary>("bots_thread_create", R"({"id":")" + bot + R"("})").id; };
  const std::string shown = thread();
  const std::string other = thread();
  const auto folder = root->path / bot / "threads" / shown;
  auto accepted = check_image_bytes(kPng, "image/png", "shot.png");
  ASSERT_TRUE(accepted) << accepted.error();
  auto image = save_image(folder, *accepted, "claude");
  ASSERT_TRUE(image) << image.error();
  // A pending request hides its message from the screen's reads, not from this one.
  ChatMessage message{.id = "m1", .text = "look", .at = 1, .request = json::parse("{}").value(),
                      .image = json::parse(json::to_json(*image)).value()};
  ASSERT_TRUE(bot_conversation::append_messages(folder, {message}));

  const auto args = [&](const std::string& in, const std::string& id) {
    return R"({"id":")" + bot + R"(","thread":")" + in + R"(","image":")" + id + R"("})";
  };
  const auto read = ok<tarn_core::files::FileImage>("bots_read_image", args(shown, image->id));
  EXPECT_EQ(read.mime, "image/png");
  EXPECT_EQ(read.data, workspace::sidebar_icons::encode_base64(kPng));

  struct Case {
    std::string args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {args(other, image->id), std::string(kImageUnavailable)},
      {args(shown, std::string(32, 'a')), std::string(kImageUnavailable)},
      {args(std::string(32, 'b'), image->id), "there is no thread with that id"},
      {R"({"id":"nobody","thread":")" + shown + R"(","image":")" + image->id + R"("})", "there is no bot with that id"},
  };
  for (const Case& c : cases) {
    const auto failure = refused("bots_read_image", c.args);
    EXPECT_EQ(failure.kind, error::IpcErrorKind::InvalidBot) << c.args;
    EXPECT_EQ(failure.message, c.message) << c.args;
  }
}

}  // namespace
}  // namespace tarn::bots
