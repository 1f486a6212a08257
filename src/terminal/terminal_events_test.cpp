#include "terminal/terminal_events.hpp"

#include <gtest/gtest.h>

#include "base/events.hpp"
#include "browser/browser_service.hpp"
#include "browser/browser_setup.hpp"
#include "browser/browser_test_host.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"

namespace tarn::terminal {
namespace {

using namespace std::chrono_literals;

TEST(AppEventSink, AnAgentSessionsStatusReachesItsPointerOnTheBrowsersPages) {
  test_support::TestApp app;
  events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  browser::setup_browser_service(app.handle, browser::test::lay_fake_engine(test_support::make_temp_dir("home")));
  auto service = app.state.try_get<browser::BrowserService>();
  ASSERT_TRUE(service);
  auto page = service->new_page(browser::PageOwner::workspace("/home/me/repo"), std::nullopt);
  ASSERT_TRUE(page);
  service->start_agent_activity(page->id, "term-1", "claude", "Clicking");
  service->note_agent_activity(page->id);
  auto pointer = service->page_pointer(page->id);

  AppEventSink sink(app.handle, nullptr);
  sink.on_agent_status("term-1", tarn_core::agents::HarnessId::Claude, tarn_core::agents::AgentStatus::Working);
  EXPECT_TRUE(pointer->overlay_at(browser::PointerClock::now() + 20s));  // lingers while working
  sink.on_agent_status("term-1", tarn_core::agents::HarnessId::Claude, tarn_core::agents::AgentStatus::Done);
  EXPECT_FALSE(pointer->overlay_at(browser::PointerClock::now() + 2s));
  browser::close_browser_at_exit(app.handle);
}

}  // namespace
}  // namespace tarn::terminal
