#pragma once
// The desktop's key commands as DevTools key events, carrying what Chromium
// gives a page for the same key on a real keyboard: the DOM key from the key's
// name or character, the DOM code from the X key code, and the text that makes
// a key down type (keydown, keypress and input) or not (keydown alone).

#include <vector>

#include "browser_protocol/host_protocol.hpp"
#include "core/json.hpp"

namespace tarn_browser_host {

/// The desktop's modifier bits as DevTools counts them (Alt 1, Ctrl 2, Meta 4, Shift 8).
int cdp_modifiers(std::uint32_t bits);

/// The Input.dispatchKeyEvent parameters of one key command.
tarn_core::json::Object key_event(const browser_protocol::page_command::Key& key);

/// The key down and up of the Control shortcut of an editing command, the
/// down carrying the command so that it runs whatever the platform binds.
std::vector<tarn_core::json::Object> edit_key_events(browser_protocol::EditCommand command);

}  // namespace tarn_browser_host
