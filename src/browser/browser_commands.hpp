#pragma once
// The browser's commands: thin links from the UI to the BrowserService and,
// for pages in windows of their own, to the window shell's PageWindows.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser_service.hpp"
#include "browser/page_windows.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"

namespace tarn::browser {

using Service = ipc::State<BrowserService>;
using Windows = ipc::State<PageWindows>;

/// `browser_open`: starts the browser; with an address, sends the shown page there.
std::expected<BrowserState, BrowserError> browser_open(std::optional<std::string> url, Service service);
/// `browser_navigate`: the shown page to a checked address.
std::expected<void, BrowserError> browser_navigate(std::string url, Service service);
std::expected<void, BrowserError> browser_back(Service service);
std::expected<void, BrowserError> browser_forward(Service service);
std::expected<void, BrowserError> browser_reload(bool ignore_cache, Service service);
std::expected<void, BrowserError> browser_stop(Service service);
/// `browser_state`: the main view's page.
BrowserState browser_state(Service service);
/// `browser_pages`: every page of every owner, in page number order.
std::vector<BrowserPageInfo> browser_pages(Service service);
std::vector<BrowserThumbnail> browser_thumbnails(Service service);
/// `browser_page_new`: a page of the worktree, shown, sent to the address when one is given.
std::expected<BrowserPageInfo, BrowserError> browser_page_new(std::string worktree_path,
                                                              std::optional<std::string> url, Service service);
/// `browser_page_show`: the page becomes the shown one; a page in its own window has that window brought forward.
std::expected<BrowserState, BrowserError> browser_page_show(PageNumber page, Service service, Windows windows);
/// `browser_page_close`: its window first, then the page; a page that is gone counts as closed.
std::expected<void, BrowserError> browser_page_close(PageNumber page, Service service, Windows windows);
/// `browser_page_state`: never fails; a page not in the table gives empty values.
BrowserState browser_page_state(PageNumber page, Service service);
/// `browser_close`: the page windows, then the host; the next open starts a new one.
std::expected<void, BrowserError> browser_close(Service service, Windows windows);

/// `browser_page_detach`: the page into a window of its own; back in the main view when the window cannot be built.
std::expected<void, BrowserError> browser_page_detach(PageNumber page, Service service, Windows windows);
/// `browser_page_attach`: the page back into the main view, its window closed.
std::expected<void, BrowserError> browser_page_attach(PageNumber page, Service service, Windows windows);
/// `browser_place`: the calling window's page view over the rectangle; placed later, on the main thread.
std::expected<void, error::IpcError> browser_place(PageNumber page, double x, double y, double width, double height,
                                                   Windows windows, ipc::CallingWindow window);
/// `browser_hide`: the calling window's page view away.
std::expected<void, error::IpcError> browser_hide(Windows windows, ipc::CallingWindow window);

/// `browser_page_take_control`: the person holds the agent's page, once the agent's action on it ends.
std::expected<void, BrowserError> browser_page_take_control(PageNumber page, Service service);
std::expected<void, BrowserError> browser_page_hand_back(PageNumber page, Service service);
/// `browser_page_assign_agent`: the page becomes its owner's agent page.
std::expected<void, BrowserError> browser_page_assign_agent(PageNumber page, Service service);

extern const ipc::CommandEntry kBrowserOpenCommand;
extern const ipc::CommandEntry kBrowserNavigateCommand;
extern const ipc::CommandEntry kBrowserBackCommand;
extern const ipc::CommandEntry kBrowserForwardCommand;
extern const ipc::CommandEntry kBrowserReloadCommand;
extern const ipc::CommandEntry kBrowserStopCommand;
extern const ipc::CommandEntry kBrowserStateCommand;
extern const ipc::CommandEntry kBrowserPagesCommand;
extern const ipc::CommandEntry kBrowserThumbnailsCommand;
extern const ipc::CommandEntry kBrowserPageNewCommand;
extern const ipc::CommandEntry kBrowserPageShowCommand;
extern const ipc::CommandEntry kBrowserPageCloseCommand;
extern const ipc::CommandEntry kBrowserPageStateCommand;
extern const ipc::CommandEntry kBrowserCloseCommand;
extern const ipc::CommandEntry kBrowserPageDetachCommand;
extern const ipc::CommandEntry kBrowserPageAttachCommand;
extern const ipc::CommandEntry kBrowserPlaceCommand;
extern const ipc::CommandEntry kBrowserHideCommand;
extern const ipc::CommandEntry kBrowserPageTakeControlCommand;
extern const ipc::CommandEntry kBrowserPageHandBackCommand;
extern const ipc::CommandEntry kBrowserPageAssignAgentCommand;

}  // namespace tarn::browser
