#pragma once
// The safe read behind a bot's image attachment: a PNG inside one of a
// project's worktrees, reached through plain names only, never through a
// link, and never through a folder or file whose name looks like a
// credential store.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots::tools {

inline constexpr std::size_t kAttachedPngBytes = 4'194'304;
inline constexpr std::string_view kPngPathRefused =
    "O caminho precisa apontar para um PNG comum dentro do worktree, sem links ou pastas protegidas.";

struct PngFile {
  std::string name;  // the path's last part, as written
  std::vector<std::uint8_t> bytes;
};

/// Whether one part of a path, or a worktree folder name, may be read: not
/// empty, ".", a trailing space or dot, a control or reserved character, a
/// device name, or a name of keys, tokens, secrets or their files.
bool allowed_path_name(std::string_view name);

/// The PNG at the "/"-separated `path` in the one worktree folder that holds
/// it (only the folder named `worktree` when one is given), at most
/// `max_bytes`; the Portuguese refusal otherwise.
std::expected<PngFile, std::string> attach_png(const std::vector<std::filesystem::path>& folders,
                                               std::string_view path, const std::optional<std::string>& worktree,
                                               std::size_t max_bytes);

}  // namespace tarn::bots::tools
