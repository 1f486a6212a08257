#pragma once
// Private to src/shell: the GTK side of the shell. Windows by label, each with
// one web view in a vertical box and its own user content manager (so a
// page's messages carry its window label), the custom scheme, the hubs for
// events and channels, and the browser's native views over the web views.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "ipc/invoke.hpp"
#include "shell/application_context.hpp"
#include "shell/browser_view.hpp"
#include "shell/channel_hub.hpp"
#include "shell/event_hub.hpp"

namespace tarn::shell {

inline constexpr std::string_view kScheme = "tarn";
inline constexpr std::string_view kOrigin = "tarn://localhost/";
inline constexpr std::string_view kCloseRequestedEvent = "tarn://close-requested";

struct ShellWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  ViewId view_id = 0;
  bool closing = false;  // the page agreed to close: the next delete goes through
};

class Shell {
 public:
  Shell(GApplication* app, const ApplicationContext& context, StateRegistry& state, Runtime& runtime,
        ipc::CommandHandler& commands, bool automation);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  /// Opens a window with its page from the asset table; the label must be new.
  ShellWindow& open_window(const WindowConfig& config);
  /// The window with that label, or null.
  ShellWindow* find(std::string_view label);
  /// The window showing `view`, or null.
  ShellWindow* find_view(ViewId view);
  /// Every window's label.
  std::vector<std::string> labels() const;
  /// Window requests; an unknown label is ignored.
  void unminimize(std::string_view label);
  void show(std::string_view label);
  void focus(std::string_view label);
  void destroy(std::string_view label);

  EventHub& events() { return events_; }
  ChannelHub& channels() { return channels_; }
  /// Main thread, after parking a poll: makes sure parked polls get their
  /// empty answer in time, with one timer that runs only while polls wait.
  void expire_polls_later();
  AppHandle& handle() { return handle_; }
  /// Main thread only: the browser's native views.
  ViewRegistry& views() { return *views_; }
  std::weak_ptr<ViewRegistry> view_registry() const { return views_; }
  GApplication* application() const { return app_; }
  const ApplicationContext& context() const { return context_; }
  ipc::CommandHandler& commands() { return commands_; }
  bool automation() const { return automation_; }

  /// Called on the main thread after a window is gone, with its label.
  std::function<void(const std::string&)> on_window_destroyed;

  /// True when the view shows a page of our own scheme.
  static bool serves_own_page(WebKitWebView* view);

 private:
  void register_scheme();
  void setup_automation();
  WebKitWebView* create_view(WebKitUserContentManager* ucm, WebKitWebView* related);
  /// Loads `url` (relative to our origin) in `view`.
  void load_entry(WebKitWebView* view, const std::string& url);
  void forget_window(GtkWindow* window);

  GApplication* app_;  // held once per open window
  const ApplicationContext& context_;
  ipc::CommandHandler& commands_;
  bool automation_;
  WebKitWebContext* web_context_ = nullptr;
  EventHub events_;
  ChannelHub channels_;
  AppHandle handle_;
  std::map<std::string, ShellWindow, std::less<>> windows_;
  ViewId next_view_ = 1;
  guint expire_timer_ = 0;  // armed only while polls are parked
  std::shared_ptr<ViewRegistry> views_ = std::make_shared<ViewRegistry>();

  friend struct ShellCallbacks;
};

/// Connects the three script-message handlers of one window's page.
void install_bridge(Shell& shell, WebKitUserContentManager* ucm, const std::string& label);
/// Turns the page's alert/confirm into native dialogs for `view`.
void install_script_dialogs(WebKitWebView* view);
/// The built-in operation `op` called from a page; answers through `reply`.
void run_shell_operation(Shell& shell, const std::string& label, WebKitWebView* view, const std::string& op,
                         const std::string& args_json, ipc::Resolver reply);

}  // namespace tarn::shell
