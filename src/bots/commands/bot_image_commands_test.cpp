/*
 * Tests reading and saving the picture of an image card with a small PNG stored in a real thread
 * folder. A fake chooser takes the place of the save dialog: each test sets its answer beforehand
 * and afterwards inspects the requests it received. The tests compare the written bytes and the
 * exact refusal texts, and count directory entries to make sure that no temporary file remains.
 */
#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/model/thread_records.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bots/commands/bot_image_commands.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_image.hpp"
#include "program/save_dialog.hpp"
#include "support/must.hpp"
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

namespace fs = std::filesystem;

// Stands in for the person at the save dialog: gives the answer set beforehand
// and keeps what the dialog was asked to propose.
class AnsweringChooser final : public save_dialog::SaveFileChooser {
 public:
  // Gives the same answer at each call until a test sets another one.
  std::expected<save_dialog::SaveAnswer, std::string> choose(const save_dialog::SaveRequest& request) override {
    asked.push_back(request);
    return answer;
  }
  // Holds an empty SaveAnswer by default, which the command takes as a cancelled dialog.
  std::expected<save_dialog::SaveAnswer, std::string> answer;
  std::vector<save_dialog::SaveRequest> asked;
};

// Reads in binary, so the bytes compare exactly; a file that cannot be opened gives an empty
// string.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BotImageCommands : public testing_support::BotCommandsTest {
 protected:
  /// A thread of a new bot whose one message shows kPng named `name`; answers the image id.
  std::string shown_image(const std::string& name) {
    bot = create("Helper");
    thread = ok<ThreadSummary>("bots_thread_create", R"({"id":")" + bot + R"("})").id;
    folder = root->path / bot / "threads" / thread;
    // The bytes pass the store's own check first, since save_image takes its result and not raw
    // bytes.
    auto accepted = check_image_bytes(kPng, "image/png", name);
    test_support::must(accepted, "the image was refused");
    auto image = save_image(folder, *accepted, "claude");
    test_support::must(image, "the image was not saved");
    // A message keeps its image as a JSON value, so the saved record is written to text and parsed
    // back.
    ChatMessage message{.id = "m1", .text = "look", .at = 1, .image = json::parse(json::to_json(*image)).value()};
    EXPECT_TRUE(bot_conversation::append_messages(folder, {message}));
    return image->id;
  }
  std::string save_args(const std::string& image) const {
    return R"({"id":")" + bot + R"(","thread":")" + thread + R"(","image":")" + image + R"("})";
  }

  std::string bot;
  std::string thread;
  fs::path folder;
  // The initializer runs while the fixture is constructed, after the base class with its `app`, so
  // the chooser is registered before a test body starts. It is registered under the interface type
  // because that is the type the command asks for.
  std::shared_ptr<AnsweringChooser> chooser = [this] {
    auto made = std::make_shared<AnsweringChooser>();
    app.state.manage<save_dialog::SaveFileChooser>(made);
    return made;
  }();
};

