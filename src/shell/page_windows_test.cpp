/*
 * Runs ShellPageWindows against a real shell on a display, with a browser service over a fake
 * engine. The test thread is the main thread, so posted work runs only while a test turns the main
 * loop. off_main_thread does that for calls that wait on the main thread, and run_pending does it
 * for calls that merely post. Each test therefore acts, drains the loop, and only then looks at
 * windows, views and page state.
 */
#include "shell/page_windows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "browser/browser_test_host.hpp"
#include "support/temp_env.hpp"
#include "shell/display_for_tests.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/no_commands_for_tests.hpp"
#include "shell/window_labels.hpp"

namespace tarn::shell {
namespace {

// A shell with its main window, the page windows as the desktop wires them,
// and a browser service over the scripted host.
struct ShellFixture {
  ShellFixture()
      : context(generated_context(assets)),
        app(g_application_new("dev.tarn.PageWindowsTest", G_APPLICATION_NON_UNIQUE)),
        shell(app, context, state, runtime, commands, false),
        page_windows(std::make_shared<ShellPageWindows>(shell)) {
    service = browser::BrowserService::create(browser::test::lay_fake_engine(test_support::make_temp_dir("home")),
                                              std::make_shared<browser::BrowserEvents>([](auto, auto) {}), nullptr);
    state.manage<browser::BrowserService>(service);
    shell.on_window_destroyed = [this](const std::string& label) { page_windows->window_destroyed(label); };
    shell.open_window(context.config.windows.at(0));
  }
  // Windows are destroyed and the loop drained while the members still exist, because the posted
  // tasks use page_windows and the shell through plain pointers and references.
  ~ShellFixture() {
    service->close_browser();
    for (const std::string& label : shell.labels()) shell.destroy(label);
    run_pending();
    g_object_unref(app);  // the shell holds it only through its windows
  }

  browser::PageNumber detached_page() {
    auto info = service->new_page(browser::PageOwner::workspace("/home/me/repo"), std::nullopt);
    EXPECT_TRUE(info);
    EXPECT_TRUE(info && service->detach_page(info->id));
    // EXPECT_TRUE does not end the function, so a failed creation still needs a value to return:
    // 0.
    return info ? info->id : 0;
  }

  /// Runs `work` on another thread while this one runs the main loop.
  template <typename F>
  auto off_main_thread(F work) {
    // Calling a waiting method directly from the test thread would leave nobody to run the main
    // loop, hence the second thread.
    std::atomic<bool> done = false;
    auto result = std::async(std::launch::async, [&] {
      auto out = work();
      // Set before the wake-up: the other way round, the loop could wake, still read false and go
      // back to sleep with nothing left to rouse it.
      done = true;
      g_main_context_wakeup(nullptr);
      return out;
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    return result.get();
  }

  static void run_pending() {
    // A non-blocking iteration returns false once nothing is ready, which also covers tasks posted
    // by earlier tasks.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  const AssetTable assets{};
  ApplicationContext context;
  StateRegistry state;
  Runtime runtime{Runtime::Options{1, 1}};
  NoCommands commands;
  GApplication* app;
  // Declared after the state, runtime and commands it is built from, since members are initialised
  // in this order and destroyed in reverse.
  Shell shell;
  std::shared_ptr<ShellPageWindows> page_windows;
  std::shared_ptr<browser::BrowserService> service;
};

TEST(PageWindows, ADetachedPageGetsOneWindowOfItsOwnAndClosingItBringsThePageBack) {
  TARN_NEED_DISPLAY();
  ShellFixture f;
  const browser::PageNumber page = f.detached_page();
  const std::string label = page_window_label(page);

  // Built on the main thread while the command's thread waits for it.
  auto opened = f.off_main_thread([&] { return f.page_windows->open_page_window(page); });
  ASSERT_TRUE(opened);
  ShellWindow* win = f.shell.find(label);
  ASSERT_NE(win, nullptr);
  EXPECT_STREQ(gtk_window_get_title(win->window), "Tarn Browser");
  int width = 0, height = 0;
  gtk_window_get_default_size(win->window, &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(1100, 760));
  // Kept to show that the second open finds this very window; the label count of 2 is the main
  // window plus this one.
  GtkWindow* first = win->window;
  ASSERT_TRUE(f.off_main_thread([&] { return f.page_windows->open_page_window(page); }));
  EXPECT_EQ(f.shell.find(label)->window, first);
  EXPECT_EQ(f.shell.labels().size(), 2u);

  // The page window's UI places the view over its page.
  ASSERT_TRUE(f.page_windows->show_view(label, page, {0, 0, 300, 200}));
  ShellFixture::run_pending();
  ASSERT_NE(f.shell.views().view(label), nullptr);
  EXPECT_EQ(f.shell.views().binding(label)->page, page);

  // Closed by hand: the page is shown in the main view again.
  f.shell.destroy(label);
  // window_destroyed only posts the page's return, so the checks below hold after the loop has
  // run.
  ShellFixture::run_pending();
  EXPECT_EQ(f.shell.find(label), nullptr);
  EXPECT_EQ(f.shell.views().view(label), nullptr);
  EXPECT_FALSE(f.service->is_detached(page));
  EXPECT_TRUE(f.service->is_shown(page));
}

TEST(PageWindows, TheMainWindowTakesEveryPageWindowWithIt) {
  TARN_NEED_DISPLAY();
  ShellFixture f;
  const browser::PageNumber first = f.detached_page();
  const browser::PageNumber second = f.detached_page();
  for (browser::PageNumber page : {first, second}) {
    ASSERT_TRUE(f.off_main_thread([&] { return f.page_windows->open_page_window(page); }));
  }
  // The main window and two page windows.
  ASSERT_EQ(f.shell.labels().size(), 3u);
  // Only the main window is closed here; the page windows must go through window_destroyed and
  // close_all.
  f.shell.destroy(kMainWindowLabel);
  ShellFixture::run_pending();
  EXPECT_TRUE(f.shell.labels().empty());
}

TEST(PageWindows, APlacementThatFailsIsReportedOnStandardError) {
  TARN_NEED_DISPLAY();
  ShellFixture f;
  testing::internal::CaptureStderr();
  // No such window was opened, yet the call succeeds because it only posts. The error appears when
  // the loop runs, which must happen before the capture ends.
  ASSERT_TRUE(f.page_windows->show_view("browser-page-9", 9, {0, 0, 10, 10}));
  ShellFixture::run_pending();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("browser: there is no window browser-page-9\n"),
            std::string::npos);
  EXPECT_EQ(f.shell.views().view("browser-page-9"), nullptr);
}

}  // namespace
}  // namespace tarn::shell
