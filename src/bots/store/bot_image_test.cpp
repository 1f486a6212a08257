#include "bots/store/bot_image.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bots/store/png_test_support.hpp"
#include "support/temp_env.hpp"
#include "workspace/sidebar_icons.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::write_file;
using testing_support::grey_png;

std::string base64(const std::vector<std::uint8_t>& bytes) { return workspace::sidebar_icons::encode_base64(bytes); }

ImageUpload upload(const std::vector<std::uint8_t>& bytes, std::string name = "shot.png") {
  return ImageUpload{std::move(name), base64(bytes)};
}

TEST(BotImage, UploadsWithinTheLimitsAreAcceptedWithTheirSize) {
  auto big = check_image_upload(upload(grey_png(4096, 4096)));
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->width, 4096u);
  EXPECT_EQ(big->height, 4096u);
  EXPECT_EQ(big->bytes, grey_png(4096, 4096));
  auto small = check_image_upload(upload(grey_png(3, 2)));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 3u);
  EXPECT_EQ(small->height, 2u);
}

TEST(BotImage, EveryRefusalHasTheOneText) {
  const std::vector<std::uint8_t> png = grey_png(4, 4);
  std::string unpadded = base64(grey_png(5, 5));
  ASSERT_EQ(unpadded.back(), '=');
  while (unpadded.back() == '=') unpadded.pop_back();
  // A PNG of more than 4 MiB: the signature, then bytes up to one past the limit.
  std::vector<std::uint8_t> too_long = png;
  too_long.resize(kImageByteLimit + 1, 0);
  std::vector<std::uint8_t> truncated(png.begin(), png.end() - 20);
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};
  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"4097 pixels wide", base64(grey_png(4097, 10))},
      {"4097 pixels high", base64(grey_png(10, 4097))},
      {"a JPEG", base64(jpeg)},
      {"Base64 without its padding", unpadded},
      {"Base64 with a line break", base64(png).insert(8, "\n")},
      {"4,194,305 bytes", base64(too_long)},
      {"Base64 longer than 4 MiB allows", std::string(kImageBase64Limit + 4, 'A')},
      {"a cut-off PNG", base64(truncated)},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    auto checked = check_image_upload(ImageUpload{"a.png", c.data});
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error(), "attach a valid PNG up to 4 MiB and 4096 pixels per side") << c.what;
  }
  EXPECT_FALSE(check_image_bytes(png, "image/jpeg", "a.png"));
}

TEST(BotImage, NamesAreCleaned) {
  const std::vector<std::uint8_t> png = grey_png(1, 1);
  const struct {
    std::string given;
    std::string kept;
  } cases[] = {
      {"C:\\Users\\ana\\shot one.png", "shot one.png"},
      {"/home/ana/pics/a.png", "a.png"},
      {"/home/ana/pics/", "image.png"},
      {"  \tspaced.png \n", "spaced.png"},
      {"bad\x01\x1fname.png", "badname.png"},
      {std::string(200, 'x'), std::string(120, 'x')},
      {"", "image.png"},
  };
  for (const auto& c : cases) {
    auto checked = check_image_upload(upload(png, c.given));
    ASSERT_TRUE(checked) << c.given;
    EXPECT_EQ(checked->name, c.kept) << c.given;
  }
}

TEST(BotImage, SavedPicturesReadBackAndLoadForTheEngine) {
  const fs::path conversation = make_temp_dir() / "threads" / "t1";
  auto accepted = check_image_upload(upload(grey_png(8, 8)));
  ASSERT_TRUE(accepted);
  auto first = save_image(conversation, *accepted, "claude");
  auto second = save_image(conversation, *accepted, std::nullopt);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(first->id.size(), 32u);
  EXPECT_EQ(first->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*first, (ChatImage{first->id, "shot.png", 8, 8, "claude"}));
  const fs::path file = conversation / "images" / (first->id + ".png");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(read_image_bytes(conversation, first->id), accepted->bytes);
  auto engine = load_chat_image(conversation, first->id);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->mime, "image/png");
  EXPECT_EQ(engine->data, base64(accepted->bytes));

  delete_image(conversation, first->id);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read_image_bytes(conversation, first->id).error(), kImageUnavailable);
  delete_image(conversation, first->id);  // gone already: nothing to report
  delete_image(conversation, "../../escape");
  EXPECT_TRUE(read_image_bytes(conversation, second->id));
}

TEST(BotImage, StoredFilesAreReadOnlyWhenPlainAndWithinTheLimit) {
  const fs::path conversation = make_temp_dir();
  const fs::path images = conversation / "images";
  const std::string id(32, 'a');
  const std::vector<std::uint8_t> png = grey_png(2, 2);
  std::vector<std::uint8_t> at_limit = png;
  at_limit.resize(kImageByteLimit, 0);
  auto store = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    write_file(images / (name + ".png"), std::string(bytes.begin(), bytes.end()));
  };
  store(id, at_limit);
  EXPECT_EQ(read_image_bytes(conversation, id)->size(), kImageByteLimit);
  at_limit.push_back(0);
  store(id, at_limit);
  EXPECT_EQ(read_image_bytes(conversation, id).error(), kImageRefused);
  store(std::string(32, 'b'), {'G', 'I', 'F', '8'});
  EXPECT_EQ(read_image_bytes(conversation, std::string(32, 'b')).error(), kImageRefused);

  // A link, as the file or as the folder, counts as missing.
  const fs::path elsewhere = make_temp_dir();
  write_file(elsewhere / (std::string(32, 'c') + ".png"), std::string(png.begin(), png.end()));
  fs::create_symlink(elsewhere / (std::string(32, 'c') + ".png"), images / (std::string(32, 'c') + ".png"));
  const fs::path linked = make_temp_dir();
  fs::create_directory_symlink(elsewhere, linked / "images");
  const struct {
    fs::path folder;
    std::string id;
  } missing[] = {
      {conversation, std::string(32, 'c')},
      {linked, std::string(32, 'c')},
      {conversation, std::string(31, 'a')},
      {conversation, std::string(33, 'a')},
      {conversation, std::string(31, 'a') + "g"},
      {conversation, std::string(32, 'A')},
      {make_temp_dir(), id},
  };
  for (const auto& m : missing) {
    auto read = read_image_bytes(m.folder, m.id);
    ASSERT_FALSE(read) << m.folder << " " << m.id;
    EXPECT_EQ(read.error(), kImageUnavailable) << m.id;
  }
  EXPECT_EQ(image_path(conversation, std::string(32, 'A')), images / (std::string(32, 'A') + ".png"));
  EXPECT_EQ(image_path(conversation, "x").error(), kImageUnavailable);
}

}  // namespace
}  // namespace tarn::bots
