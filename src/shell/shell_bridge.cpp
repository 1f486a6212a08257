// The page's three ways in: commands ("tarnInvoke"), the shell's built-in
// operations ("tarnShell") and channel polls ("tarnChannel").

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "core/json.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/held_reply.hpp"
#include "shell/js_values.hpp"
#include "shell/main_thread.hpp"

namespace tarn::shell {
namespace {

// Shared by the three handlers of one content manager. It holds the label rather than a window
// pointer, so each call looks the window up afresh and notices when it has gone.
struct BridgeContext {
  Shell* shell;
  std::string label;
};

// Replies carry JSON text, so a plain message has to be quoted and escaped first.
std::string json_string(std::string_view text) {
  std::string out;
  tarn_core::json::write_string(out, text);
  return out;
}

// One call's answer, from whichever thread finishes the call. The held reply
// goes to the main thread with the answer, so it is never released on a
// worker. A call whose resolver is dropped unanswered still gets one (failed)
// answer, `unanswered`.
class ReplySlot {
 public:
  ReplySlot(HeldReply held, std::string unanswered) : held_(std::move(held)), unanswered_(std::move(unanswered)) {}
  // Runs when the last copy of the resolver goes. After a real answer this call does nothing,
  // because answered_ is already set.
  ~ReplySlot() { answer({false, json_string(unanswered_)}); }

  void answer(ipc::InvokeReply reply) {
    // The exchange lets exactly one caller through even when two threads answer at once, so held_
    // is moved from only once.
    if (answered_.exchange(true)) {
      return;
    }
    // The task is the reply's only owner: a copy left on this thread could be
    // the last one, and release WebKit's reply here while the main thread
    // collects it (a double free in JavaScriptCore's heap).
    run_on_main_thread([held = std::make_unique<HeldReply>(std::move(held_)), reply = std::move(reply)]() mutable {
      held->answer_invoke(reply.ok, std::move(reply.json));
    });
  }

