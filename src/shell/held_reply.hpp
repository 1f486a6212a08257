#pragma once
// Private to src/shell: a pending answer to one script message. Holds the
// reply object and the message's value (so WebKit keeps the page's context
// alive meanwhile); main thread only.

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace tarn::shell {

class HeldReply {
 public:
  HeldReply(WebKitScriptMessageReply* reply, JSCValue* value)
      : reply_(webkit_script_message_reply_ref(reply)), value_(JSC_VALUE(g_object_ref(value))) {}
  HeldReply(HeldReply&& other) noexcept : reply_(other.reply_), value_(other.value_) {
    other.reply_ = nullptr;
    other.value_ = nullptr;
  }
  HeldReply& operator=(HeldReply&&) = delete;
  ~HeldReply() {
    if (reply_ != nullptr) {
      webkit_script_message_reply_unref(reply_);
    }
    if (value_ != nullptr) {
      g_object_unref(value_);
    }
  }

  JSCContext* context() const { return jsc_value_get_context(value_); }

  /// Answers with `result` (consumed); a held reply answers at most once.
  void answer(JSCValue* result) {
    if (reply_ != nullptr) {
      webkit_script_message_reply_return_value(reply_, result);
    }
    g_object_unref(result);
  }

  /// Answers {ok, json}, the form the page's transport expects.
  void answer_invoke(bool ok, std::string_view json) {
    JSCContext* ctx = context();
    JSCValue* object = jsc_value_new_object(ctx, nullptr, nullptr);
    JSCValue* flag = jsc_value_new_boolean(ctx, ok);
    GBytes* bytes = g_bytes_new(json.data(), json.size());
    JSCValue* text = jsc_value_new_string_from_bytes(ctx, bytes);
    jsc_value_object_set_property(object, "ok", flag);
    jsc_value_object_set_property(object, "json", text);
    g_object_unref(flag);
    g_object_unref(text);
    g_bytes_unref(bytes);
    answer(object);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCValue* value_;
};

}  // namespace tarn::shell
