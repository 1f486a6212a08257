#include "shell/desktop_start.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/command_list.hpp"
#include "app/event_list.hpp"
#include "base/app_restart.hpp"
#include "base/events.hpp"
#include "base/start_failure.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "ipc/command_catalogue.hpp"
#include "ipc/dispatcher.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/js_values.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_windows.hpp"
#include "shell/save_file_chooser.hpp"
#include "shell/shell_clipboard.hpp"
#include "shell/start_theme.hpp"
#include "shell/system_font.hpp"
#include "shell/window_labels.hpp"

namespace tarn::shell {
namespace {

constexpr std::string_view kLogTarget = "tarn_ide_lib";
// How long outside programs still running at the end may take to finish.
constexpr std::chrono::seconds kProgramsGrace{2};
// The status a Tarn that is ending answers a second start with: it takes
// nothing, and the second start runs once it has gone.
constexpr int kEndingAnswer = 75;
// How long a start waits for an ending Tarn to go: its exit steps are
// bounded well within this.
constexpr std::chrono::seconds kEndingWait{10};
// Hand-overs a start tries before it gives up on a Tarn that keeps answering it is ending.
constexpr int kHandOvers = 3;

// Lets the shell hold a handler that is made after the shell itself. Calls
// that arrive before setup has finished wait here and go in arrival order.
class DeferredCommands final : public ipc::CommandHandler {
 public:
  bool invoke(ipc::Invoke call, ipc::Resolver& resolver) override {
    if (!ready_) {
      waiting_.push_back(Waiting{std::move(call), std::move(resolver)});
      return true;
    }
    return target ? target->invoke(std::move(call), resolver) : false;
  }

  /// Main thread, once setup has finished: hands the waiting calls over.
  void open() {
    ready_ = true;
    std::vector<Waiting> waiting = std::move(waiting_);
    for (Waiting& w : waiting) {
      const std::string command = w.call.command;
      if (!target || !target->invoke(std::move(w.call), w.resolver)) {
        std::string text;
        tarn_core::json::write_string(text, fmt::format("Command {} not found", command));
        w.resolver({false, std::move(text)});
      }
    }
  }

  std::unique_ptr<ipc::CommandHandler> target;

 private:
  struct Waiting {
    ipc::Invoke call;
    ipc::Resolver resolver;
  };
  bool ready_ = false;  // main thread only, like invoke()
  std::vector<Waiting> waiting_;
};

// Without a GPU render node, GL is emulated on the CPU.
bool gpu_render_node_present() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) {
    return false;
  }
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    found = found || g_str_has_prefix(name, "renderD");
  }
  g_dir_close(dir);
  return found;
}

