#pragma once
// A recursive watch of a folder tree: a thread reports files created or
// modified anywhere below the folder, including in folders made after the
// watch started. Dropping the watch stops and joins its thread.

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
  /// watch's own thread. Fails when inotify, the watch of `folder` or the
  /// thread cannot be had.
  static std::expected<std::unique_ptr<FolderWatch>, std::string> start(const std::filesystem::path& folder,
                                                                        Handler handler);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

 private:
  FolderWatch() = default;
  void run();
  void add_tree(const std::filesystem::path& folder, bool report_files);

  std::unique_ptr<tarn_core::watching::InotifyWatch> watch_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace tarn::agents
