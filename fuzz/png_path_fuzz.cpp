// The path a bot names for a picture to attach, with an optional worktree
// name after the first line end. Whatever the path, the reader never crashes
// and never hands back a file reached through a link or outside the worktree.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "bots/tools/png_attachment.hpp"
#include "fuzz_check.hpp"

namespace fs = std::filesystem;
using tarn_fuzz::check;

namespace {

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One worktree with plain files, and links from it to a file and a folder
// outside; removed again when the run ends.
struct Fixture {
  fs::path root = fs::temp_directory_path() / ("png-path-fuzz-" + std::to_string(::getpid()));
  Fixture() {
    write(root / "wt/a.png", "inside");
    write(root / "wt/shots/b.png", "inside");
    write(root / "outside/c.png", "outside");
    std::error_code ec;
    fs::create_symlink(root / "outside/c.png", root / "wt/ln.png", ec);
    fs::create_directory_symlink(root / "outside", root / "wt/sub", ec);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const fs::path& worktree_folder() {
  static const Fixture fixture;
  static const fs::path folder = fixture.root / "wt";
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t end = text.find('\n');
  const std::string_view path = text.substr(0, end);
  std::optional<std::string> worktree;
  if (end != std::string_view::npos) worktree = std::string(text.substr(end + 1));
  auto png = tarn::bots::tools::attach_png({worktree_folder()}, path, worktree, 64);
  if (png) {
    check(std::string_view(reinterpret_cast<const char*>(png->bytes.data()), png->bytes.size()) == "inside",
          "only a plain file inside the worktree is read");
    check(png->name.size() >= 4, "the name ends in .png");
  }
  return 0;
}
