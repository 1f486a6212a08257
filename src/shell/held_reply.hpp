#pragma once
// Private to src/shell: a pending answer to one script message; main thread
// only. WebKit reads an answer's value as made in the one script context it
// makes every value it hands over in, and it replaces that context once it
// has gone unused for 10 s: an answer is made in the context in use when it
// is sent, which a late one's message may not have come in (held_reply.cpp).

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace tarn::shell {

class HeldReply {
 public:
  /// `message` is the value WebKit has just handed over with `reply`;
  /// `view` (may be null) shows the page that sent it.
  HeldReply(WebKitScriptMessageReply* reply, JSCValue* message, WebKitWebView* view);
  HeldReply(HeldReply&& other) noexcept = default;
  HeldReply& operator=(HeldReply&&) = delete;

  /// Answers with the value `make` builds in the context given to it (the
  /// value is consumed); a held reply answers at most once. Late, it may go
  /// out after a round trip to the page; when that page is gone, the call
  /// fails with an error instead.
  void answer(std::move_only_function<JSCValue*(JSCContext*)> make);

  /// Answers {ok, json}, the form the page's transport expects.
  void answer_invoke(bool ok, std::string json);

 private:
  struct DropReply {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
  };
  struct DropWeakRef {
    void operator()(GWeakRef* ref) const;
  };
  // Moved as pointers, so a move on a worker never takes a reference to the view.
  std::unique_ptr<WebKitScriptMessageReply, DropReply> reply_;
  std::unique_ptr<GWeakRef, DropWeakRef> view_;
};

}  // namespace tarn::shell
