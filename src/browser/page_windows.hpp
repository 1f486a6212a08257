#pragma once
// The window shell's side of the browser: the pages' own windows and the
// native view laid over each window's web view. The shell implements it and
// registers it in the state registry before setup, so the browser commands,
// which lie below the shell, reach windows only through it. Every request is
// carried out on the main thread.

#include <expected>
#include <string>

#include "browser/browser_error.hpp"
#include "browser/browser_state.hpp"

namespace tarn::browser {

inline constexpr std::string_view kPageWindowPrefix = "browser-page-";

/// A rectangle of a window's content, in logical pixels from its top-left corner.
struct ViewRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class PageWindows {
 public:
  virtual ~PageWindows() = default;

  /// Brings the page's window forward, or builds it; the window exists when
  /// this returns. Fails with `WindowFailed`.
  virtual std::expected<void, BrowserError> open_page_window(PageNumber page) = 0;
  /// Requests, not awaited; a window that is gone is skipped.
  virtual void focus_page_window(PageNumber page) = 0;
  virtual void close_page_window(PageNumber page) = 0;
  virtual void close_page_windows() = 0;
  virtual void focus_main_window() = 0;

  /// Posts placing (or hiding) the native view of the window `label`; the
  /// failure is only that the work could not be posted, with the shell's text.
  virtual std::expected<void, std::string> show_view(std::string label, PageNumber page, ViewRect rect) = 0;
  virtual std::expected<void, std::string> hide_view(std::string label) = 0;
};

}  // namespace tarn::browser
