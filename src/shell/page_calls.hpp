#pragma once
// Script calls from the shell into a page: the events and channel answers it
// hands over without being asked.

#include <webkit2/webkit2.h>

namespace tarn::shell {

/// Runs `body` in `view`'s page with the entries of `arguments` (a{sv}) as its
/// named arguments, not waiting for its result. Takes `arguments` as GDBus
/// takes parameters: a floating reference is consumed. WebKit only borrows
/// them, so one it was handed floating stayed behind after every call.
void call_page_function(WebKitWebView* view, const char* body, GVariant* arguments);

}  // namespace tarn::shell
