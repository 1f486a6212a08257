#include "shell/held_reply.hpp"

#include <chrono>
#include <memory>
#include <utility>

namespace tarn::shell {
namespace {

using UseContext = std::move_only_function<void(JSCContext*)>;

// WebKit makes every value it hands over (a message, a page call's result)
// in one context of its own, and reads an answer's value as if it were made
// there too. It lets that context go after 10 s unused and makes a new one
// when next needed, so an answer made in the context its message came in,
// once that was let go, is read across two engines' heaps: that corrupts
// both, and the old engine dies when its last value is released. The
// context of the last value handed over is surely still WebKit's well within
// those 10 s; later, the page is asked for a value to learn the one in use.
constexpr auto kSurelyInUse = std::chrono::seconds(5);

struct LastSeen {
  JSCContext* context = nullptr;  // held
  std::chrono::steady_clock::time_point at;
};

LastSeen& last_seen() {
  static LastSeen seen;
  return seen;
}

void saw(JSCContext* context) {
  LastSeen& seen = last_seen();
  if (seen.context != context) {
    g_object_ref(context);
    if (seen.context != nullptr) {
      g_object_unref(seen.context);
    }
    seen.context = context;
  }
  seen.at = std::chrono::steady_clock::now();
}

void on_page_value(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<UseContext> use(static_cast<UseContext*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    g_error_free(error);
    (*use)(nullptr);
    return;
  }
  saw(jsc_value_get_context(value));
  (*use)(jsc_value_get_context(value));
  g_object_unref(value);
}

// Runs `use` with the context WebKit uses now; with null when `view` (null
// when there is none) was needed and could not be asked.
void with_current_context(WebKitWebView* view, UseContext use) {
  const LastSeen& seen = last_seen();
  if (seen.context != nullptr && std::chrono::steady_clock::now() - seen.at < kSurelyInUse) {
    use(seen.context);
    return;
  }
  if (view == nullptr) {
    use(nullptr);
    return;
  }
  webkit_web_view_call_async_javascript_function(view, "return 0;", -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_page_value, new UseContext(std::move(use)));
}

}  // namespace

void HeldReply::DropWeakRef::operator()(GWeakRef* ref) const {
  g_weak_ref_clear(ref);
  delete ref;
}

HeldReply::HeldReply(WebKitScriptMessageReply* reply, JSCValue* message, WebKitWebView* view)
    : reply_(webkit_script_message_reply_ref(reply)), view_(new GWeakRef) {
  g_weak_ref_init(view_.get(), view);
  saw(jsc_value_get_context(message));
}

void HeldReply::answer(std::move_only_function<JSCValue*(JSCContext*)> make) {
  if (reply_ == nullptr) {
    return;
  }
  WebKitScriptMessageReply* reply = reply_.release();
  auto* view = static_cast<GObject*>(g_weak_ref_get(view_.get()));
  with_current_context(view != nullptr ? WEBKIT_WEB_VIEW(view) : nullptr,
                       [reply, make = std::move(make)](JSCContext* context) mutable {
                         if (context != nullptr) {
                           JSCValue* value = make(context);
                           webkit_script_message_reply_return_value(reply, value);
                           g_object_unref(value);
                         } else {
                           webkit_script_message_reply_return_error_message(
                               reply, "The page was gone before its answer came.");
                         }
                         webkit_script_message_reply_unref(reply);
                       });
  if (view != nullptr) {
    g_object_unref(view);
  }
}

void HeldReply::answer_invoke(bool ok, std::string json) {
  answer([ok, json = std::move(json)](JSCContext* context) {
    JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* flag = jsc_value_new_boolean(context, ok);
    GBytes* bytes = g_bytes_new(json.data(), json.size());
    JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
    jsc_value_object_set_property(object, "ok", flag);
    jsc_value_object_set_property(object, "json", text);
    g_object_unref(flag);
    g_object_unref(text);
    g_bytes_unref(bytes);
    return object;
  });
}

}  // namespace tarn::shell
