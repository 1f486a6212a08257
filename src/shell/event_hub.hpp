#pragma once
// Typed events from any backend thread to the pages that listen for them.
// The listener table lives on the main thread; emit only validates and posts.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"

namespace tarn::shell {

using ViewId = std::uint64_t;
using MainPoster = std::function<void(std::move_only_function<void()>)>;
using EventDelivery = std::function<void(ViewId view, const std::string& name, const std::string& payload_json)>;

/// True for a non-empty name of letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

class EventHub final : public EventSink {
 public:
  /// `post` queues a task on the main thread; `deliver` hands one event to one view there.
  EventHub(MainPoster post, EventDelivery deliver);

  /// Any thread. Fails when the name has a refused character or the payload is
  /// not JSON; otherwise queues delivery to every listening view.
  std::expected<void, std::string> emit(std::string_view name, std::string payload_json) override;

  /// Main thread: counts one more page listener of `name` in `view`.
  void listen(ViewId view, std::string name);
  /// Main thread: drops one listener; false when there was none.
  bool unlisten(ViewId view, std::string_view name);
  /// Main thread: drops every listener of a view (reload or close).
  void forget_view(ViewId view);
  /// Main thread: true when `view` listens for `name`.
  bool listens(ViewId view, std::string_view name) const;
  /// Main thread: delivers now to every listening view.
  void deliver(const std::string& name, const std::string& payload_json);

 private:
  MainPoster post_;
  EventDelivery deliver_;
  std::map<ViewId, std::map<std::string, int, std::less<>>> listeners_;
};

}  // namespace tarn::shell
