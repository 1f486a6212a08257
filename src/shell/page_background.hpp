#pragma once
// What a window shows before its page's first frame: the colour the pages are
// drawn on, so that no window shows a light frame before its dark page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tarn::shell {

/// The background of the pages' style sheet (`--bg` in
/// ui/src/main_window/main_window.css), as "#rrggbb".
inline constexpr const char* kPageBackground = "#0f1115";

/// Gives `window` and its `view` the pages' background wherever they draw
/// before the page has: the window's surface on the display, the window's
/// own style and the view's base colour. Call before the window is realized.
void paint_page_background(GtkWindow* window, WebKitWebView* view);

}  // namespace tarn::shell
