#pragma once
// The toolkit parses its theme, some 170 KB of style sheet, when its settings
// are first made, and the first web view makes them: the engine's processes,
// which start with the first load, waited on that parse. So the settings are
// made with an empty stand-in theme, and the session's theme is loaded once
// the first load has started those processes.

namespace tarn::shell {

/// Names the stand-in theme for the toolkit's settings, unless GTK_THEME
/// names one. Call before a second thread starts: it sets that variable.
void name_start_theme();

/// Makes the toolkit's settings with the stand-in theme if name_start_theme()
/// named it. Call once the display is open, before the first widget.
void defer_toolkit_theme();

/// Loads the session's theme if defer_toolkit_theme() put it off; only the
/// first call does anything.
void load_toolkit_theme();

}  // namespace tarn::shell
