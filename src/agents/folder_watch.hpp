#pragma once
// A recursive watch of a folder tree: a thread reports files created or
// modified anywhere below the folder, including in folders made after the
// watch started. A folder that does not exist yet is waited for from its
// nearest existing parent. Dropping the watch stops and joins its thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/watching/inotify_watch.hpp"

namespace tarn::agents {

struct FolderEvent {
  enum class Kind { Create, Modify, Other };
  Kind kind = Kind::Other;
  std::vector<std::filesystem::path> paths;
};

/// One watch result: an event, or the watch's failure as text.
using FolderWatchResult = std::expected<FolderEvent, std::string>;

class FolderWatch {
 public:
  using Handler = std::function<void(const FolderWatchResult&)>;

  /// Watches `folder` and every folder below it; the handler runs on the
  /// watch's own thread. A missing `folder` is watched from the time it
  /// appears, and the files it holds then are reported as created. Fails
  /// when inotify, the first watch or the thread cannot be had.
  static std::expected<std::unique_ptr<FolderWatch>, std::string> start(const std::filesystem::path& folder,
                                                                        Handler handler);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

 private:
  FolderWatch() = default;
  void run();
  /// Watches `folder` and the folders below it; the errno when its own watch is refused.
  std::expected<void, int> add_tree(const std::filesystem::path& folder, bool report_files);
  /// Moves the watch towards the missing target: the nearest existing folder
  /// on its way is watched for new folders, and the target's tree once it is
  /// there. The errno of a watch inotify refuses.
  std::expected<void, int> approach();

  std::filesystem::path target_;
  bool arrived_ = false;            // the target exists and its tree is watched
  std::filesystem::path waiting_at_;  // the parent watched while it does not
  std::unique_ptr<tarn_core::watching::InotifyWatch> watch_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace tarn::agents
