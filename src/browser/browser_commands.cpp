/*
 * Connects the interface's browser commands to the page service, which holds the pages, and to the
 * windows that show them. Each handler forwards to one or both, and the table entry built from its
 * address gives the command's name, its argument names and how it is run. Where a handler touches
 * both, the order of the calls decides what remains when one of them fails. The handlers keep no
 * state of their own.
 */
#include "browser/browser_commands.hpp"

namespace tarn::browser {

namespace bp = browser_protocol;
using ipc::RunMode;

std::expected<BrowserState, BrowserError> browser_open(std::optional<std::string> url, Service service) {
  return service->open_address(std::move(url));
}

std::expected<void, BrowserError> browser_navigate(std::string url, Service service) { return service->navigate(url); }

// Back, forward, reload and stop differ only in the page command they build; navigate_shown_page
// picks the target, so none of them takes a page number.
std::expected<void, BrowserError> browser_back(Service service) {
  return service->navigate_shown_page(bp::page_command::Back{});
}

std::expected<void, BrowserError> browser_forward(Service service) {
  return service->navigate_shown_page(bp::page_command::Forward{});
}

std::expected<void, BrowserError> browser_reload(bool ignore_cache, Service service) {
  return service->navigate_shown_page(bp::page_command::Reload{ignore_cache});
}

std::expected<void, BrowserError> browser_stop(Service service) {
  return service->navigate_shown_page(bp::page_command::Stop{});
}

BrowserState browser_state(Service service) { return service->main_state(); }

std::vector<BrowserPageInfo> browser_pages(Service service) { return service->page_infos(); }

std::vector<BrowserThumbnail> browser_thumbnails(Service service) { return service->thumbnails(); }

std::expected<BrowserPageInfo, BrowserError> browser_page_new(std::string worktree_path, std::optional<std::string> url,
                                                              Service service) {
  // The worktree path becomes the page's owner, which is how a page made here belongs to a
  // workspace. Without a url the optional stays empty and is passed on as such.
  return service->new_page(PageOwner::workspace(std::move(worktree_path)), std::move(url));
}

std::expected<BrowserState, BrowserError> browser_page_show(PageNumber page, Service service, Windows windows) {
  auto shown = service->show_page(page);
  // The window is brought forward only after show_page succeeded and only for a detached page. On
  // failure the error goes back and no window changes focus.
  if (shown && service->is_detached(page)) windows->focus_page_window(page);
  return shown;
}

std::expected<void, BrowserError> browser_page_close(PageNumber page, Service service, Windows windows) {
  // The window goes first, so it does not outlive the page it shows. It is closed whatever
  // close_page then returns, and that result is the one the caller sees.
  windows->close_page_window(page);
  return service->close_page(page);
}

// There is no error to return here, unlike in most page commands: a caller cannot tell a failure
// from the state alone.
BrowserState browser_page_state(PageNumber page, Service service) { return service->page_state(page); }

std::expected<void, BrowserError> browser_close(Service service, Windows windows) {
  // The page windows close before the engine that feeds them stops. Neither call's outcome is
  // checked, so the command reports success.
  windows->close_page_windows();
  service->close_browser();
  return {};
}

std::expected<void, BrowserError> browser_page_detach(PageNumber page, Service service, Windows windows) {
  // The page is marked detached before its window exists, so a refused detach opens no window and
  // its error is returned unchanged.
  if (auto detached = service->detach_page(page); !detached) return detached;
  // When the window cannot be opened, the page is attached again so that it is not left detached
  // without a window. The result of that step is dropped on purpose, because the caller needs the
  // reason the window failed.
  if (auto opened = windows->open_page_window(page); !opened) {
    (void)service->attach_page(page);
    return opened;
  }
  return {};
}

std::expected<void, BrowserError> browser_page_attach(PageNumber page, Service service, Windows windows) {
  // Attaching comes first: if it fails, the page keeps its own window and the focus stays where it
  // is. Only the error is carried over, since this command returns no value on success.
  if (auto attached = service->attach_page(page); !attached) return std::unexpected(std::move(attached.error()));
  windows->close_page_window(page);
  windows->focus_main_window();
  return {};
}

std::expected<void, error::IpcError> browser_place(PageNumber page, double x, double y, double width, double height,
                                                   Windows windows, ipc::CallingWindow window) {
  // The label comes from the calling window and not from an argument, so the interface places a
  // view only in the window it calls from.
  auto posted = windows->show_view(std::move(window.label), page, ViewRect{x, y, width, height});
  // The windows report failure as an error of their own, which is wrapped here as an Internal
  // IpcError; the page commands return a BrowserError instead.
  if (!posted) return std::unexpected(error::IpcError{error::IpcErrorKind::Internal, std::move(posted.error())});
  return {};
}

std::expected<void, error::IpcError> browser_hide(Windows windows, ipc::CallingWindow window) {
  // No page number is needed, because the calling window's label alone selects the view to take
  // away.
  auto posted = windows->hide_view(std::move(window.label));
  if (!posted) return std::unexpected(error::IpcError{error::IpcErrorKind::Internal, std::move(posted.error())});
  return {};
}

std::expected<void, BrowserError> browser_page_take_control(PageNumber page, Service service) {
  // This call can wait for the agent's running tool call, which is why its table entry, unlike
  // those for handing back and assigning, uses RunMode::Blocking.
  return service->take_control(page);
}

std::expected<void, BrowserError> browser_page_hand_back(PageNumber page, Service service) {
  return service->hand_back(page);
}

std::expected<void, BrowserError> browser_page_assign_agent(PageNumber page, Service service) {
  return service->assign_agent(page);
}

// Starting the host, waiting for a page, ending the host and a take-over's
// wait for the agent block for seconds: those run on the blocking pool.
constinit const ipc::CommandEntry kBrowserOpenCommand = ipc::command<&browser_open>(
    {.name = "browser_open",
     .args = {"url"},
     .run = RunMode::Blocking,
     .doc = "Starts the browser engine if needed and optionally opens an address in the shown page. The\n"
            "engine's start-up blocks for a moment, so this runs off the async runtime."});
// `args` names the values the interface sends, in the order of the handler's parameters; the
// service, windows and calling window are left out. constinit makes the build fail if an entry
// would need run-time initialisation, so entries can be read during start-up in whatever order the
// files initialise.
constinit const ipc::CommandEntry kBrowserNavigateCommand =
    ipc::command<&browser_navigate>({.name = "browser_navigate",
                                     .args = {"url"},
                                     .run = RunMode::Task,
                                     .doc = "Sends the shown page to an address; a bare host name gets its scheme."});
// The shown page goes back in its history.
constinit const ipc::CommandEntry kBrowserBackCommand = ipc::command<&browser_back>(
    {.name = "browser_back", .run = RunMode::Task});
// The shown page goes forward in its history.
constinit const ipc::CommandEntry kBrowserForwardCommand = ipc::command<&browser_forward>(
    {.name = "browser_forward", .run = RunMode::Task});
// The argument is spelled `ignore_cache` here and `ignoreCache` in the doc text, so a rename has
// to touch both.
constinit const ipc::CommandEntry kBrowserReloadCommand =
    ipc::command<&browser_reload>({.name = "browser_reload",
                                   .args = {"ignore_cache"},
                                   .run = RunMode::Task,
                                   .doc = "Loads the shown page again, past the cache when `ignoreCache` is set."});
// Stops the shown page's loading.
constinit const ipc::CommandEntry kBrowserStopCommand = ipc::command<&browser_stop>(
    {.name = "browser_stop", .run = RunMode::Task});
// The state of the page the main view shows.
constinit const ipc::CommandEntry kBrowserStateCommand = ipc::command<&browser_state>(
    {.name = "browser_state", .run = RunMode::Task});
constinit const ipc::CommandEntry kBrowserPagesCommand =
    ipc::command<&browser_pages>({.name = "browser_pages",
                                  .run = RunMode::Task,
                                  .doc = "Every page of every worktree and bot, in page number order."});
constinit const ipc::CommandEntry kBrowserThumbnailsCommand = ipc::command<&browser_thumbnails>(
    {.name = "browser_thumbnails", .run = RunMode::Task, .doc = "The last picture of each page that has one."});
// The two names follow the handler's parameters, path first. Both are text, so swapping them would
// still build and would send the address as the owner's path.
constinit const ipc::CommandEntry kBrowserPageNewCommand =
    ipc::command<&browser_page_new>({.name = "browser_page_new",
                                     .args = {"worktree_path", "url"},
                                     .run = RunMode::Blocking,
                                     .doc = "A new page of the worktree, shown, and sent to `url` when one is given."});
constinit const ipc::CommandEntry kBrowserPageShowCommand = ipc::command<&browser_page_show>(
    {.name = "browser_page_show",
     .args = {"page"},
     .run = RunMode::Task,
     .doc = "Shows a page to the person. A page in its own window is not taken from it: that window is\n"
            "brought forward instead."});
// A task is enough here, while browser_close below needs the blocking pool: closing one page
// leaves the engine running.
constinit const ipc::CommandEntry kBrowserPageCloseCommand =
    ipc::command<&browser_page_close>({.name = "browser_page_close",
                                       .args = {"page"},
                                       .run = RunMode::Task,
                                       .doc = "Closes a page, and its window if it has one. A page that is already gone counts as closed."});
constinit const ipc::CommandEntry kBrowserPageStateCommand =
    ipc::command<&browser_page_state>({.name = "browser_page_state",
                                       .args = {"page"},
                                       .run = RunMode::Task,
                                       .doc = "The state of one page; a page that is not there reads as empty."});
constinit const ipc::CommandEntry kBrowserCloseCommand = ipc::command<&browser_close>(
    {.name = "browser_close",
     .run = RunMode::Blocking,
     .doc = "Stops the engine. The next open starts a new one, and every tab window closes with it."});
// Moves the page into a window of its own.
constinit const ipc::CommandEntry kBrowserPageDetachCommand =
    ipc::command<&browser_page_detach>({.name = "browser_page_detach",
                                        .args = {"page"},
                                        .run = RunMode::Task});
// Brings the page back from its own window into the main view.
constinit const ipc::CommandEntry kBrowserPageAttachCommand =
    ipc::command<&browser_page_attach>({.name = "browser_page_attach",
                                        .args = {"page"},
                                        .run = RunMode::Task});
// The four numbers are all doubles, so a name out of order would still build; swapping "width" and
// "height" would give a 300 by 200 view the shape 200 by 300.
constinit const ipc::CommandEntry kBrowserPlaceCommand = ipc::command<&browser_place>(
    {.name = "browser_place",
     .args = {"page", "x", "y", "width", "height"},
     .run = RunMode::Task,
     .doc = "Shows the page in the window this is called from, over the rectangle the interface reserved\n"
            "for it: logical pixels, relative to the top-left corner of the window's content."});
// There is no `args` list because the handler's only inputs are the windows and the calling
// window.
constinit const ipc::CommandEntry kBrowserHideCommand = ipc::command<&browser_hide>(
    {.name = "browser_hide", .run = RunMode::Task,
     .doc = "Takes the calling window's page view away."});
constinit const ipc::CommandEntry kBrowserPageTakeControlCommand = ipc::command<&browser_page_take_control>(
    {.name = "browser_page_take_control",
     .args = {"page"},
     .run = RunMode::Blocking,
     .doc = "The person takes the agent's tab. Waits for a tool call the agent is in the middle of, so the\n"
            "two never act at once; from the moment of the call the agent is refused."});
constinit const ipc::CommandEntry kBrowserPageHandBackCommand =
    ipc::command<&browser_page_hand_back>({.name = "browser_page_hand_back",
                                           .args = {"page"},
                                           .run = RunMode::Task,
                                           .doc = "Gives the page the person holds back to the agent."});
// The owner is not an argument: the handler sends only the page number, and the service finds the
// owner from it.
constinit const ipc::CommandEntry kBrowserPageAssignAgentCommand =
    ipc::command<&browser_page_assign_agent>({.name = "browser_page_assign_agent",
                                              .args = {"page"},
                                              .run = RunMode::Task,
                                              .doc = "Makes the page its owner's agent page."});

}  // namespace tarn::browser
