#include "terminal/terminal_events.hpp"

#include "base/events.hpp"
#include "browser/browser_service.hpp"

namespace tarn::terminal {

template <typename Event>
void AppEventSink::emit(const Event& event) {
  // A failed emission changes nothing for the session.
  (void)events::emit_json(app_, Event::kEventName, tarn_core::json::to_json(event));
}

void AppEventSink::on_output(const std::string& id, std::uint32_t seq, std::string_view bytes) {
  channels_->send(id, seq, bytes);
}

void AppEventSink::on_exited(const std::string& id, std::optional<std::int32_t> code) {
  emit(TerminalExit{id, code, false});
  if (auto listener = app_.state.try_get<SessionEventListener>()) listener->terminal_exited(id);
}

void AppEventSink::on_lost(const std::string& id, std::optional<std::int32_t> code) {
  emit(TerminalExit{id, code, true});
}

void AppEventSink::on_agent_status(const std::string& id, std::optional<HarnessId> harness,
                                   std::optional<AgentStatus> status) {
  // An agent's pointer lingers on its page while the session is working.
  if (auto browser = app_.state.try_get<browser::BrowserService>()) {
    browser->agent_session_status(id, status == AgentStatus::Working);
  }
  // The wake and the worker check hear of it before the screen does.
  if (auto listener = app_.state.try_get<SessionEventListener>()) listener->agent_status_changed(id, status);
  emit(AgentStatusChanged{id, harness, status});
}

void AppEventSink::on_resume_id(const std::string&, HarnessId, const std::string&) {}

void AppEventSink::on_created(const TerminalInfo& info) { emit(TerminalCreated{info}); }

void AppEventSink::on_closed(const std::string& id) {
  // The wake forgets the terminal before the screen hears it is gone.
  if (auto listener = app_.state.try_get<SessionEventListener>()) listener->terminal_closed(id);
  emit(TerminalClosed{id});
}

void AppEventSink::on_title(const std::string& id, const std::string& title) {
  emit(TerminalTitleChanged{id, title});
}

void AppEventSink::on_output_dropped(const std::string& id, std::optional<std::uint64_t> bytes) {
  emit(TerminalOutputDropped{id, bytes});
}

bool AppEventSink::await_page(const std::string& id, std::chrono::milliseconds most) {
  return channels_->await_room(id, most);
}

}  // namespace tarn::terminal
