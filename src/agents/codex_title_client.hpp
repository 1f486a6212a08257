#pragma once
// The desktop's side of the Codex title bridge: a thread per followed Codex
// terminal ("codex-title-reader") that waits for the terminal's endpoint
// file, then follows the conversation's name over the app server's loopback
// WebSocket (JSON-RPC), storing and reporting each new name.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/session_title.hpp"

namespace tarn::agents {

/// A one-way stop signal: the receiver sees a stop once it is sent or once
/// the sender is gone.
class StopChannel {
 public:
  /// Sends the stop.
  void stop();
  /// True when stopped; waits for up to `limit` first.
  bool wait_for(std::chrono::milliseconds limit);
  bool stopped();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

/// The sending side: dropping it stops the receiver.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<StopChannel> channel) : channel_(std::move(channel)) {}
  ~StopSender() { channel_->stop(); }
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;

 private:
  std::shared_ptr<StopChannel> channel_;
};

/// The title exchange of one connection, without its socket: what to send,
/// and what each message from the app server means.
class TitleExchange {
 public:
  explicit TitleExchange(std::string resume_id) : resume_id_(std::move(resume_id)) {}

  /// The first message of a connection: `initialize` with Tarn's name and version.
  static std::string initialize_request();

  struct Step {
    bool fail = false;                 // the connection must be dropped (a refused initialize)
    std::vector<std::string> replies;  // messages to send, in order
    std::optional<std::string> title;  // a title this message names, trimmed, not empty
  };
  /// Reads one text message; text that is not JSON or of another shape changes nothing.
  Step take(std::string_view text);
  /// True until the answer to `initialize`.
  bool pending() const { return pending_; }

 private:
  std::string resume_id_;
  bool pending_ = true;
  bool notice_applied_ = false;
};

/// Body of "codex-title-reader": once a second looks for the endpoint file,
/// then runs the title client; ends when stopped or when the client returns.
void watch_codex_title(const std::filesystem::path& endpoint, const std::string& resume_id,
                       std::shared_ptr<StopChannel> stop, const AgentTitleContext& context);

/// Follows the title of `resume_id` until stopped or until the endpoint file
/// no longer reads; a failed connection is dropped silently and made again
/// about once a second.
void run_title_client(const std::filesystem::path& endpoint, const std::string& resume_id,
                      const std::shared_ptr<StopChannel>& stop, const AgentTitleContext& context);

}  // namespace tarn::agents
