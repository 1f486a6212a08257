#pragma once
// A watch of the bots folder for what the bot list shows: a bot folder that
// comes or goes and a `bot.json` written anew, whoever writes them (this
// window, a bot's own tool, `tarn-ide bot create` in another process). It
// looks one level into each bot folder, never into its threads, and reports
// each burst once it settles. Dropping the watch stops and joins its thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "core/watching/inotify_watch.hpp"

namespace tarn::bots {

class BotListWatch {
 public:
  /// Told, on the watch's thread, the id of each bot whose folder or profile changed.
  using Changed = std::function<void(const std::string& bot)>;

  /// Watches `root`, or, while it does not exist, its parent for it to be
  /// made. Fails when inotify, the first watch or the thread cannot be had.
  static std::expected<std::unique_ptr<BotListWatch>, std::string> start(const std::filesystem::path& root,
                                                                         Changed changed);
  ~BotListWatch();
  BotListWatch(const BotListWatch&) = delete;
  BotListWatch& operator=(const BotListWatch&) = delete;

 private:
  BotListWatch() = default;
  void run();
  /// Watches the root and each bot folder in it, noting every bot found; false when the root is not there.
  bool watch_root();
  void handle(const tarn_core::watching::InotifyEvent& event);
  void watch_bot(const std::string& bot);

  std::filesystem::path root_;
  bool watching_root_ = false;
  std::set<std::string> pending_;  // bots changed in the burst not reported yet
  std::unique_ptr<tarn_core::watching::InotifyWatch> watch_;
  Changed changed_;
  std::thread thread_;
};

}  // namespace tarn::bots
