#pragma once
// GTK's own parts, its dialogs (the folder picker, the save dialog, a page's
// alert) among them, in the dark look the pages are drawn in.

namespace tarn::shell {

/// Asks GTK for its dark look, once: a window asks before it is shown, and a
/// dialog before it opens. Main thread only. Asked before the session's theme
/// loads (start_theme.hpp), it costs nothing; asked after, GTK loads its
/// theme a second time.
void prefer_dark_dialogs();

}  // namespace tarn::shell
