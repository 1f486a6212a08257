// Windows by label, their web views, the custom scheme and test automation.

#include <fmt/format.h>

#include <chrono>
#include <cstring>

#include "shell/dark_dialogs.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_background.hpp"
#include "shell/page_calls.hpp"
#include "shell/start_theme.hpp"
#include "shell/system_font.hpp"

namespace tarn::shell {

struct ShellCallbacks {
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    for (auto& [label, win] : shell->windows_) {
      if (GTK_WIDGET(win.window) != widget) {
        continue;
      }
      // A page that handles its own close request decides; it destroys the
      // window itself when the close may go on.
      if (!win.closing && shell->events_.listens(win.view_id, kCloseRequestedEvent)) {
        deliver_one(win.view, std::string(kCloseRequestedEvent), "null");
        return TRUE;
      }
      return FALSE;
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    static_cast<Shell*>(data)->forget_window(GTK_WINDOW(widget));
  }

  // WebDriver close and quit end here, through webkit_web_view_try_close().
  static void on_view_close(WebKitWebView* view, gpointer) {
    if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(top)) {
      gtk_widget_destroy(top);
    }
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED) {
      return;
    }
    auto* shell = static_cast<Shell*>(data);
    for (auto& [label, win] : shell->windows_) {
      if (win.view == view) {
        // A new document starts with no listeners and no channels.
        shell->events_.forget_view(win.view_id);
        shell->channels_.forget_view(win.view_id);
      }
    }
  }

  // Pages stay on our own scheme: anything else is refused, so no outside
  // document ever reaches the command bridge.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    if (target.starts_with("tarn:") || target.starts_with("about:")) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void deliver_one(WebKitWebView* view, const std::string& name, const std::string& payload) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    call_page_function(view, "window.__tarnShell?.deliverEvent?.(name, payload);", g_variant_builder_end(&builder));
  }

  // A channel's answer to a page that has stopped polling it.
  static void push_answer(WebKitWebView* view, std::uint32_t channel, const ChannelPoll& answer) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "channel", g_variant_new_uint32(channel));
    g_variant_builder_add(&builder, "{sv}", "kind", g_variant_new_string(kind_name(answer.kind)));
    g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_uint32(answer.batch));
    g_variant_builder_add(&builder, "{sv}", "data", g_variant_new_string(answer.base64.c_str()));
    call_page_function(view, "window.__tarnShell?.channelPush?.(channel, {kind, batch, data});",
                       g_variant_builder_end(&builder));
  }

  struct SchemeJob {
    const AssetTable* table;
    std::string path;
    std::optional<ServedAsset> result;
  };

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    GTask* task = g_task_new(nullptr, nullptr, on_scheme_served, g_object_ref(request));
    g_task_set_task_data(task, new SchemeJob{shell->context().assets, path ? path : "", std::nullopt},
                         [](gpointer job) { delete static_cast<SchemeJob*>(job); });
    // Inflating a large script takes a while: keep it off the main thread.
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer raw, GCancellable*) {
      auto* job = static_cast<SchemeJob*>(raw);
      if (job->table != nullptr) {
        job->result = serve_asset(*job->table, job->path);
      }
      g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
  }

  static void on_scheme_served(GObject*, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<WebKitURISchemeRequest*>(data);
    auto* job = static_cast<SchemeJob*>(g_task_get_task_data(G_TASK(result)));
    if (!job->result) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for %s", job->path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      g_object_unref(request);
      return;
    }
    auto* bytes = new std::vector<std::uint8_t>(std::move(job->result->bytes));
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); },
                                              bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
    std::string type(job->result->mime_type);
    if (type.starts_with("text/") || type == "application/json") {
      type += "; charset=utf-8";
    }
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Pages read these through fetch(); the content type alone stays internal.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(g_bytes_get_size(body)).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
    g_object_unref(request);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "tarn-ide");
    webkit_application_info_set_version(info, kPackageDetails.version.major, kPackageDetails.version.minor,
                                        kPackageDetails.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    ShellWindow* main = static_cast<Shell*>(data)->find("main");
    return main ? main->view : nullptr;
  }
};

Shell::Shell(GApplication* app, const ApplicationContext& context, StateRegistry& state, Runtime& runtime,
             ipc::CommandHandler& commands, bool automation)
    : app_(app),
      context_(context),
      commands_(commands),
      automation_(automation),
      events_(run_on_main_thread,
              [this](ViewId view, const std::string& name, const std::string& payload) {
                if (ShellWindow* win = find_view(view)) {
                  ShellCallbacks::deliver_one(win->view, name, payload);
                }
              }),
      // On a busy channel a parked poll waits a moment after the first new
      // message, so the answer carries a merged batch rather than one small chunk.
      channels_([](std::move_only_function<void()> task) {
                  run_on_main_thread_after(std::chrono::milliseconds(2), std::move(task));
                },
                ChannelHub::Options{}, run_on_main_thread,
                [this](ViewId view, std::uint32_t channel, ChannelPoll answer) {
                  if (ShellWindow* win = find_view(view)) {
                    ShellCallbacks::push_answer(win->view, channel, answer);
                  }
                }),
      handle_{state, runtime, events_, channels_} {
  apply_default_window_icon(context_.icon);
  web_context_ = webkit_web_context_new();
  register_scheme();
  if (automation_) {
    setup_automation();
  }
}

namespace {
// WebKit drops the context of its received messages after about 10 s without
// a new one. A parked poll holds such a context; released after WebKit's drop,
// the context took WebKit's engine down with it. Parked polls get their empty
// answer well within that; the page then holds none until the channel pushes
// it new output, so a quiet window is not woken again.
constexpr auto kPollWait = std::chrono::seconds(4);
}  // namespace

