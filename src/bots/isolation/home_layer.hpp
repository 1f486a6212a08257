#pragma once
// A bot's own layer of the home folder. Its commands see the person's home
// through it: reads find the person's files as they are, and whatever a
// command writes, makes, renames or removes there lands in the layer, kept
// in the bot's folder, never in the person's files. The kernel's overlay
// file system makes it inside the view's own user namespace, which asks two
// things of this computer: the layer's folder lies on a file system that
// takes user extended attributes (where the overlay keeps what a command
// removed or made opaque), and nothing else is mounted inside the home,
// which the overlay could not show. Each view that lays it over the home
// has a scratch folder of its own beside it, which goes with the view.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/unique_fd.hpp"

namespace tarn::bots::isolation::home_layer {

/// The layer of the bot whose folder is `bot_folder`.
inline std::filesystem::path layer_of(const std::filesystem::path& bot_folder) { return bot_folder / "layer"; }

/// Where a layer keeps what its commands wrote.
inline std::filesystem::path written(const std::filesystem::path& layer) { return layer / "upper"; }

/// Where the views that lay a layer over the home keep their scratch folders.
inline std::filesystem::path scratch_folders(const std::filesystem::path& layer) { return layer / "work"; }

/// Makes the layer's folders (mode 0700) where they are missing, and checks
/// that it can be laid over `home`, whose mounts `mountinfo` lists (as
/// /proc/self/mountinfo does). The reason in English when a folder cannot be
/// made, when its file system takes no user extended attributes, or when a
/// file system is mounted inside the home.
std::expected<void, std::string> prepare(const std::filesystem::path& layer, const std::filesystem::path& home,
                                         std::string_view mountinfo);

/// A scratch folder for a view this process plans, in `layer`; no other
/// view's, of this process or another.
std::filesystem::path new_scratch(const std::filesystem::path& layer);

/// A view's scratch folder, held while the view lasts: made empty, with a
/// lock beside it that the kernel lets go when its holder ends however it
/// ends. Dropping it removes both. Taking one first removes what the holders
/// that ended left in the same layer.
class Scratch {
 public:
  Scratch() = default;
  Scratch(Scratch&& other) noexcept = default;
  Scratch& operator=(Scratch&& other) noexcept;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();

  /// Makes and holds `folder` (the parent must exist); why not, in English.
  static std::expected<Scratch, std::string> take(const std::filesystem::path& folder);

  /// Removes the folder and lets go of it; a second call does nothing.
  void release();

 private:
  std::filesystem::path folder_;
  tarn_core::UniqueFd lock_;
};

/// Removes the scratch folders in `folders` whose holders have ended.
void sweep(const std::filesystem::path& folders);

}  // namespace tarn::bots::isolation::home_layer
