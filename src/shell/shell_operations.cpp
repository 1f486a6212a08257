// The shell's built-in operations a page may call, behind the grant table.

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "shell/folder_picker.hpp"
#include "shell/grant_table.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"

namespace tarn::shell {
namespace json = tarn_core::json;

namespace {

// Turns plain text into a JSON string literal, quotes and escapes included, since a reply carries
// JSON text for failures as well as results.
std::string quoted(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

void ok(ipc::Resolver& reply, const json::Value& value) { reply({true, json::write(value)}); }
void fail(ipc::Resolver& reply, std::string_view message) { reply({false, quoted(message)}); }

// A missing argument and one that is not a string both come back as "", so callers treat empty as
// not given: a default title in the picker, a refusal in notify, a cancel in the file dialog hook.
std::string string_arg(const json::Object& args, std::string_view name) {
  const json::Value* value = args.find(name);
  return value && value->as_string() ? *value->as_string() : std::string();
}

bool bool_arg(const json::Object& args, std::string_view name) {
  const json::Value* value = args.find(name);
  return value && value->as_bool().value_or(false);
}

// The fallback covers a missing argument and also one that as_u64 can't deliver, so a wrongly
// typed number is not reported to the page.
std::uint64_t number_arg(const json::Object& args, std::string_view name, std::uint64_t fallback) {
  const json::Value* value = args.find(name);
  return value ? value->as_u64().value_or(fallback) : fallback;
}

// Holds what the response handler needs after open_picker has returned. It travels as a raw
// pointer through the signal's user data.
struct PickerJob {
  ipc::Resolver reply;
  bool multiple;
};

void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back ownership of the job allocated in open_picker, so it is freed when this handler
  // returns. The handler must therefore run once per dialog.
  std::unique_ptr<PickerJob> job(static_cast<PickerJob*>(data));
  json::Value answer;  // null when cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json::Array paths;
    for (GSList* it = files; it != nullptr; it = it->next) {
      paths.emplace_back(std::string(static_cast<char*>(it->data)));
    }
    // Frees the list nodes and the file names GTK allocated; the paths above are already copies.
    g_slist_free_full(files, g_free);
    // The shape of the answer follows the request, not the number of files chosen: with multiple
    // set, one file still comes back as a list of one; without it, the page gets a bare string.
    if (job->multiple) {
      answer = json::Value(std::move(paths));
    } else if (!paths.empty()) {
      answer = std::move(paths.front());
    }
  }
  ok(job->reply, answer);
  // Drops the reference that gtk_file_chooser_native_new gave open_picker, which had to last until
  // the person answered.
  g_object_unref(dialog);
}

// Returns at once and answers later from a callback. A single folder goes through FolderPicker;
// files, or several folders, go through GTK's native chooser. Either way a cancelled choice is
// answered as a successful null, not as a failure.
void open_picker(Shell& shell, GtkWindow* parent, const json::Object& args, ipc::Resolver reply) {
  const bool directory = bool_arg(args, "directory");
  const bool multiple = bool_arg(args, "multiple");
  std::string title = string_arg(args, "title");
  if (title.empty()) {
    title = directory ? "Choose a folder" : "Choose a file";
  }
  if (directory && !multiple) {
    // Main thread only, for the life of the process: the next picker opens where this one ended.
    static FolderPicker folders;
    folders.open(parent, title, [reply = std::move(reply)](std::optional<std::string> chosen) mutable {
      ok(reply, chosen ? json::Value(std::move(*chosen)) : json::Value());
    });
    return;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // From here the job owns the resolver, and on_picker_response deletes the job.
  auto* job = new PickerJob{std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  (void)shell;
}

void notify(Shell& shell, const json::Object& args, ipc::Resolver& reply) {
  const std::string title = string_arg(args, "title");
  if (title.empty()) {
    fail(reply, "A notification needs a title.");
    return;
  }
  GNotification* notification = g_notification_new(title.c_str());
  if (const std::string body = string_arg(args, "body"); !body.empty()) {
    g_notification_set_body(notification, body.c_str());
  }
  // With a null id the notification stands alone: a later one doesn't replace it, and it can't be
  // withdrawn by id.
  g_application_send_notification(G_APPLICATION(shell.application()), nullptr, notification);
  g_object_unref(notification);
  // Tells the page that the notification was handed over, not that it was shown.
  ok(reply, nullptr);
}

// Finds the dialog by walking the toplevel windows, or returns null when no visible one matches.
// If several are visible, the last in GTK's list wins. The result is borrowed, so a caller that
// keeps it past the current call needs its own reference.
GtkFileChooser* shown_file_dialog() {
  GtkFileChooser* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      found = GTK_FILE_CHOOSER(it->data);
    }
  }
  // Frees only the list; the windows in it belong to GTK.
  g_list_free(windows);
  return found;
}

// The chooser moves to a folder in the background: accept once it is there.
void accept_in_folder(GtkFileChooser* dialog, std::string folder, int tries_left, ipc::Resolver reply) {
  // Returns a newly allocated string, or null while there is no current folder. The comparison is
  // of exact text, so the folder must be spelled as GTK reports it.
  gchar* now = gtk_file_chooser_get_current_folder(dialog);
  const bool there = now != nullptr && folder == now;
  g_free(now);
  if (!there && tries_left > 0) {
    run_on_main_thread_after(std::chrono::milliseconds(20), [dialog, folder = std::move(folder), tries_left,
                                                              reply = std::move(reply)]() mutable {
      accept_in_folder(dialog, std::move(folder), tries_left - 1, std::move(reply));
    });
    return;
  }
  if (there) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ok(reply, nullptr);
  } else {
    fail(reply, "the file dialog did not reach the folder");
  }
  // Balances the reference taken in answer_file_dialog. It is reached once, on success or on
  // giving up, because each retry returns earlier and passes the reference on.
  g_object_unref(dialog);
}