void Shell::expire_polls_later() {
  if (expire_timer_ != 0) {
    return;
  }
  const auto oldest = channels_.oldest_parked();
  if (!oldest) {
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*oldest + kPollWait - Clock::now());
  expire_timer_ = g_timeout_add(
      static_cast<guint>(std::max<std::int64_t>(0, wait.count())),
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<Shell*>(data);
        shell->expire_timer_ = 0;
        // Every parked poll at once, the young ones too: each channel is left
        // without polls and rests, rather than waking the window once per poll.
        shell->channels_.expire(Clock::time_point::max());
        shell->expire_polls_later();
        return G_SOURCE_REMOVE;
      },
      this);
}

Shell::~Shell() {
  if (expire_timer_ != 0) {
    g_source_remove(expire_timer_);
  }
  for (auto& [label, win] : windows_) {
    g_signal_handlers_disconnect_by_data(win.window, this);
    g_signal_handlers_disconnect_by_data(win.view, this);
  }
  g_clear_object(&web_context_);
}

void Shell::register_scheme() {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), ShellCallbacks::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void Shell::setup_automation() {
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(ShellCallbacks::on_automation_started), this);
}

WebKitWebView* Shell::create_view(WebKitUserContentManager* ucm, WebKitWebView* related) {
  if (related != nullptr) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, nullptr));
  }
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", ucm,
                                      "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
}

// The entry document goes with the load itself. Served through the scheme, it
// waited on this thread, which is busy with WebKit's first frame as the
// navigation starts, and the page sat idle meanwhile.
void Shell::load_entry(WebKitWebView* view, const std::string& url) {
  const std::string uri = std::string(kOrigin) + url;
  const std::optional<ServedAsset> entry =
      context().assets != nullptr ? serve_asset(*context().assets, "/" + url) : std::nullopt;
  if (!entry || entry->mime_type != "text/html") {
    webkit_web_view_load_uri(view, uri.c_str());
    return;
  }
  GBytes* html = g_bytes_new(entry->bytes.data(), entry->bytes.size());
  webkit_web_view_load_bytes(view, html, "text/html", "UTF-8", uri.c_str());
  g_bytes_unref(html);
}

ShellWindow& Shell::open_window(const WindowConfig& config) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The page learns its window label before any of its own script runs.
  const std::string label_script =
      fmt::format("Object.defineProperty(window, '__TARN_WINDOW_LABEL__', {{value: {}}});",
                  [&] {
                    std::string quoted = "\"";
                    for (char c : config.label) {
                      if (c == '"' || c == '\\') quoted += '\\';
                      quoted += c;
                    }
                    return quoted + "\"";
                  }());
  WebKitUserScript* script =
      webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  install_bridge(*this, ucm, config.label);
  // Once per run, as the engine's own system-ui is matched once per run.
  static const std::string font_sheet = system_ui_family_sheet(looked_up_system_ui_family());
  if (!font_sheet.empty()) {
    WebKitUserStyleSheet* sheet =
        webkit_user_style_sheet_new(font_sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(ucm, sheet);
    webkit_user_style_sheet_unref(sheet);
  }

  WebKitWebView* view = create_view(ucm, nullptr);
  g_object_unref(ucm);
  install_script_dialogs(view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_application_hold(app_);  // the loop runs while a window is open
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The box lets a browser page's native view be laid over the web view.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  ShellWindow& win = windows_[config.label];
  win = ShellWindow{config.label, GTK_WINDOW(window), view, next_view_++};

  g_signal_connect(window, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), this);
  g_signal_connect(view, "close", G_CALLBACK(ShellCallbacks::on_view_close), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(ShellCallbacks::on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), this);

  load_entry(view, config.url);
  // The window shows before its page's first frame: until then it shows the page's background, and the
  // toolkit's own parts are dark already. Asked for before the session's theme loads, which then loads once.
  paint_page_background(GTK_WINDOW(window), view);
  prefer_dark_dialogs();
  // Not before: the engine's processes start with the first load.
  load_toolkit_theme();
  gtk_widget_show_all(window);
  return win;
}

ShellWindow* Shell::find(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : &found->second;
}

ShellWindow* Shell::find_view(ViewId view) {
  for (auto& [label, win] : windows_) {
    if (win.view_id == view) {
      return &win;
    }
  }
  return nullptr;
}

std::vector<std::string> Shell::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, win] : windows_) {
    out.push_back(label);
  }
  return out;
}

void Shell::unminimize(std::string_view label) {
  if (ShellWindow* win = find(label)) {
    gtk_window_deiconify(win->window);
  }
}

void Shell::show(std::string_view label) {
  if (ShellWindow* win = find(label)) {
    gtk_widget_show(GTK_WIDGET(win->window));
  }
}

void Shell::focus(std::string_view label) {
  if (ShellWindow* win = find(label)) {
    gtk_window_present(win->window);
  }
}

void Shell::destroy(std::string_view label) {
  if (ShellWindow* win = find(label)) {
    win->closing = true;
    gtk_widget_destroy(GTK_WIDGET(win->window));
  }
}

void Shell::forget_window(GtkWindow* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.window != window) {
      continue;
    }
    const std::string label = it->first;
    events_.forget_view(it->second.view_id);
    channels_.forget_view(it->second.view_id);
    windows_.erase(it);
    if (on_window_destroyed) {
      on_window_destroyed(label);
    }
    g_application_release(app_);
    return;
  }
}

bool Shell::serves_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(kOrigin);
}

}  // namespace tarn::shell
