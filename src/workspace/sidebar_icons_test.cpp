/*
 * Exercises the icon commands, the storage functions beneath them and the base64 and JSON helpers.
 * Test pictures are written by libpng at run time, so size and colour format can be varied per
 * case. Some refusals go straight to save_icon or get_icons, which skips the check that the item
 * exists, while others go through the command to reach that check.
 */
#include "workspace/sidebar_icons.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/workspace_fixture_for_tests.hpp"

namespace tarn::workspace {
namespace {

using error::IpcErrorKind;
using workspace_fixture::failure;
namespace si = sidebar_icons;

// A PNG of the given size and format, written by libpng itself.
std::string png_base64(std::uint32_t width, std::uint32_t height, std::uint32_t format = PNG_FORMAT_RGBA) {
  png_image image;
  // libpng's simplified interface expects the struct zeroed, with the version set, before use.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image), 0x7F);
  png_alloc_size_t size = 0;
  // With no buffer this call only reports the size needed; the second one writes the file.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
  out.resize(size);
  return si::encode_base64(out);
}

TEST(SidebarIcons, SaveReadBackAndRemove) {
  workspace_fixture::Workspace ws;
  auto repo = workspace_commands::add_repo(*ws, test_repos::make_repo(ws.root / "app").string(), std::nullopt);
  ASSERT_TRUE(repo);
  // A gray picture comes back as RGBA: re-encoded, not the bytes sent.
  const std::string sent = png_base64(96, 96, PNG_FORMAT_GRAY);
  auto saved = workspace_commands::sidebar_icon_save(*ws, SidebarIconKind::Project, repo->id, sent);
  ASSERT_TRUE(saved) << failure(saved).second;
  ASSERT_TRUE(*saved);
  EXPECT_NE(**saved, sent);
  const auto stored = si::decode_base64(**saved).value();
  // The offsets follow from the PNG layout: 8 signature bytes, 4 for the chunk length, 4 for its
  // type, then 4 each for width and height put the bit depth at 24 and the colour type at 25.
  EXPECT_EQ(stored[25], PNG_COLOR_TYPE_RGBA);  // IHDR colour type
  EXPECT_EQ(stored[24], 8);                    // bit depth

  // A well-formed id without an icon and a repeated id: the first is left out of the answer, the
  // second adds no further entry.
  const std::vector<std::string> ids = {repo->id, "00000000-0000-4000-8000-000000000000", repo->id};
  auto got = workspace_commands::sidebar_icons_get(*ws, SidebarIconKind::Project, ids);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::map<std::string, std::string>{{repo->id, **saved}}));

  // No data means removal; the project itself must still be registered for this to succeed.
  auto removed = workspace_commands::sidebar_icon_save(*ws, SidebarIconKind::Project, repo->id, std::nullopt);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::nullopt);
  EXPECT_TRUE(workspace_commands::sidebar_icons_get(*ws, SidebarIconKind::Project, ids)->empty());
}