// What the person does at the open file dialog: a path is chosen, none cancels.
void answer_file_dialog(const std::string& path, ipc::Resolver reply) {
  GtkFileChooser* dialog = shown_file_dialog();
  if (dialog == nullptr) {
    fail(reply, "no file dialog is open");
    return;
  }
  if (path.empty()) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ok(reply, nullptr);
    return;
  }
  const std::filesystem::path chosen(path);
  gtk_file_chooser_set_current_folder(dialog, chosen.parent_path().c_str());
  gtk_file_chooser_set_current_name(dialog, chosen.filename().c_str());
  // The retries run from timers, and the person or the page could close the dialog in between;
  // this reference keeps the pointer valid until then.
  g_object_ref(dialog);
  // 250 retries spaced 20 ms apart give the dialog about five seconds to reach the folder before
  // the call fails.
  accept_in_folder(dialog, chosen.parent_path().string(), 250, std::move(reply));
}

// Test hooks, present only when automation was asked for at start.
bool automation_operation(Shell& shell, const std::string& op, const json::Object& args, ipc::Resolver& reply) {
  if (op == "automation.emit") {
    std::string event = string_arg(args, "event");
    const json::Value* payload = args.find("payload");
    // Event and payload are turned into strings here because args points into a document local to
    // run_shell_operation, which is gone by the time the worker runs.
    std::string payload_json = payload ? json::write(*payload) : "null";
    // From a worker, as backend emitters do.
    shell.handle().runtime.spawn([&shell, event = std::move(event), payload_json = std::move(payload_json),
                                  reply = std::move(reply)]() mutable {
      auto sent = shell.handle().events.emit(event, std::move(payload_json));
      sent ? ok(reply, nullptr) : fail(reply, sent.error());
    });
    return true;
  }
  if (op == "automation.request_close") {
    // What the window manager's close button does: a close request, not a destroy.
    ShellWindow* win = shell.find(string_arg(args, "window"));
    // Answered before the close is even posted, and with success also when no window has that
    // label.
    ok(reply, nullptr);
    if (win != nullptr) {
      GtkWindow* window = win->window;
      run_on_main_thread([window] { gtk_window_close(window); });
    }
    return true;
  }
  if (op == "automation.answer_file_dialog") {
    answer_file_dialog(string_arg(args, "path"), std::move(reply));
    return true;
  }
  if (op == "automation.stream") {
    const auto channel = static_cast<std::uint32_t>(number_arg(args, "channel", 0));
    const std::uint64_t chunks = number_arg(args, "chunks", 1);
    const std::uint64_t size = number_arg(args, "size", 16 * 1024);
    // Runs on the blocking pool because send_waiting may hold its thread while the channel is
    // full.
    shell.handle().runtime.spawn_blocking([&shell, channel, chunks, size, reply = std::move(reply)]() mutable {
      // Each message is a four-byte sequence number, lowest byte first, then size bytes of a
      // pattern the receiver can recompute. For sequence 258 the header is 2, 1, 0, 0 and the
      // pattern starts 2, 3, 4, wrapping to 0 after 255. The buffer is refilled for every chunk.
      std::vector<std::uint8_t> message(4 + size);
      for (std::uint64_t seq = 1; seq <= chunks; ++seq) {
        for (int i = 0; i < 4; ++i) {
          message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((seq >> (8 * i)) & 0xFF);
        }
        for (std::uint64_t i = 0; i < size; ++i) {
          message[4 + i] = static_cast<std::uint8_t>((seq + i) & 0xFF);
        }
        // A refused message ends the run, so the page gets either one failure or, after the last
        // chunk, one success.
        if (!shell.channels().send_waiting(channel, message)) {
          fail(reply, "the channel is closed");
          return;
        }
      }
      ok(reply, nullptr);
    });
    return true;
  }
  return false;
}

}  // namespace