TEST_F(BotImageCommands, AnImageIsReadOnlyFromTheThreadWhoseMessageShowsIt) {
  // This test needs two threads of one bot, so it uses its own variables, which hide the
  // fixture's.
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
  ChatMessage message{.id = "m1", .text = "look", .at = 1, .request = AccessRequest{},
                      .image = json::parse(json::to_json(*image)).value()};
  ASSERT_TRUE(bot_conversation::append_messages(folder, {message}));

  const auto args = [&](const std::string& in, const std::string& id) {
    return R"({"id":")" + bot + R"(","thread":")" + in + R"(","image":")" + id + R"("})";
  };
  const auto read = ok<tarn_core::files::FileImage>("bots_read_image", args(shown, image->id));
  EXPECT_EQ(read.mime, "image/png");
  // Encoding the original bytes gives the expected text, which shows that the PNG was stored and
  // returned unchanged.
  EXPECT_EQ(read.data, workspace::sidebar_icons::encode_base64(kPng));

  struct Case {
    std::string args;
    std::string message;
  };
  // The picture exists, but in another thread: that gets the same text as an id no message shows.
  // An unknown thread or bot is named as such.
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

TEST_F(BotImageCommands, SavingWritesTheStoredBytesWhereThePersonChoseReplacingAFileThere) {
  // The backslash checks that the folder part of a stored name is cut off before the dialog
  // proposes it.
  const std::string image = shown_image("shots\\today.png");
  const fs::path out = test_support::make_temp_dir("saved") / "copy.png";
  // The older file is longer than the PNG, so overwriting it in place without truncating would
  // leave a tail that the comparison below finds.
  std::ofstream(out) << "an older file, longer than the picture it gives way to" << std::string(200, 'x');
  chooser->answer = save_dialog::SaveAnswer(out);

  EXPECT_TRUE(ok<bool>("bots_save_image", save_args(image)));
  EXPECT_EQ(file_text(out), std::string(kPng.begin(), kPng.end()));
  // One save opens the dialog once, and the request it received can be checked field by field.
  ASSERT_EQ(chooser->asked.size(), 1u);
  EXPECT_EQ(chooser->asked[0].file_name, "today.png");
  EXPECT_EQ(chooser->asked[0].filter_name, "PNG");
  EXPECT_EQ(chooser->asked[0].extension, "png");
  EXPECT_EQ(chooser->asked[0].window, "main");
  // The single entry is copy.png itself, so the temporary file was renamed and not left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(BotImageCommands, ACancelledDialogWritesNothingAndABadDestinationIsTold) {
  const std::string image = shown_image("shot.png");
  const fs::path place = test_support::make_temp_dir("saved");
  // Serves as a destination that is a directory, and is the one entry that the count after each
  // case allows.
  fs::create_directory(place / "a folder");
  const std::string prefix(kFolderErrorPrefix);
  struct Case {
    std::expected<save_dialog::SaveAnswer, std::string> answer;
    std::string message;  // empty: the answer is false
  };
  // In order: cancelled, a name without a folder, a path without a file name, a folder that does
  // not exist, a destination that is itself a folder, and a failure of the dialog. All but the
  // first carry the folder error prefix, whether the cause comes from the command, the system or
  // the chooser.
  const std::vector<Case> cases = {
      {save_dialog::SaveAnswer(), ""},
      {save_dialog::SaveAnswer("copy.png"), prefix + std::string(kInvalidImageDestination)},
      {save_dialog::SaveAnswer("/"), prefix + std::string(kInvalidImageDestination)},
      {save_dialog::SaveAnswer(place / "gone" / "copy.png"), prefix + "No such file or directory"},
      {save_dialog::SaveAnswer(place / "a folder"), prefix + "Is a directory"},
      {std::unexpected(std::string("The chosen file is not on this computer.")),
       prefix + "The chosen file is not on this computer."},
  };
  for (const Case& c : cases) {
    chooser->answer = c.answer;
    // Cancelling is a successful answer of false, not an error, so it needs a different check.
    if (c.message.empty()) {
      EXPECT_FALSE(ok<bool>("bots_save_image", save_args(image)));
    } else {
      const auto failure = refused("bots_save_image", save_args(image));
      EXPECT_EQ(failure.kind, error::IpcErrorKind::InvalidBot) << c.message;
      EXPECT_EQ(failure.message, c.message);
    }
    // No temporary file is left beside a destination that was refused.
    EXPECT_EQ(std::distance(fs::directory_iterator(place), fs::directory_iterator()), 1) << c.message;
    // A file moved into the chosen folder would not change the count above, so the folder is
    // checked too.
    EXPECT_TRUE(fs::is_empty(place / "a folder")) << c.message;
  }
}

TEST_F(BotImageCommands, SavingAnImageTheThreadCannotGiveNeverOpensTheDialog) {
  const std::string image = shown_image("shot.png");
  const std::string missing = std::string(32, 'c');
  // The path of the stored file, so the test can damage and then delete it while the message still
  // shows the image.
  const auto stored = image_path(folder, image);
  ASSERT_TRUE(stored);
  // The answer is a usable path, so if the dialog did open, the save could succeed and the test
  // would notice.
  chooser->answer = save_dialog::SaveAnswer(test_support::make_temp_dir("saved") / "copy.png");

  // No message shows this id, so it is refused before any file is looked for.
  EXPECT_EQ(refused("bots_save_image", save_args(missing)).message, kImageUnavailable);
  // The message still shows the image, but its file no longer holds a PNG, so the refusal comes
  // from checking the bytes. Deleting the file next gives the same text as an unknown id.
  std::ofstream(*stored, std::ios::trunc) << "GIF89a, not a PNG at all";
  EXPECT_EQ(refused("bots_save_image", save_args(image)).message, kImageRefused);
  fs::remove(*stored);
  EXPECT_EQ(refused("bots_save_image", save_args(image)).message, kImageUnavailable);
  // All three refusals came before the chooser was asked.
  EXPECT_TRUE(chooser->asked.empty());
}

}  // namespace
}  // namespace tarn::bots