TEST(SidebarIcons, RefusedImagesAndTargets) {
  workspace_fixture::Workspace ws;
  auto repo = workspace_commands::add_repo(*ws, test_repos::make_repo(ws.root / "app").string(), std::nullopt);
  ASSERT_TRUE(repo);
  // Valid base64 of exactly eight bytes, as long as the PNG signature, so it passes the length
  // check and is refused by the comparison.
  const std::string jpeg_like = si::encode_base64(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F'});
  // 40 + 2 = 42 characters is not a multiple of four, so the decoder refuses the text by its
  // length.
  const std::string bad_padding = png_base64(96, 96).substr(0, 40) + "A=";
  // The two sizes fail at different places: 97x97 exceeds libpng's limit, 96x95 fits it but misses
  // the exact size. The 65,537 characters are one above the limit.
  const std::string images[] = {png_base64(97, 97), png_base64(96, 95), jpeg_like, "not base64!", bad_padding,
                                std::string(65'537, 'A')};
  for (const auto& data : images) {
    EXPECT_EQ(failure(si::save_icon(ws.service->db(), SidebarIconKind::Project, repo->id, data)),
              std::pair(IpcErrorKind::ChangeRefused, std::string("Invalid square project or host image")));
  }
  // The SSH prefix is accepted for projects only, so this fails on the form of the id before any
  // host is looked up.
  EXPECT_EQ(failure(workspace_commands::sidebar_icon_save(*ws, SidebarIconKind::Host,
                                                          "tarn-ssh-project:" + repo->id, png_base64(96, 96))),
            std::pair(IpcErrorKind::ChangeRefused, std::string("Invalid sidebar icon target")));
  // A well-formed id that no project has: it passes the form check and fails the search, hence the
  // different error kind.
  const std::string unknown = "11111111-2222-4333-8444-555555555555";
  EXPECT_EQ(failure(workspace_commands::sidebar_icon_save(*ws, SidebarIconKind::Project, unknown, png_base64(96, 96))),
            std::pair(IpcErrorKind::RepoNotFound, "repository not found: " + unknown));
  // The refused saves above stored nothing, so this removes an icon that does not exist, which
  // counts as success.
  EXPECT_EQ(workspace_commands::sidebar_icon_save(*ws, SidebarIconKind::Project, repo->id, std::nullopt).value(),
            std::nullopt);

  // The limit counts entries, not distinct ids: 32 copies of one id pass and 33 are refused. The
  // host need not exist for reading.
  EXPECT_TRUE(si::get_icons(ws.service->db(), SidebarIconKind::Host, std::vector<std::string>(32, unknown)));
  EXPECT_EQ(failure(si::get_icons(ws.service->db(), SidebarIconKind::Host, std::vector<std::string>(33, unknown))).second,
            "Invalid sidebar icon request");
  EXPECT_TRUE(si::get_icons(ws.service->db(), SidebarIconKind::Host, {})->empty());
}

TEST(SidebarIcons, TargetForms) {
  using workspace_commands::is_sidebar_target_id;
  // Upper and lower case are mixed on purpose; both are accepted.
  const std::string uuid = "8AB6E03B-8843-45f2-8a63-016935a9c793";
  EXPECT_TRUE(is_sidebar_target_id(uuid, SidebarIconKind::Project));
  EXPECT_TRUE(is_sidebar_target_id(uuid, SidebarIconKind::Host));
  EXPECT_TRUE(is_sidebar_target_id("tarn-ssh-project:" + uuid, SidebarIconKind::Project));
  EXPECT_FALSE(is_sidebar_target_id("tarn-ssh-project:" + uuid, SidebarIconKind::Host));
  EXPECT_FALSE(is_sidebar_target_id(uuid + "0", SidebarIconKind::Project));
  // The first hyphen comes after 13 digits instead of 8, so having only valid characters is not
  // enough.
  EXPECT_FALSE(is_sidebar_target_id("8ab6e03b88434-5f2-8a63-016935a9c793", SidebarIconKind::Host));
}

TEST(SidebarIcons, Base64IsStrict) {
  // Each text is paired with its bytes, or with none where it must be refused. "Zg==Zg==" fails
  // because padding may appear only in the last group, even though each half is valid alone.
  const std::pair<std::string_view, std::optional<std::vector<std::uint8_t>>> cases[] = {
      {"", std::vector<std::uint8_t>{}},
      {"Zg==", std::vector<std::uint8_t>{'f'}},
      {"Zm8=", std::vector<std::uint8_t>{'f', 'o'}},
      {"Zm9v", std::vector<std::uint8_t>{'f', 'o', 'o'}},
      {"Zh==", std::nullopt},   // unused bits set
      {"Zg", std::nullopt},     // padding missing
      {"Zg=a", std::nullopt},   // data after padding
      {"Zm 9", std::nullopt},   // white space
      {"Zg==Zg==", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(si::decode_base64(text), want) << text;
  EXPECT_EQ(si::encode_base64(std::vector<std::uint8_t>{'f', 'o'}), "Zm8=");
}

TEST(SidebarIcons, TheKindReadsOnlyItsTwoNames) {
  namespace json = tarn_core::json;
  EXPECT_EQ(json::from_value<SidebarIconKind>(json::Value("host")).value(), SidebarIconKind::Host);
  EXPECT_EQ(json::to_json(SidebarIconKind::Project), R"("project")");
  // Names match by exact case, and the message lists the accepted ones.
  EXPECT_EQ(json::from_value<SidebarIconKind>(json::Value("Host")).error().message,
            "unknown variant `Host`, expected `project` or `host`");
}

}  // namespace
}  // namespace tarn::workspace
