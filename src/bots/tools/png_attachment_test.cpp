/*
 * The tests check the name rule alone, then whole reads against two temporary worktrees holding
 * plain files, links, a directory and files at the size limit. The `attach` helper turns a result
 * into one string, either the error or "read", the name and the byte count, so a table can compare
 * successes and refusals alike.
 */
#include "bots/tools/png_attachment.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace tarn::bots::tools {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

TEST(AllowedPathName, RefusesNamesOfSecretsDevicesAndOddForms) {
  // The literal "a\x01" "b" is split because a hex escape would otherwise take the "b" as another
  // digit. "lpt\xC2\xB2" ends in a superscript two.
  for (std::string_view refused : {"", ".", "..", "trail.", "trail ", "a:b", "a\x01" "b", "q?.png", "id_rsa",
                                   "Secrets.txt", "keys", "token.json", "credentials", "backup.KEY.png", "nul.png",
                                   "COM1", "lpt\xC2\xB2", "conout$", "cert.pem.png"}) {
    EXPECT_FALSE(allowed_path_name(refused)) << refused;
  }
  // Near misses: "id_rsa" is refused only as a whole name, and "tokenizer" merely starts with a
  // refused stem.
  for (std::string_view allowed : {"id_rsa.pub", "screenshot.png", "com0", "comx", "my-keys.png", "tokenizer.png"}) {
    EXPECT_TRUE(allowed_path_name(allowed)) << allowed;
  }
}

class AttachPng : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = test_support::make_temp_dir("worktrees");
    a = root / "wt-a";
    b = root / "wt-b";
    write_file(a / "shots/A.PNG", "png-a");
    write_file(a / "both.png", "in a");
    write_file(b / "both.png", "in b");
    write_file(a / "secrets/plot.png", "x");
    // A directory with a valid PNG name gets past the name rule and must be refused by its type.
    fs::create_directories(a / "dir.png");
    fs::create_directory_symlink(a / "shots", a / "link");
    fs::create_symlink(a / "shots/A.PNG", a / "linked.png");
    // These two files sit on either side of the limit: exactly the maximum is read, one byte more
    // is refused.
    write_file(a / "exact.png", std::string(kAttachedPngBytes, 'x'));
    write_file(a / "over.png", std::string(kAttachedPngBytes + 1, 'x'));
  }

  std::string attach(std::string_view path, std::optional<std::string> worktree = std::nullopt) {
    auto png = attach_png({a, b}, path, worktree, kAttachedPngBytes);
    if (!png) return png.error();
    return "read " + png->name + " " + std::to_string(png->bytes.size());
  }

  fs::path a;
  fs::path b;
};

TEST_F(AttachPng, ReadsOnlyPlainPngsReachedWithoutLinks) {
  const std::string refused(kPngPathRefused);
  // The folders "keys", "id_rsa" and "con" do not exist, so their refusal shows that names are
  // judged before the disk is searched.
  const std::pair<std::string_view, std::string> cases[] = {
      {"shots/A.PNG", "read A.PNG 5"},
      {"/shots/A.PNG", refused},
      {"shots//A.PNG", refused},
      {"shots/", refused},
      {"shots/../shots/A.PNG", refused},
      {"secrets/plot.png", refused},
      {"keys/plot.png", refused},
      {"id_rsa/x.png", refused},
      {"cert.pem.png", refused},
      {"con/x.png", refused},
      {"link/A.PNG", refused},
      {"linked.png", refused},
      {"dir.png", refused},
      {"missing.png", "PNG não encontrado no worktree registrado."},
      {"both.png", "Esse PNG existe em mais de um worktree. Informe worktree."},
      {"exact.png", "read exact.png " + std::to_string(kAttachedPngBytes)},
      {"over.png", "O PNG é maior que 4 MiB."},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(attach(path), expected) << path;
  // The path's limit is 1024 bytes, whatever its folders.
  std::string deep;
  // 509 times "d/" is 1018 bytes and "x.png" adds 5: 1023 passes the limit and is merely not
  // found. One more "d/" makes 1025, which is refused.
  for (int i = 0; i < 509; ++i) deep += "d/";
  EXPECT_EQ(attach(deep + "x.png"), "PNG não encontrado no worktree registrado.");
  EXPECT_EQ(attach("d/" + deep + "x.png"), refused);
}

TEST_F(AttachPng, AWorktreeNameChoosesAmongSeveral) {
  auto png = attach_png({a, b}, "both.png", "wt-b", kAttachedPngBytes);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(std::string(png->bytes.begin(), png->bytes.end()), "in b");
  EXPECT_EQ(attach("both.png", "a/b"), "Informe apenas o nome da pasta do worktree.");
  // The file exists in "wt-a", but a chosen worktree is not widened to the others.
  EXPECT_EQ(attach("shots/A.PNG", "wt-b"), "PNG não encontrado no worktree registrado.");
}

}  // namespace
}  // namespace tarn::bots::tools
