#pragma once
// Private to src/shell: the browser's page windows and native views on the
// shell's windows. Requests from other threads are posted to the main thread;
// building a page window is waited for.

#include <memory>
#include <string>

#include "browser/browser_service.hpp"
#include "browser/page_windows.hpp"
#include "shell/application_context.hpp"

namespace tarn::shell {

class Shell;

/// "browser-page-N".
std::string page_window_label(browser::PageNumber page);

/// The window a detached page gets: its label, its page of the UI, "Tarn
/// Browser", 1100 × 760 at first and no smaller than 480 × 320.
WindowConfig page_window_config(browser::PageNumber page);

class ShellPageWindows final : public browser::PageWindows {
 public:
  explicit ShellPageWindows(Shell& shell) : shell_(shell) {}

  std::expected<void, browser::BrowserError> open_page_window(browser::PageNumber page) override;
  void focus_page_window(browser::PageNumber page) override;
  void close_page_window(browser::PageNumber page) override;
  void close_page_windows() override;
  void focus_main_window() override;
  std::expected<void, std::string> show_view(std::string label, browser::PageNumber page,
                                             browser::ViewRect rect) override;
  std::expected<void, std::string> hide_view(std::string label) override;

  /// Main thread, once a window is gone: the main window takes every page
  /// window with it; a page window gives its page back to the main view.
  void window_destroyed(const std::string& label);

 private:
  // Main thread only.
  void close_all();
  std::shared_ptr<browser::BrowserService> service() const;

  Shell& shell_;
};

}  // namespace tarn::shell
