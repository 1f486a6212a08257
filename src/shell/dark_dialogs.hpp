#pragma once
// GTK's own dialogs (the folder picker, the save dialog, a page's alert) in
// the dark look the pages are drawn in.

namespace tarn::shell {

/// Asks GTK for its dark look, once, just before one of its dialogs opens.
/// Main thread only. Asked any earlier, GTK loads its theme a second time
/// while the first window waits to be shown.
void prefer_dark_dialogs();

}  // namespace tarn::shell