bool automation_requested() {
  const char* value = std::getenv(kAutomationVariable);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// The catalogue of every command and typed event, whose events fill the
// event set setup installs. The catalogue itself goes once the set is made:
// nothing reads it once the window opens.
events::EventSet typed_event_set() {
  const ipc::Catalogue catalogue = ipc::build_catalogue(command_list(), event_list());
  std::vector<std::string_view> names;
  for (const ipc::EventDescription& event : catalogue.events) {
    names.push_back(event.name);
  }
  return events::build_event_set(names);
}

struct Desktop {
  DesktopBackend backend;
  CommandHandlerFactory make_commands;
  DeferredCommands commands;
  std::unique_ptr<Shell> shell;
  std::thread setup;
  bool started = false;
  // A quit was asked for: a second start from now on is not taken.
  bool ending = false;
  bool setup_failed = false;
  bool exit_ran = false;
  GApplication* app = nullptr;
  // What a restart starts once the exit steps ran; set on the main thread.
  std::optional<std::filesystem::path> restart_into;
};

// A restart ends the loop as a quit does; the program starts after the exit steps.
class ShellRestart final : public AppRestart {
 public:
  explicit ShellRestart(Desktop& desktop) : desktop_(desktop) {}
  void restart_into(std::filesystem::path program) override {
    Desktop* d = &desktop_;
    run_on_main_thread([d, program = std::move(program)]() mutable {
      d->restart_into = std::move(program);
      d->ending = true;
      tarn_core::log::info(kLogTarget, "a restart ends the desktop");
      g_application_quit(d->app);
    });
  }

 private:
  Desktop& desktop_;
};

// Starts the restart's program with the standard streams of this process;
// the running executable when that fails. Whether either started is only in
// the log: this process ends either way.
void start_restart_program(const std::filesystem::path& program) {
  namespace process = tarn_core::process;
  const process::SpawnOptions options{.in = process::Stdio::Inherit, .out = process::Stdio::Inherit,
                                      .err = process::Stdio::Inherit};
  if (process::spawn({.program = program.string()}, options)) return;
  tarn_core::log::error(kLogTarget, "the restart could not start {}; starting this program again", program.string());
  if (!process::spawn({.program = "/proc/self/exe"}, options)) {
    tarn_core::log::error(kLogTarget, "the restart could not start this program again");
  }
}

// A second start on the same desktop: bring the main window forward. Each
// request is made even when an earlier one did nothing.
void show_main_window(Shell& shell) {
  shell.unminimize(kMainWindowLabel);
  shell.show(kMainWindowLabel);
  shell.focus(kMainWindowLabel);
  tarn_core::log::info(kLogTarget, "a second start raised the main window");
}

// The exit steps, in order, once, after the loop has ended. None reports.
void run_exit_steps(Desktop& desktop) {
  if (desktop.exit_ran) {
    return;
  }
  desktop.exit_ran = true;
  if (desktop.shell && desktop.backend.exit_steps) {
    desktop.backend.exit_steps(desktop.shell->handle());
  }
}

void start_first_instance(Desktop& desktop, GApplication* app) {
  desktop.started = true;
  Shell& shell = *desktop.shell;
  // The browser finds the page windows and the native views here at setup.
  auto page_windows = std::make_shared<ShellPageWindows>(shell);
  shell.handle().state.manage<browser::PageWindows>(page_windows);
  shell.handle().state.manage<browser::FrameSink>(std::make_shared<ViewFrameSink>(shell.view_registry()));
  shell.handle().state.manage<save_dialog::SaveFileChooser>(std::make_shared<ShellSaveFileChooser>(shell));
  shell.handle().state.manage<AppRestart>(std::make_shared<ShellRestart>(desktop));
  shell.handle().state.manage<desktop_clipboard::DesktopClipboard>(std::make_shared<ShellClipboard>());
  // Only a destroyed window is acted on; the shell and the page handle the rest.
  shell.on_window_destroyed = [page_windows](const std::string& label) {
    page_windows->window_destroyed(label);
  };
  for (const WindowConfig& window : shell.context().config.windows) {
    shell.open_window(window);
  }
  load_toolkit_theme();  // done by the first window's load, unless there is none
  // While the web process starts.
  warm_script_engine();
  if (desktop.make_commands) {
    desktop.commands.target = desktop.make_commands(shell.handle());
  }
  // Setup runs beside the page's load, which needs none of it; commands wait
  // for it in `commands`. The event set is made there too, off the path to the
  // window's first frame.
  Desktop* d = &desktop;
  desktop.setup = std::thread([d, app] {
    auto setup = d->backend.setup ? d->backend.setup(d->shell->handle(), typed_event_set())
                                  : std::expected<void, std::string>{};
    if (!setup) {
      report_start_failure(fmt::format("setup failed: {}", setup.error()));
      d->setup_failed = true;  // read after the join
    }
    run_on_main_thread([d, app, failed = !setup] {
      if (failed) {
        d->ending = true;
        g_application_quit(G_APPLICATION(app));
        return;
      }
      d->commands.open();
    });
  });
}

// A `kill` or Ctrl+C ends the loop as closing the last window does, so the
// exit steps run: without them the browser's run folder stays in /dev/shm
// and the terminals are not marked open at quit.
gboolean on_quit_signal(gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  tarn_core::log::info(kLogTarget, "a quit signal ends the desktop");
  desktop->ending = true;
  if (desktop->shell && desktop->backend.quit_signalled) {
    desktop->backend.quit_signalled(desktop->shell->handle());
  }
  g_application_quit(desktop->app);
  return G_SOURCE_CONTINUE;
}

gint on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  if (g_application_command_line_get_is_remote(command_line)) {
    // An ending Tarn has no window to raise: the second start runs itself once this one is gone.
    if (desktop->ending || !desktop->shell || desktop->shell->find(kMainWindowLabel) == nullptr) {
      tarn_core::log::info(kLogTarget, "a second start came while the desktop ends; it runs once this one has gone");
      return kEndingAnswer;
    }
    // The second start's arguments and folder are not used.
    if (desktop->started) {
      show_main_window(*desktop->shell);
    }
    return 0;
  }
  if (!desktop->started) {
    start_first_instance(*desktop, app);
  }
  return 0;
}

