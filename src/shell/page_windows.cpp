/*
 * Opens, focuses and closes one window per browser page and places native views on the shell's
 * windows. A page number becomes a label through page_window_label, and the shell finds the window
 * by that label, so no window pointer is kept here. Requests run as main-thread tasks and only
 * open_page_window waits for its task, so success from show_view or hide_view means just that the
 * work was handed over. window_destroyed is the way back: it undoes a page's placement once its
 * window is gone.
 */
#include "shell/page_windows.hpp"

#include <cstdio>

#include "shell/browser_view.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/window_labels.hpp"

namespace tarn::shell {

namespace {

void report(const std::string& message) { std::fprintf(stderr, "browser: %s\n", message.c_str()); }

}  // namespace

std::string page_window_label(browser::PageNumber page) {
  return std::string(kPageWindowPrefix) + std::to_string(page);
}

WindowConfig page_window_config(browser::PageNumber page) {
  // The page number goes into both label and address: page 7 gives "browser-page-7" and
  // "index.html?window=browser&page=7".
  return WindowConfig{.label = page_window_label(page),
                      .url = "index.html?window=browser&page=" + std::to_string(page),
                      .title = "Tarn Browser",
                      .width = 1100,
                      .height = 760,
                      .min_width = 480,
                      .min_height = 320};
}

std::shared_ptr<browser::BrowserService> ShellPageWindows::service() const {
  return shell_.handle().state.try_get<browser::BrowserService>();
}

std::expected<void, browser::BrowserError> ShellPageWindows::open_page_window(browser::PageNumber page) {
  const bool ran = run_on_main_thread_and_wait([this, page] {
    const std::string label = page_window_label(page);
    // Looked up in the same task that would build the window, so a repeated request focuses the
    // existing window instead of adding a second one under the label.
    if (shell_.find(label) != nullptr) {
      shell_.focus(label);
      return;
    }
    shell_.open_window(page_window_config(page));
  });
  if (!ran) {
    return std::unexpected(browser::BrowserError{browser::BrowserError::Kind::WindowFailed, "the application is closing"});
  }
  return {};
}

void ShellPageWindows::focus_page_window(browser::PageNumber page) {
  run_on_main_thread([this, page] { shell_.focus(page_window_label(page)); });
}

void ShellPageWindows::close_page_window(browser::PageNumber page) {
  run_on_main_thread([this, page] { shell_.destroy(page_window_label(page)); });
}

void ShellPageWindows::close_page_windows() {
  run_on_main_thread([this] { close_all(); });
}

void ShellPageWindows::close_all() {
  for (const std::string& label : shell_.labels()) {
    if (label.starts_with(kPageWindowPrefix)) {
      shell_.destroy(label);
    }
  }
}

void ShellPageWindows::focus_main_window() {
  run_on_main_thread([this] { shell_.focus(kMainWindowLabel); });
}

std::expected<void, std::string> ShellPageWindows::show_view(std::string label, browser::PageNumber page,
                                                             browser::ViewRect rect) {
  run_on_main_thread([this, label = std::move(label), page, rect] {
    ShellWindow* win = shell_.find(label);
    // The local shared_ptr holds the service for the length of the call. `this->` is needed
    // because the new variable hides the method's name.
    const auto service = this->service();
    auto shown = shell_.views().show_view(service.get(), win != nullptr ? win->window : nullptr, label, page, rect);
    if (!shown) {
      // The caller has already been told of success by now, so a failed placement can only be
      // printed.
      report(shown.error());
    }
  });
  return {};
}

std::expected<void, std::string> ShellPageWindows::hide_view(std::string label) {
  run_on_main_thread([this, label = std::move(label)] {
    const auto service = this->service();
    shell_.views().hide_view(service.get(), label);
  });
  return {};
}

void ShellPageWindows::window_destroyed(const std::string& label) {
  if (label == kMainWindowLabel) {
    close_all();
    return;
  }
  const std::optional<std::uint32_t> page = page_window_id(label);
  // A label that holds no page number has no page to give back.
  if (!page) {
    return;
  }
  // The page comes back to the main view after the window's own teardown;
  // the main window is brought forward without waiting for it.
  run_on_main_thread([this, label, page = *page] {
    const auto service = this->service();
    shell_.views().remove_view(service.get(), label, page);
  });
  shell_.focus(kMainWindowLabel);
}

}  // namespace tarn::shell
