/*
 * Checks the files behind the trigger state and then builds that state over them. Each file is
 * opened and judged through its descriptor, and the first one that does not pass ends the call
 * before a store is built. The trigger side finds a bot's connections through a callback into the
 * connection store, which the returned state owns.
 */
#include "bots/headless/host_trigger_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bots/connections/connection_store.hpp"
#include "bots/connections/trigger_sources.hpp"
#include "bots/triggers/trigger_store.hpp"
#include "core/unique_fd.hpp"

namespace tarn::bots::trigger_headless {
namespace fs = std::filesystem;

namespace {

// Ok for a private file; a missing one is made (0600) with `create`, and passes without it.
HostResult<void> check_host_file(const fs::path& path, uid_t uid, bool create) {
  // `O_NOFOLLOW` makes a link at the path fail with ELOOP, and `O_NONBLOCK` keeps the open from
  // waiting on a FIFO, which the type check below then refuses.
  const int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  tarn_core::UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (fd.get() < 0) {
    if (errno == ENOENT && !create) return {};
    // A link in the file's place is not a private file.
    return host_error(errno == ELOOP ? HostErrorKind::UnsafeProfile : HostErrorKind::Database);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return host_error(HostErrorKind::Database);
  // Any bit for group or others is refused: 0600 passes, 0640 does not. A second hard link is
  // refused too, since the file could be reached under another name.
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != uid ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return host_error(HostErrorKind::UnsafeProfile);
  }
  return {};
}

}  // namespace

HostResult<std::shared_ptr<trigger_webhook_receiver::WebhookState>> open_host_trigger_state(const BotHost& host) {
  // The files the trigger state really opens: the database lives in `bots`, as on the desktop.
  const fs::path database = host.bots / bot_triggers::kTriggerDatabaseFile;
  if (auto checked = check_host_file(database, host.uid, true); !checked) return std::unexpected(checked.error());
  for (const fs::path& file : {fs::path(database.string() + "-wal"), fs::path(database.string() + "-shm"),
                               host.profile / bot_connections::kConnectionsFileName}) {
    if (auto checked = check_host_file(file, host.uid, false); !checked) return std::unexpected(checked.error());
  }
  auto connections =
      std::make_shared<bot_connections::ConnectionStore>(host.profile / bot_connections::kConnectionsFileName);
  // The callback must not keep the store alive. Once its owners are gone, `lock` gives null and
  // the lookup answers an error.
  std::weak_ptr<bot_connections::ConnectionStore> weak = connections;
  auto triggers = bot_triggers::open_trigger_state(
      host.bots, [weak](std::string_view bot, std::string_view owner)
                     -> std::expected<std::vector<TriggerSource>, std::string> {
        const auto store = weak.lock();
        if (!store) return std::unexpected(std::string(bot_triggers::kDatabaseUnavailable));
        auto sources = bot_connections::lock_connections(*store, bot, owner);
        if (!sources) return std::unexpected(std::move(sources.error().message));
        return std::move(*sources);
      });
  auto state = std::make_shared<trigger_webhook_receiver::WebhookState>();
  state->triggers = std::move(triggers);
  state->connections = std::move(connections);
  return state;
}

}  // namespace tarn::bots::trigger_headless
