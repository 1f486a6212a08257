/*
 * Opens port previews of remote machines as browser pages and closes those pages when their
 * previews end. PreviewPages holds a map from preview id to page number under a mutex; open_page
 * adds links and close_linked_pages removes them. The commands at the end of the file start, list,
 * stop and show previews, and those that list or stop also sweep out links whose preview is gone.
 * A tunnel can drop at any moment, so its state is checked again around each step that relies on
 * it.
 */
#include "browser/preview_pages.hpp"

#include <thread>

#include "remote/preview_commands.hpp"
#include "remote/worktree_targets.hpp"

namespace tarn::browser {
namespace {

namespace preview = remote::preview;
using namespace std::chrono_literals;

// Gives a copy, or nothing when the browser no longer lists the page. That is how a link to a page
// closed elsewhere is noticed.
std::optional<BrowserPageInfo> page_info(BrowserService& browser, PageNumber page) {
  for (auto& info : browser.page_infos()) {
    if (info.id == page) return info;
  }
  return std::nullopt;
}

// A page with another kind of owner, or with another path, does not count as owned.
bool owned_by(const BrowserPageInfo& info, const std::string& owner) {
  const auto* workspace = std::get_if<page_owner::Workspace>(&info.owner);
  return workspace && workspace->worktree_path == owner;
}

// The preview's page in `owner`, made anew unless a live one is linked;
// `still_good` checks the preview before and after.
std::expected<BrowserPageInfo, std::string> open_page(
    PreviewPages& pages, BrowserService& browser, const std::string& preview_id, const std::string& owner,
    const std::function<std::expected<preview::RemotePreview, std::string>()>& still_good, bool reuse_on_failure) {
  // Held to the end, through the checks and the making of the page. Two calls for one preview
  // therefore cannot both make a page, and close_linked_pages cannot run in between.
  std::lock_guard lock(pages.mutex);
  if (auto linked = pages.links.find(preview_id); linked != pages.links.end()) {
    // A link alone is not enough: the page must still exist and belong to the same owner,
    // otherwise a new one is made below.
    if (auto info = page_info(browser, linked->second); info && owned_by(*info, owner)) {
      auto checked = still_good();
      if (checked) return *info;
      // With `reuse_on_failure` false the error ends the call and the link stays. With true the
      // code goes on and checks once more: if that passes, a new page replaces the linked one, and
      // if not, its error is returned.
      if (!reuse_on_failure) return std::unexpected(std::move(checked.error()));
    }
  }
  // Also supplies the address for the new page, so it must come right before the page is made.
  auto current = still_good();
  if (!current) return std::unexpected(std::move(current.error()));
  auto made = browser.new_page(PageOwner::workspace(owner), current->url);
  if (!made) return std::unexpected(browser_error_message(made.error()));
  // The preview may have ended while the page was being made. The page is then closed again, as it
  // has no link yet and no later sweep would find it.
  auto checked = still_good();
  if (!checked) {
    (void)browser.close_page(made->id);
    return std::unexpected(std::move(checked.error()));
  }
  // The old page is closed only now that its replacement is ready, so a failure above leaves it
  // open. It can still be linked when it belongs to another owner or failed its check.
  if (auto old = pages.links.find(preview_id); old != pages.links.end() && old->second != made->id) {
    (void)browser.close_page(old->second);
  }
  pages.links[preview_id] = made->id;
  return std::move(*made);
}

}  // namespace

// Closes the page of every linked preview that the preview list no longer knows, and forgets the
// link. Running it again with nothing ended changes nothing, so it can be called freely.
void close_linked_pages(PreviewPages& pages, BrowserService& browser, remote::RemoteState& state) {
  std::lock_guard lock(pages.mutex);
  for (auto it = pages.links.begin(); it != pages.links.end();) {
    if (preview::preview_snapshot(state.previews, it->first)) {
      ++it;
      continue;
    }
    (void)browser.close_page(it->second);
    // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
    it = pages.links.erase(it);
  }
}

void close_pages_of_stopped_previews(const std::shared_ptr<remote::RemoteState>& state,
                                     const std::shared_ptr<BrowserService>& browser,
                                     const std::shared_ptr<PreviewPages>& pages) {
  // Weak: the remote state keeps the step, and must not keep itself or the browser alive.
  state->on_previews_stopped([state = std::weak_ptr(state), browser = std::weak_ptr(browser),
                              pages = std::weak_ptr(pages)] {
    auto held_state = state.lock();
    auto held_browser = browser.lock();
    auto held_pages = pages.lock();
    // If one of the three is already gone, the step does nothing. The locked pointers keep all of
    // them alive until the sweep is done.
    if (held_state && held_browser && held_pages) close_linked_pages(*held_pages, *held_browser, *held_state);
  });
}

std::expected<std::vector<preview::RemotePreview>, std::string> remote_previews(RemoteArg state, BrowserArg browser,
                                                                               Previews pages) {
  // Sweeps first, so a page whose preview has ended does not stay open beside a list that lacks
  // it.
  close_linked_pages(*pages, *browser, *state);
  return preview::list_previews(state->previews);
}

std::expected<void, std::string> remote_preview_stop(const std::string& id, RemoteArg state, BrowserArg browser,
                                                     Previews pages) {
  preview::stop_preview(state->previews, id);
  // Must follow the stop: the sweep closes only pages whose preview is no longer known. It also
  // picks up links of other previews that have ended meanwhile.
  close_linked_pages(*pages, *browser, *state);
  return {};
}

// Starts the tunnel, waits until it is ready and then opens its page in the worktree. The thread
// sleeps between looks, so the call can take 15 seconds before it fails.
std::expected<BrowserPageInfo, std::string> remote_worktree_preview_open(const std::string& worktree_path,
                                                                         std::uint16_t port, RemoteArg state,
                                                                         BrowserArg browser, Previews pages) {
  auto target = remote::require_ssh_worktree(&*state, worktree_path);
  if (!target) return std::unexpected(std::move(target.error()));
  auto started = preview::start_preview(state->previews, target->host.id, preview::slot_transport(target->slot), port);
  if (!started) return std::unexpected(std::move(started.error()));
  const std::string id = started->id;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  for (;;) {
    // Looked up afresh on each round, since the state changes elsewhere. A preview that has
    // vanished is not an early end: the loop runs on to the deadline.
    auto now = preview::preview_snapshot(state->previews, id);
    if (now && now->state == preview::RemotePreviewState::Ready) break;
    // Comes after the ready check, so a tunnel that is ready at the last look still counts. The
    // preview's own detail is preferred as the error, with the general text for when there is
    // none.
    if (std::chrono::steady_clock::now() >= deadline) {
      if (now && now->detail) return std::unexpected(*now->detail);
      return std::unexpected(std::string("The preview tunnel did not connect."));
    }
    std::this_thread::sleep_for(100ms);
  }
  return open_page(
      *pages, *browser, id, worktree_path,
      [&]() -> std::expected<preview::RemotePreview, std::string> {
        // The tunnel was ready when the loop ended but may have dropped since. open_page calls
        // this before and after making the page.
        auto ready = preview::ready_snapshot(state->previews, id);
        if (!ready) return std::unexpected(std::string("The preview tunnel did not stay connected."));
        return std::move(*ready);
      },
      true);
}

std::expected<BrowserPageInfo, std::string> remote_host_preview_open(const std::string& id, const std::string& host_id,
                                                                     RemoteArg state, BrowserArg browser,
                                                                     Previews pages) {
  // Host previews have no worktree, so a prefixed host id takes the place of the path as owner.
  // The same string is built on each call, which lets owned_by find the page again. A failed check
  // of a linked page is returned at once, without a second try.
  return open_page(
      *pages, *browser, id, "tarn-remote-host:" + host_id,
      [&] { return remote::resolve_host_preview(*state, id, host_id); }, false);
}

constinit const ipc::CommandEntry kRemotePreviewsCommand = ipc::command<&remote_previews>(
    {.name = "remote_previews",
     .run = ipc::RunMode::Blocking,
     .doc = "Every port preview, ascending by id.",
     .failed_job_text = remote::kPreviewJobFailed});
// `args` names only what the caller sends, in the order of the function's leading parameters; the
// state, browser and pages parameters are not listed.
constinit const ipc::CommandEntry kRemotePreviewStopCommand = ipc::command<&remote_preview_stop>(
    {.name = "remote_preview_stop",
     .args = {"id"},
     .run = ipc::RunMode::Blocking,
     .doc = "Stops a port preview and closes its page; an unknown id is accepted.",
     .failed_job_text = remote::kPreviewJobFailed});
// Runs as a blocking job because the function may sleep for seconds while it waits for the tunnel.
constinit const ipc::CommandEntry kRemoteWorktreePreviewOpenCommand = ipc::command<&remote_worktree_preview_open>(
    {.name = "remote_worktree_preview_open",
     .args = {"worktree_path", "port"},
     .run = ipc::RunMode::Blocking,
     .doc = "Shows a port of a remote worktree in the built-in browser through its tunnel.",
     .failed_job_text = remote::kPreviewJobFailed});
// Starts nothing itself: the preview must exist already, and `host_id` is checked along with `id`.
constinit const ipc::CommandEntry kRemoteHostPreviewOpenCommand = ipc::command<&remote_host_preview_open>(
    {.name = "remote_host_preview_open",
     .args = {"id", "host_id"},
     .run = ipc::RunMode::Blocking,
     .doc = "Shows a ready preview of the host in the built-in browser.",
     .failed_job_text = remote::kPreviewJobFailed});

}  // namespace tarn::browser
