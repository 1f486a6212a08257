/*
 * Runs BrowserHost against a fake host program and checks its status, pages, calls, frames and
 * clean-up when the host behaves, misbehaves or dies. Fixture sets an environment variable that
 * picks the fake's behaviour; the process itself starts at ensure_running, not when the fixture is
 * built. A recorder behind the hooks collects pictures and titles, and the fake reports a
 * FrameDone as a title, so a test can see what went back to the host. Tests of time limits shorten
 * them through BrowserHostTimings.
 */
#include "browser/browser_host.hpp"

#include <gtest/gtest.h>

#include <future>

#include "browser/browser_test_host.hpp"
#include "support/temp_env.hpp"

namespace tarn::browser {
namespace {

namespace fs = std::filesystem;
namespace bp = browser_protocol;
namespace json = tarn_core::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::fake_host_program;

std::string text_of(const BrowserError& error) { return browser_error_message(error); }

// Members are destroyed in reverse order, so the fixture lets go of the host first, while the
// recorder that supplied its hooks and the mode are still there.
struct Fixture {
  explicit Fixture(const char* mode = "", BrowserHostTimings timings = {}) : mode_env("TARN_FAKE_HOST_MODE", mode) {
    host = BrowserHost::create(fake_host_program(), received.hooks(), timings);
  }
  test_support::ScopedEnv mode_env;
  test::Received received;
  std::shared_ptr<BrowserHost> host;
};

TEST(BrowserHost, APageIsMadeItsPicturesArriveAndTheHostShutsDownCleanly) {
  Fixture f;
  EXPECT_EQ(f.host->status(), BrowserStatus::Stopped);
  ASSERT_TRUE(f.host->ensure_running()) << f.host->error().value_or("");
  EXPECT_EQ(f.host->status(), BrowserStatus::Running);
  // The process id and folder are read now, because host_link() is null once the browser is
  // closed.
  const int pid = f.host->host_link()->host_pid();
  const fs::path folder = f.host->host_link()->run_folder();

  const PageNumber page = f.host->next_page_number();
  auto created = f.host->create_page(page);
  ASSERT_TRUE(created) << text_of(created.error());
  EXPECT_EQ(f.host->pages(), std::vector<PageNumber>{page});

  // The host paints into slot 0; the copy arrives and the slot is handed back.
  ASSERT_TRUE(f.host->send_page_command(page, bp::page_command::Navigate{"http://127.0.0.1/"}));
  ASSERT_TRUE(f.received.wait_frame());
  ASSERT_TRUE(f.received.wait_title(std::to_string(page) + ": frameDone 0"));
  const PageFrame frame = f.received.frames().front();
  EXPECT_EQ(frame.page, page);
  EXPECT_EQ(frame.width, 4u);
  EXPECT_EQ(frame.height, 2u);
  ASSERT_NE(frame.pixels, nullptr);
  EXPECT_EQ(*frame.pixels, test::fake_picture(0));

  auto answer = f.host->page_request(page, "Runtime.evaluate", json::Object{{"expression", "1"}}, 10s);
  ASSERT_TRUE(answer) << text_of(answer.error());
  // The fake puts the method it was called with into its result, which ties the answer to this
  // call.
  EXPECT_EQ(*answer->as_object()->find("method"), json::Value("Runtime.evaluate"));
  auto refused = f.host->page_request(page, "Fail.me", json::Value(), 10s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_of(refused.error()), "the page refused the call: No node");

  ASSERT_TRUE(f.host->close_page(page));
  // close_page returns once the command is written; the page leaves the list when PageClosed
  // arrives on the reader thread, hence the polling.
  ASSERT_TRUE(test::eventually([&] { return f.host->pages().empty(); }));

  f.host->close_browser();
  EXPECT_EQ(f.host->status(), BrowserStatus::Stopped);
  EXPECT_EQ(f.host->error(), std::nullopt);
  EXPECT_EQ(f.host->host_link(), nullptr);
  // Checked without polling: the process and its folder must be gone by the time close_browser
  // returns.
  EXPECT_FALSE(test::process_alive(pid));
  EXPECT_FALSE(fs::exists(folder));
  auto after = f.host->send_page_command(page, bp::page_command::Back{});
  ASSERT_FALSE(after);
  EXPECT_EQ(text_of(after.error()), "the browser is not running");
}

// A console line of 64 MB is read as one line, once: the answer behind it
// comes as soon as the line has been read, not minutes later.
TEST(BrowserHost, AVeryLongLineDoesNotHoldUpTheAnswerBehindIt) {
#if defined(__SANITIZE_ADDRESS__)
  // Decoding the line alone takes seconds under the sanitizers.
  constexpr auto kLimit = 90s;
#else
  constexpr auto kLimit = 10s;
#endif
  Fixture f;
  ASSERT_TRUE(f.host->ensure_running()) << f.host->error().value_or("");
  const PageNumber page = f.host->next_page_number();
  ASSERT_TRUE(f.host->create_page(page));
  // 64 << 20 is 67108864 bytes. The answer follows that line on the same stream, so reading it too
  // slowly shows up as a PageTimeout.
  auto answer = f.host->page_request(page, "Log.long", json::Object{{"bytes", 64 << 20}}, kLimit);
  ASSERT_TRUE(answer) << text_of(answer.error());
}

TEST(BrowserHost, WithoutAHostPageOperationsSayTheBrowserIsNotRunning) {
  Fixture f;
  auto created = f.host->create_page(f.host->next_page_number());
  ASSERT_FALSE(created);
  EXPECT_EQ(text_of(created.error()), "the browser is not running");
  EXPECT_TRUE(f.host->pages().empty());
  // Without a link the send fails straight away, so the limit of 1 s is not waited out and the
  // call is taken out of the pending map.
  auto call = f.host->page_request(1, "Page.enable", json::Value(), 1s);
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().kind, BrowserError::Kind::NotRunning);
}

TEST(BrowserHost, AHostThatExitsBeforeConnectingFailsTheStartWithItsExitStatus) {
  Fixture f("exit-3");
  auto started = f.host->ensure_running();
  ASSERT_FALSE(started);
  EXPECT_EQ(text_of(started.error()), "the browser host exited before it connected (exit status: 3)");
  EXPECT_EQ(to_ipc_error(started.error()).kind, error::IpcErrorKind::Browser);
  EXPECT_EQ(f.host->status(), BrowserStatus::Failed);
  EXPECT_EQ(f.host->error(), "the browser host exited before it connected (exit status: 3)");
  EXPECT_TRUE(test::run_folders().empty());
}

TEST(BrowserHost, AHostThatNeverSaysReadyIsEndedAtItsReadyLimit) {
  // Pins the default, since the test itself runs with 2 s.
  EXPECT_EQ(BrowserHostTimings{}.ready_limit, 20s);
  BrowserHostTimings timings;
  timings.ready_limit = 2s;
  Fixture f("no-ready", timings);
  const auto started = Clock::now();
  auto result = f.host->ensure_running();
  const auto took = Clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(text_of(result.error()), "the browser engine failed: the browser engine did not become ready");
  EXPECT_GE(took, 2s);
  // The ready limit starts after the host has connected, so the upper bound leaves room for
  // connecting and for ending the host.
  EXPECT_LT(took, 12s);
  EXPECT_EQ(f.host->status(), BrowserStatus::Failed);
  EXPECT_EQ(f.host->host_link(), nullptr);
  EXPECT_TRUE(test::run_folders().empty());
}

// An invalid line, and a host killed outright, end the link: every waiting
// call fails at once, never by its time limit, and the next start works.
TEST(BrowserHost, TheHostGoingAwayFailsWaitingCallsAtOnceAndTheNextStartGoesOn) {
  struct Case {
    const char* mode;
    const char* method;
  };
  for (const Case c : {Case{"invalid-line", "Page.enable"}, Case{"", "Crash.now"}}) {
    SCOPED_TRACE(c.method);
    {
      Fixture f(c.mode);
      ASSERT_TRUE(f.host->ensure_running());
      const PageNumber page = f.host->next_page_number();
      // The invalid-line case makes no page first. Its call uses a number the host never
      // confirmed, which works because send_page_command does not look it up.
      if (std::string(c.mode).empty()) {
        ASSERT_TRUE(f.host->create_page(page));
      }
      const auto started = Clock::now();
      auto call = f.host->page_request(page, c.method, json::Value(), 10s);
      // Well under the call's own limit of 10 s, so the call was dropped and did not time out.
      EXPECT_LT(Clock::now() - started, 5s);
      ASSERT_FALSE(call);
      EXPECT_EQ(text_of(call.error()), "the browser is not running");
      ASSERT_TRUE(test::eventually([&] { return f.host->status() == BrowserStatus::Failed; }));
      EXPECT_EQ(f.host->error(), "the browser engine stopped");
      EXPECT_TRUE(f.host->pages().empty());

      // A new host process gets its mode from the environment when it starts, so the broken mode
      // is overridden before the second ensure_running.
      test_support::ScopedEnv healthy("TARN_FAKE_HOST_MODE", "");
      ASSERT_TRUE(f.host->ensure_running());
      const PageNumber next = f.host->next_page_number();
      // The page counter belongs to the BrowserHost and not to the process behind it, so a restart
      // goes on from 1 to 2.
      EXPECT_EQ(next, page + 1);
      ASSERT_TRUE(f.host->create_page(next));
      EXPECT_EQ(f.host->pages(), std::vector<PageNumber>{next});
    }
    // The ended link is let go on its own thread; it still cleans up after itself.
    EXPECT_TRUE(test::eventually([] { return test::run_folders().empty(); }));
  }
}

TEST(BrowserHost, AFrameInASlotThatDoesNotExistIsDroppedButItsSlotIsStillHandedBack) {
  Fixture f("bad-slot");
  ASSERT_TRUE(f.host->ensure_running());
  const PageNumber page = f.host->next_page_number();
  ASSERT_TRUE(f.host->create_page(page));
  ASSERT_TRUE(f.host->send_page_command(page, bp::page_command::Navigate{"http://127.0.0.1/"}));
  // FrameDone is written after the copy was tried, so once this title is here an empty frame list
  // means the picture was dropped, not that it is late.
  ASSERT_TRUE(f.received.wait_title(std::to_string(page) + ": frameDone 7"));
  EXPECT_TRUE(f.received.frames().empty());
  EXPECT_EQ(f.host->status(), BrowserStatus::Running);
}

TEST(BrowserHost, AHostThatIgnoresCdpStillGivesThePageAndCallsTimeOut) {
  EXPECT_EQ(BrowserHostTimings{}.domain_enable_limit, 2s);
  BrowserHostTimings timings;
  timings.domain_enable_limit = 250ms;
  Fixture f("ignore-cdp", timings);
  ASSERT_TRUE(f.host->ensure_running());
  const PageNumber page = f.host->next_page_number();
  const auto started = Clock::now();
  // The results of the domain enables are ignored, so a page without any CDP answers is still
  // made, just later.
  ASSERT_TRUE(f.host->create_page(page));
  // Four domain enables, each waited on to its limit.
  EXPECT_GE(Clock::now() - started, 1s);
  auto call = f.host->page_request(page, "Page.reload", json::Value(), 200ms);
  ASSERT_FALSE(call);
  EXPECT_EQ(text_of(call.error()), "the page did not answer in time");
}

TEST(BrowserHost, TheLateEndOfAReplacedLinkLeavesTheNewHostAlone) {
  Fixture f;
  ASSERT_TRUE(f.host->ensure_running());
  const PageNumber page = f.host->next_page_number();
  ASSERT_TRUE(f.host->create_page(page));
  // The host ends but a child of it keeps the stream open, so its end is not seen yet.
  auto answer = f.host->page_request(page, "Orphan.now", json::Value(), 10s);
  ASSERT_TRUE(answer) << text_of(answer.error());
  const int pid = static_cast<int>(*answer->as_object()->find("pid")->as_i64());
  ASSERT_TRUE(test::eventually([&] { return !test::process_alive(pid); }));
  // The status follows the end of the stream, not the death of the process, so the host still
  // counts as running here.
  EXPECT_EQ(f.host->status(), BrowserStatus::Running);

  // The next start replaces the dead link; letting it go ends its stream,
  // whose end report must not touch the new host.
  ASSERT_TRUE(f.host->ensure_running());
  EXPECT_NE(f.host->host_link()->host_pid(), pid);
  EXPECT_EQ(f.host->status(), BrowserStatus::Running);
  // ensure_running found the old link no longer running and forgot its page before starting the
  // new host.
  EXPECT_TRUE(f.host->pages().empty());
  const PageNumber next = f.host->next_page_number();
  ASSERT_TRUE(f.host->create_page(next));
  EXPECT_EQ(f.host->pages(), std::vector<PageNumber>{next});
  // Checked again, because the old link's end report may arrive while the new page is being made.
  EXPECT_EQ(f.host->status(), BrowserStatus::Running);
}

TEST(BrowserHost, ClosingAHostThatIgnoresShutdownKillsIt) {
  BrowserHostTimings timings;
  timings.link.shutdown_limit = 500ms;
  Fixture f("ignore-shutdown", timings);
  ASSERT_TRUE(f.host->ensure_running());
  const int pid = f.host->host_link()->host_pid();
  f.host->close_browser();
  EXPECT_FALSE(test::process_alive(pid));
  EXPECT_EQ(f.host->status(), BrowserStatus::Stopped);
  // A killed host is no failure here: closing_ was set before the link went, so the end leaves
  // Stopped and no error.
  EXPECT_EQ(f.host->error(), std::nullopt);
}

}  // namespace
}  // namespace tarn::browser