// Registers on the session bus; without one, runs as an independent instance.
// A plain GApplication: GtkApplication's start waits on a synchronous D-Bus
// activation of the desktop portal (for inhibiting), which we never use.
GApplication* build_application() {
  const std::string id(kApplicationId);
  GApplication* app = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* error = nullptr;
  if (g_application_register(G_APPLICATION(app), nullptr, &error)) {
    // GLib quietly runs without uniqueness when the bus cannot be reached.
    if (g_application_get_dbus_connection(G_APPLICATION(app)) == nullptr) {
      std::fprintf(stderr,
                   "tarn: single-instance activation is not available (no session bus); "
                   "starting as an independent instance\n");
    }
    return app;
  }
  std::fprintf(stderr, "tarn: single-instance activation is not available (%s); starting as an independent instance\n",
               error ? error->message : "unknown error");
  g_clear_error(&error);
  g_object_unref(app);
  app = g_application_new(id.c_str(),
                            static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    report_start_failure(fmt::format("building the application failed: {}", error ? error->message : "unknown error"));
    g_clear_error(&error);
    g_object_unref(app);
    return nullptr;
  }
  return app;
}

// Whether nothing owns the application's name on `bus` any more, waiting up
// to `limit` for its owner to go.
bool name_freed(GDBusConnection* bus, std::chrono::milliseconds limit) {
  const std::string id(kApplicationId);
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", id.c_str()),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean has_owner = TRUE;
    if (owned != nullptr) {
      g_variant_get(owned, "(b)", &has_owner);
      g_variant_unref(owned);
    }
    if (!has_owner) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    g_usleep(50'000);
  }
}

// A start on a desktop where Tarn runs hands its command line over. A Tarn
// that is ending takes nothing (or ends before it answers): this start waits
// for it to go and registers again, to run itself. The application to run,
// or null with `code` set once the start ends here.
GApplication* hand_over_or_run(GApplication* app, const Args& args, int& code) {
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  for (int round = 0; app != nullptr && g_application_get_is_remote(app); ++round) {
    // Taken first: the run leaves the application unregistered.
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    if (bus != nullptr) g_object_ref(bus);
    const int answer = g_application_run(app, static_cast<int>(argv.size()), argv.data());
    g_object_unref(app);
    app = nullptr;
    if (answer == 0) {
      code = 0;
    } else if (bus == nullptr || round + 1 == kHandOvers || !name_freed(bus, kEndingWait)) {
      report_start_failure(fmt::format(
          "the Tarn running on this desktop did not take this start (it answered {}) and did not end within {} s",
          answer, kEndingWait.count()));
      code = 1;
    } else {
      std::fputs("tarn: the Tarn running on this desktop was ending; this start runs instead\n", stderr);
      app = build_application();
      if (app == nullptr) code = 101;
    }
    if (bus != nullptr) g_object_unref(bus);
  }
  return app;
}

}  // namespace

