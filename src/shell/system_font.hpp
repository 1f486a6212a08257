#pragma once
// The desktop's interface font, as fontconfig names it for the engine's system-ui.

#include <string>

namespace tarn::shell {

/// The family fontconfig chooses for "system-ui" in this session (the
/// desktop's own aliases and the user's fonts.conf applied), or "" when it
/// chooses none.
std::string system_ui_family();

/// Starts system_ui_family on a thread of its own: fontconfig's first load
/// then passes beside the rest of the start, not before the window.
void start_system_ui_family_lookup();

/// What the started lookup found, once it has; looked up here when none was started.
std::string looked_up_system_ui_family();

/// A user style sheet that hands the pages `family` as --system-ui-family:
/// the engine matches a named family several times faster than system-ui,
/// once per size and weight the first screen draws. Empty for "".
std::string system_ui_family_sheet(const std::string& family);

}  // namespace tarn::shell
