/*
 * Starts a script in a page without a callback, holding a reference of its own to the arguments
 * only while the call is made.
 */
#include "shell/page_calls.hpp"

namespace tarn::shell {

void call_page_function(WebKitWebView* view, const char* body, GVariant* arguments) {
  g_variant_ref_sink(arguments);
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  g_variant_unref(arguments);
}

}  // namespace tarn::shell
