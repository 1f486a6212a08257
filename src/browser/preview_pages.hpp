#pragma once
// Port previews shown in the built-in browser: which page shows which
// preview, the commands that open a preview's page, list and stop previews,
// and the pruning of pages whose preview is gone.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "browser/browser_service.hpp"
#include "ipc/command.hpp"
#include "ipc/command_entry.hpp"
#include "remote/remote_state.hpp"

namespace tarn::browser {

/// Preview id -> the page that shows it.
struct PreviewPages {
  std::mutex mutex;
  std::map<std::string, PageNumber> links;
};

using Previews = ipc::State<PreviewPages>;
using RemoteArg = ipc::State<remote::RemoteState>;
using BrowserArg = ipc::State<BrowserService>;

/// Closes the pages of previews that are no longer open; failures are ignored.
void close_linked_pages(PreviewPages& pages, BrowserService& browser, remote::RemoteState& state);
/// From now on, previews that the remote state stops (a removed host's) take their pages with them.
void close_pages_of_stopped_previews(const std::shared_ptr<remote::RemoteState>& state,
                                     const std::shared_ptr<BrowserService>& browser,
                                     const std::shared_ptr<PreviewPages>& pages);

/// Every preview in ascending id order, after the pages of closed ones are closed.
std::expected<std::vector<remote::preview::RemotePreview>, std::string> remote_previews(RemoteArg state,
                                                                                       BrowserArg browser,
                                                                                       Previews pages);
/// Stops the preview (an unknown id is accepted) and closes its page.
std::expected<void, std::string> remote_preview_stop(const std::string& id, RemoteArg state, BrowserArg browser,
                                                     Previews pages);
/// Starts (or reuses) a preview of the worktree's host port, waits up to 15 s
/// for it to connect and shows it in a page of the worktree.
std::expected<BrowserPageInfo, std::string> remote_worktree_preview_open(const std::string& worktree_path,
                                                                         std::uint16_t port, RemoteArg state,
                                                                         BrowserArg browser, Previews pages);
/// Shows a ready preview of the host in a page of the host.
std::expected<BrowserPageInfo, std::string> remote_host_preview_open(const std::string& id, const std::string& host_id,
                                                                     RemoteArg state, BrowserArg browser,
                                                                     Previews pages);

extern const ipc::CommandEntry kRemotePreviewsCommand;
extern const ipc::CommandEntry kRemotePreviewStopCommand;
extern const ipc::CommandEntry kRemoteWorktreePreviewOpenCommand;
extern const ipc::CommandEntry kRemoteHostPreviewOpenCommand;

}  // namespace tarn::browser