int desktop_start(const Args& args, DesktopBackend backend) {
  // Each terminal's threads would otherwise get malloc arenas of their own, and
  // every arena keeps the peak of the output that passed through it resident.
  // Before any thread starts, so no arena beyond these is made.
  mallopt(M_ARENA_MAX, 2);
  // The environment is edited before any thread starts: setenv can free the
  // array a getenv on another thread reads.
  const bool automation = automation_requested();
  if (!automation) {
    // The inspector server is an unauthenticated port: only for automation.
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  if (!gpu_render_node_present()) {
    // With emulated GL, WebKit's compositing is the largest part of the start
    // (both processes set GL up before the first frame): draw without it. A
    // value the user set wins; what Tarn sets here reaches none of its
    // children, so a program started in a terminal still composites.
    tarn_core::process::set_own_variable("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  }
  name_start_theme();
  // The first window's font sheet waits on it.
  start_system_ui_family_lookup();

  // 1. Typed bindings: the event set is made on the setup thread, its only
  // reader (typed_event_set); the command set arrives with the factory.

  // 2-4. Builder, single instance and window listener: GApplication below.
  // 5. PerformanceCapture registers here, before any other shared service.
  StateRegistry state;
  // The runtime's twenty pool threads start beside the display's and the bus's
  // setup below, not before them on this thread.
  std::optional<Runtime> runtime;
  std::jthread runtime_start([&runtime] { runtime.emplace(); });

  // 6-7. Dialogs and notifications are part of each window and of the application.
  // 8-9. Command handler and setup step.
  Desktop desktop;
  desktop.make_commands = backend.commands ? backend.commands : [](AppHandle& app) -> std::unique_ptr<ipc::CommandHandler> {
    return std::make_unique<ipc::Dispatcher>(app, command_list());
  };
  desktop.backend = std::move(backend);

  // 10. The application context, on its own thread with an 8 MiB stack.
  auto context = build_on_context_thread([] { return generated_context(embedded_assets()); });
  if (!context) {
    report_start_failure(context.error());
    return 101;
  }

  // 11. Build the application.
  // The window's class (X11) and app id (Wayland) come from the program
  // name: as the application id, the desktop file and notifications match it.
  g_set_prgname(std::string(kApplicationId).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    report_start_failure(fmt::format("building the application failed: the display {}could not be opened",
                                     display != nullptr && *display != '\0' ? fmt::format("{} ", display) : ""));
    return 101;
  }
  defer_toolkit_theme();
  GApplication* app = build_application();
  if (app == nullptr) {
    return 101;
  }
  // A program already runs here: it takes this start's command line, or this start runs once it has gone.
  int handed_over = 0;
  app = hand_over_or_run(app, args, handed_over);
  if (app == nullptr) {
    return handed_over;
  }
  runtime_start.join();
  desktop.shell = std::make_unique<Shell>(app, *context, state, *runtime, desktop.commands, automation);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &desktop);
  desktop.app = G_APPLICATION(app);
  const guint term_source = g_unix_signal_add(SIGTERM, on_quit_signal, &desktop);
  const guint int_source = g_unix_signal_add(SIGINT, on_quit_signal, &desktop);

  // 12. Run until no window is left, then the exit steps.
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  int code = g_application_run(G_APPLICATION(app), static_cast<int>(argv.size()), argv.data());
  main_loop_ended();
  if (desktop.setup.joinable()) {
    desktop.setup.join();
  }
  // A second signal during the exit steps is caught and ignored: they are
  // bounded, and a forced end would skip the rest of them.
  run_exit_steps(desktop);
  g_source_remove(term_source);
  g_source_remove(int_source);
  if (desktop.setup_failed) {
    code = 1;
  }
  // Past the exit steps nothing reaches the page: threads that outlive the
  // shell's hubs (a session's waiter, a detached job) emit into nothing.
  desktop.shell->handle().gate->close();
  // A command still waiting on an outside program (a push whose remote hangs)
  // would hold the end up for as long as that program's limit, and with it
  // every later start, which hands over to this process: after a short grace
  // for work about to finish, such programs are ended.
  tarn_core::process::end_running_programs(kProgramsGrace);
  // The pools' running work ends before the shell and its hubs go.
  runtime.reset();
  desktop.shell.reset();
  g_object_unref(app);
  if (desktop.restart_into) {
    start_restart_program(*desktop.restart_into);
    return 0;
  }
  return code;
}

}  // namespace tarn::shell