 private:
  HeldReply held_;
  std::string unanswered_;
  std::atomic<bool> answered_{false};
};

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<BridgeContext*>(data);
  ShellWindow* win = bridge->shell->find(bridge->label);
  // Built before any check, so that refusals have a reply to answer through as well.
  HeldReply held(reply, value, win != nullptr ? win->view : nullptr);
  if (win == nullptr || !Shell::serves_own_page(win->view)) {
    held.answer_invoke(false, json_string("Commands are accepted only from Tarn's own pages."));
    return TRUE;
  }
  // A message that is not an object leaves the command empty and the arguments unset, so the
  // single check below refuses it.
  const std::string command = jsc_value_is_object(value) ? string_property(value, "command") : std::string();
  const std::optional<std::string> args = jsc_value_is_object(value) ? args_property(value) : std::nullopt;
  if (command.empty() || !args) {
    held.answer_invoke(false, json_string("A command call needs a command name and an object of arguments."));
    return TRUE;
  }
  // The reply moves into the slot here; from now on every answer must go through the slot, as
  // `held` is empty.
  auto slot = std::make_shared<ReplySlot>(std::move(held), fmt::format("Command {} ended without an answer", command));
  ipc::Resolver resolver = [slot](ipc::InvokeReply answer) { slot->answer(std::move(answer)); };
  // False means that no such command exists. Answering at once makes the page see "not found"
  // rather than the slot's "ended without an answer".
  if (!bridge->shell->commands().invoke(ipc::Invoke{command, *args, bridge->label}, resolver)) {
    slot->answer({false, json_string(fmt::format("Command {} not found", command))});
  }
  // TRUE claims the message; the answer itself may come long after this handler has returned.
  return TRUE;
}

gboolean on_shell(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<BridgeContext*>(data);
  ShellWindow* win = bridge->shell->find(bridge->label);
  HeldReply held(reply, value, win != nullptr ? win->view : nullptr);
  const std::string op = jsc_value_is_object(value) ? string_property(value, "op") : std::string();
  const std::optional<std::string> args = jsc_value_is_object(value) ? args_property(value) : std::nullopt;
  // The window is checked along with the message because the operation is handed its view.
  if (win == nullptr || op.empty() || !args) {
    held.answer_invoke(false, json_string("A shell call needs an operation name and an object of arguments."));
    return TRUE;
  }
  // Some operations answer from a worker, which then holds the last copy of the resolver.
  auto slot = std::make_shared<ReplySlot>(std::move(held), fmt::format("Operation {} ended without an answer", op));
  run_shell_operation(*bridge->shell, bridge->label, win->view, op, *args,
                      [slot](ipc::InvokeReply answer) { slot->answer(std::move(answer)); });
  return TRUE;
}

// Returns a new object that the caller owns. Setting a property does not take over the caller's
// reference, so the three values are released here.
JSCValue* poll_answer(JSCContext* ctx, const ChannelPoll& poll) {
  JSCValue* object = jsc_value_new_object(ctx, nullptr, nullptr);
  JSCValue* kind = jsc_value_new_string(ctx, kind_name(poll.kind));
  JSCValue* batch = jsc_value_new_number(ctx, poll.batch);
  JSCValue* data = jsc_value_new_string(ctx, poll.base64.c_str());
  jsc_value_object_set_property(object, "kind", kind);
  jsc_value_object_set_property(object, "batch", batch);
  jsc_value_object_set_property(object, "data", data);
  g_object_unref(kind);
  g_object_unref(batch);
  g_object_unref(data);
  return object;
}

gboolean on_channel(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<BridgeContext*>(data);
  ShellWindow* win = bridge->shell->find(bridge->label);
  // Shared with the poll's callback, so the reply outlives this handler when the channel has
  // nothing to deliver yet.
  auto held = std::make_shared<HeldReply>(reply, value, win != nullptr ? win->view : nullptr);
  // Stays 0 when the message is no object or its "channel" is not a number, and the poll is then
  // made with 0.
  std::uint32_t id = 0;
  if (jsc_value_is_object(value)) {
    JSCValue* property = jsc_value_object_get_property(value, "channel");
    if (jsc_value_is_number(property)) {
      id = static_cast<std::uint32_t>(jsc_value_to_double(property));
    }
    g_object_unref(property);
  }
  if (win == nullptr) {
    // Without a window there is no view id to poll with, so the page is told that the channel is
    // closed.
    held->answer([](JSCContext* ctx) { return poll_answer(ctx, ChannelPoll{ChannelPoll::Kind::Closed}); });
    return TRUE;
  }
  bridge->shell->channels().poll(
      id, win->view_id,
      [held](ChannelPoll poll) {
        held->answer([poll = std::move(poll)](JSCContext* ctx) { return poll_answer(ctx, poll); });
      },
      Clock::now());
  bridge->shell->expire_polls_later();
  return TRUE;
}

void connect_handler(WebKitUserContentManager* ucm, const char* name, GCallback callback, BridgeContext* context) {
  // The part after "::" limits the callback to one handler name, as in
  // "script-message-with-reply-received::tarnInvoke".
  const std::string signal = fmt::format("script-message-with-reply-received::{}", name);
  // Connected before the name is registered, so no message can arrive while nobody is listening.
  g_signal_connect(ucm, signal.c_str(), callback, context);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, name, nullptr);
}

}  // namespace

void install_bridge(Shell& shell, WebKitUserContentManager* ucm, const std::string& label) {
  auto* context = new BridgeContext{&shell, label};
  // The content manager owns the context and deletes it when it is itself finalised, so the
  // handlers' raw pointer lasts as long as they do. Installing twice on one manager would delete
  // the first context while its handlers still point to it.
  g_object_set_data_full(G_OBJECT(ucm), "tarn-bridge", context,
                         [](gpointer raw) { delete static_cast<BridgeContext*>(raw); });
  connect_handler(ucm, "tarnInvoke", G_CALLBACK(on_invoke), context);
  connect_handler(ucm, "tarnShell", G_CALLBACK(on_shell), context);
  connect_handler(ucm, "tarnChannel", G_CALLBACK(on_channel), context);
}

}  // namespace tarn::shell
