// The browser's host side against our real engine host on Chromium.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>

#include "browser/browser_host.hpp"
#include "browser/browser_test_host.hpp"
#include "core/release.hpp"
#include "support/temp_env.hpp"
#include "support/web_pages.hpp"

namespace tarn::browser {
namespace {

namespace fs = std::filesystem;
namespace bp = browser_protocol;
namespace json = tarn_core::json;
using namespace std::chrono_literals;

fs::path engine_host_program() {
  return test::built_engine_release() / "tarn-browser-host";
}

/// The colour in the middle of a picture: red, green, blue.
std::array<int, 3> centre(const PageFrame& frame) {
  // Four bytes a pixel, row by row: a 300 x 200 picture gives (100 * 300 + 150) * 4 = 120600.
  const std::size_t at = (std::size_t(frame.height / 2) * frame.width + frame.width / 2) * 4;
  // Missing or too few pixels give a colour that cannot pass for the blue wanted below: -1 is 129
  // away from its green of 128.
  if (!frame.pixels || at + 4 > frame.pixels->size()) return {-1, -1, -1};
  const auto& pixels = *frame.pixels;
  // The bytes lie as blue, green, red, alpha, so red is at offset 2 and blue at 0.
  return {pixels[at + 2], pixels[at + 1], pixels[at]};
}

bool near(std::array<int, 3> got, std::array<int, 3> want) {
  for (int i = 0; i < 3; ++i) {
    // Each channel may be off by 12 either way, so a wanted 128 accepts 116 to 140.
    if (std::abs(got[i] - want[i]) > 12) return false;
  }
  return true;
}

TEST(BrowserHostEngine, TheRealHostShowsAServedPageAnswersCallsAndItsEndFailsWaitingCallsAtOnce) {
  test_support::LoopbackServer server(std::map<std::string, std::string>{
      {"/", "<html><body style=\"margin:0;height:100vh;background:rgb(0,128,255)\"></body></html>"}});
  test::Received received;
  auto host = BrowserHost::create(engine_host_program(), received.hooks());
  ASSERT_TRUE(host->ensure_running()) << host->error().value_or("");
  const PageNumber page = host->next_page_number();
  auto created = host->create_page(page);
  ASSERT_TRUE(created) << browser_error_message(created.error());
  ASSERT_TRUE(host->send_page_command(page, bp::page_command::Visible{true}));
  ASSERT_TRUE(host->send_page_command(page, bp::page_command::Resize{300, 200, 1.0f}));
  ASSERT_TRUE(host->send_page_command(page, bp::page_command::Navigate{server.url("/")}));
  // Pictures painted before the page has loaded may come first, so the newest one is looked at
  // until it is blue.
  ASSERT_TRUE(test::eventually(
      [&] {
        auto frames = received.frames();
        return !frames.empty() && near(centre(frames.back()), {0, 128, 255});
      },
      20s))
      << "no blue picture arrived";

  auto answer = host->page_request(page, "Runtime.evaluate", json::Object{{"expression", "6*7"}}, 10s);
  ASSERT_TRUE(answer) << browser_error_message(answer.error());
  EXPECT_EQ(json::write(*answer), R"({"result":{"type":"number","value":42,"description":"42"}})");

  // Chromium killed under a waiting call: the call fails at once, and so does the browser.
  std::ifstream children("/proc/" + std::to_string(host->host_link()->host_pid()) + "/task/" +
                         std::to_string(host->host_link()->host_pid()) + "/children");
  int chromium = 0;
  children >> chromium;
  // The file lists child process ids and the first is taken; with no child the value stays 0. That
  // must stop the test, since kill with 0 would signal the test's own process group.
  ASSERT_GT(chromium, 0);
  // The promise never settles, so an undisturbed call would last its full 30 seconds. An end
  // within 5 shows that the kill ended it.
  auto waiting = std::async(std::launch::async, [&] {
    return host->page_request(page, "Runtime.evaluate",
                              json::Object{{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}, 30s);
  });
  ::kill(chromium, SIGKILL);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  // The kind of error is left open: the kill may come before the command is written, so the call
  // can fail in sending as well as by being dropped.
  EXPECT_FALSE(waiting.get());
  ASSERT_TRUE(test::eventually([&] { return host->status() == BrowserStatus::Failed; }));
  EXPECT_EQ(host->error(), "the browser engine stopped");
  host->close_browser();
  // The ended link is let go on its own thread; it still cleans up after itself.
  EXPECT_TRUE(test::eventually([] { return test::run_folders().empty(); }));
}

}  // namespace
}  // namespace tarn::browser
