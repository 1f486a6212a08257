/*
 * Drives `AppEventSink` directly on a `TestApp` and checks whom a status change or a close
 * reaches, and in what order. The listener samples the recorded events while it is being called,
 * so its counts show whether the sink told it before or after emitting. The sinks here get a null
 * channel pointer, which holds only as long as no test calls `on_output` or `await_page`, since
 * both go through it.
 */
#include "terminal/terminal_events.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // The activity carries the same session id that the sink is given below; that id is all
  // `on_agent_status` passes to tie a status to a pointer.
  service->start_agent_activity(page->id, "term-1", "claude", "Clicking");
  service->note_agent_activity(page->id);
  auto pointer = service->page_pointer(page->id);

  AppEventSink sink(app.handle, nullptr);
  sink.on_agent_status("term-1", tarn_core::agents::HarnessId::Claude, tarn_core::agents::AgentStatus::Working);
  // The probe time is passed in, so the test looks 20 seconds ahead without waiting.
  EXPECT_TRUE(pointer->overlay_at(browser::PointerClock::now() + 20s));  // lingers while working
  // Anything but `Working` reaches the browser as false, so the overlay must be gone at a probe
  // only 2 seconds ahead.
  sink.on_agent_status("term-1", tarn_core::agents::HarnessId::Claude, tarn_core::agents::AgentStatus::Done);
  EXPECT_FALSE(pointer->overlay_at(browser::PointerClock::now() + 2s));
  browser::close_browser_at_exit(app.handle);
}

// Hears closes and status changes, and notes how many events of the same
// kind the screen had been told of by then.
class CloseListener final : public SessionEventListener {
 public:
  explicit CloseListener(test_support::RecordingEventSink& events) : events_(events) {}
  void agent_status_changed(const std::string& id, std::optional<AgentStatus>) override {
    // The count is taken inside the call: an event emitted before the listener was told would
    // already be in it.
    statuses.emplace_back(id, emitted("agent-status-changed"));
  }
  void terminal_exited(const std::string&) override {}
  void terminal_closed(const std::string& id) override { heard.emplace_back(id, emitted("terminal-closed")); }
  std::vector<std::pair<std::string, std::size_t>> heard;
  std::vector<std::pair<std::string, std::size_t>> statuses;

 private:
  // Counts over the whole record, whatever the terminal id, so events of earlier calls are
  // included.
  std::size_t emitted(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& event : events_.events()) count += event.name == name ? 1 : 0;
    return count;
  }
  // Borrowed, so the recorder must outlive every call to the listener.
  test_support::RecordingEventSink& events_;
};

TEST(AppEventSink, AClosedTerminalIsForgottenBeforeTheScreenHearsOfItAndIsAnnouncedWithoutAListenerToo) {
  test_support::TestApp app;
  events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  AppEventSink sink(app.handle, nullptr);
  sink.on_closed("term-1");  // nobody follows terminals yet: only the event

  auto listener = std::make_shared<CloseListener>(app.events);
  // The sink looks the listener up as `SessionEventListener`, so it is registered under that base
  // type and not as `CloseListener`.
  app.state.manage(std::static_pointer_cast<SessionEventListener>(listener));
  sink.on_closed("term-2");
  // The 1 is the event of term-1, sent before anyone listened. A 2 would mean the screen heard of
  // term-2 first.
  EXPECT_EQ(listener->heard, (std::vector<std::pair<std::string, std::size_t>>{{"term-2", 1}}));

  std::vector<std::string> payloads;
  for (const auto& event : app.events.events()) {
    if (event.name == "terminal-closed") payloads.push_back(event.payload_json);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"id":"term-1"})", R"({"id":"term-2"})"}));
}

TEST(AppEventSink, AStatusChangeReachesTheListenerBeforeTheScreenAndEveryStatusIsAnnounced) {
  test_support::TestApp app;
  events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  auto listener = std::make_shared<CloseListener>(app.events);
  app.state.manage(std::static_pointer_cast<SessionEventListener>(listener));
  AppEventSink sink(app.handle, nullptr);
  using tarn_core::agents::HarnessId;
  sink.on_agent_status("term-1", HarnessId::Codex, AgentStatus::Working);
  sink.on_agent_status("term-1", HarnessId::Codex, AgentStatus::Idle);
  // With neither harness nor status the change is still passed on and announced, with both as null
  // in the payload.
  sink.on_agent_status("term-2", std::nullopt, std::nullopt);

  // Each call sees only the events of the calls before it, hence 0, 1, 2.
  EXPECT_EQ(listener->statuses,
            (std::vector<std::pair<std::string, std::size_t>>{{"term-1", 0}, {"term-1", 1}, {"term-2", 2}}));
  std::vector<std::string> payloads;
  for (const auto& event : app.events.events()) {
    if (event.name == "agent-status-changed") payloads.push_back(event.payload_json);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"id":"term-1","harness":"codex","status":"working"})",
                                                R"({"id":"term-1","harness":"codex","status":"idle"})",
                                                R"({"id":"term-2","harness":null,"status":null})"}));
}

}  // namespace
}  // namespace tarn::terminal