// Works as a chain of gates: arguments must parse to an object, then channel calls and automation
// hooks are handled, then the grant check decides whether the rest may run. Each branch either
// answers the resolver or moves it to whatever will answer later, so a new branch must do exactly
// one of these.
void run_shell_operation(Shell& shell, const std::string& label, WebKitWebView* view, const std::string& op,
                         const std::string& args_json, ipc::Resolver reply) {
  // When a key is repeated in the arguments, the last value counts.
  auto parsed = json::parse(args_json, json::Duplicates::KeepLast);
  if (!parsed || !parsed->is_object()) {
    fail(reply, "The arguments of a shell call must be an object.");
    return;
  }
  const json::Object& args = *parsed->as_object();
  ShellWindow* win = shell.find(label);

  // Channel plumbing is not a granted operation: like a channel's data, it
  // always proceeds for the page that owns the channel.
  if (op == "channel.open") {
    ok(reply, json::Value(shell.channels().open(win->view_id)));
    return;
  }
  if (op == "channel.close") {
    const auto id = static_cast<std::uint32_t>(number_arg(args, "channel", 0));
    // A page can close only a channel its own view owns. Another view's id is left alone, yet the
    // call still succeeds with null.
    if (shell.channels().owner(id) == win->view_id) {
      shell.channels().close(id);
    }
    ok(reply, nullptr);
    return;
  }
  if (shell.automation() && op.starts_with("automation.")) {
    // True means the hook has taken charge of the reply and may have moved it away. False leaves
    // it untouched, so an unknown automation name goes on to the grant check like any other
    // operation.
    if (automation_operation(shell, op, args, reply)) {
      return;
    }
  }

  // Operations added below this point are covered by the check; anything placed above it runs
  // without a grant.
  if (auto granted = check_grant(op, label, Shell::serves_own_page(view)); !granted) {
    fail(reply, granted.error());
    return;
  }

  if (op == "event.listen" || op == "event.unlisten") {
    // One name ("event"), or several in one call ("events"): a page that
    // starts listens for all of its events at once. Every name is checked
    // before any is taken, so a refused call changes nothing.
    std::vector<std::string> names;
    // When both are present, "events" wins and "event" is ignored. An empty list succeeds and
    // changes nothing.
    if (const json::Value* list = args.find("events")) {
      if (!list->as_array()) {
        fail(reply, "\"events\" must be a list of event names");
        return;
      }
      for (const json::Value& name : *list->as_array()) {
        // An entry that is not a string becomes an empty name, leaving the decision to the name
        // check below.
        names.push_back(name.as_string() ? *name.as_string() : std::string());
      }
    } else {
      names.push_back(string_arg(args, "event"));
    }
    for (const std::string& event : names) {
      if (!valid_event_name(event)) {
        fail(reply, fmt::format("event name \"{}\" may hold only letters, digits and -, /, : or _", event));
        return;
      }
    }
    for (const std::string& event : names) {
      if (op == "event.listen") {
        shell.events().listen(win->view_id, event);
      } else {
        shell.events().unlisten(win->view_id, event);
      }
    }
    ok(reply, nullptr);
  } else if (op == "event.emit") {
    const json::Value* payload = args.find("payload");
    // The payload travels as JSON text, so a missing one is sent as the literal null.
    auto sent = shell.events().emit(string_arg(args, "event"), payload ? json::write(*payload) : "null");
    sent ? ok(reply, nullptr) : fail(reply, sent.error());
  } else if (op == "window.destroy") {
    ok(reply, nullptr);
    // After the answer has left: the page goes with its window.
    run_on_main_thread([&shell, label] { shell.destroy(label); });
  } else if (op == "window.get_all_windows") {
    json::Array labels;
    for (const std::string& l : shell.labels()) {
      labels.emplace_back(l);
    }
    ok(reply, json::Value(std::move(labels)));
  } else if (op == "window.title") {
    // GTK returns null for a window whose title was never set, and a std::string can't be built
    // from null.
    ok(reply, json::Value(std::string(gtk_window_get_title(win->window) ? gtk_window_get_title(win->window) : "")));
  } else if (op == "window.is_visible") {
    // GTK's gboolean is an int; the cast makes the JSON value from a bool rather than a number.
    ok(reply, json::Value(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(win->window)))));
  } else if (op == "window.is_focused") {
    ok(reply, json::Value(static_cast<bool>(gtk_window_is_active(win->window))));
  } else if (op == "app.name") {
    ok(reply, json::Value(shell.context().config.product_name));
  } else if (op == "app.version") {
    ok(reply, json::Value(shell.context().config.version));
  } else if (op == "app.identifier") {
    ok(reply, json::Value(shell.context().config.identifier));
  } else if (op == "dialog.open") {
    open_picker(shell, win->window, args, std::move(reply));
  } else if (op == "notification.is_permission_granted") {
    ok(reply, json::Value(true));
  } else if (op == "notification.request_permission") {
    // No prompt is shown: this answer and the one above are fixed, so asking for permission never
    // changes anything.
    ok(reply, json::Value("granted"));
  } else if (op == "notification.notify") {
    notify(shell, args, reply);
  } else {
    // Reached by an operation that passed the grant check but has no branch here.
    fail(reply, fmt::format("{} is not available in this shell", op));
  }
}

}  // namespace tarn::shell
