#pragma once
// Every way the headless bot host fails, each shown with its own sentence.

#include <expected>
#include <string>

namespace tarn::bots::trigger_headless {

enum class HostErrorKind {
  UnsafeProfile,
  NotEnrolled,
  AlreadyRunning,
  NotAssigned,
  UnsupportedBot,
  ClaudeNotSelected,
  Database,
  ReceiverUnavailable,
  UnsafeWebhookConfig,
  Webhook,                // carries the connection or trigger error
  ProtectedConversation,
  Turn,                   // carries the bot turn's error
};

struct HostError {
  HostErrorKind kind = HostErrorKind::UnsafeProfile;
  std::string detail;  // the wrapped error's text, for Webhook and Turn
};

template <typename T>
using HostResult = std::expected<T, HostError>;

inline std::unexpected<HostError> host_error(HostErrorKind kind, std::string detail = {}) {
  return std::unexpected(HostError{kind, std::move(detail)});
}

/// The sentence the host prints for the error.
std::string bot_host_error_text(const HostError& error);

}  // namespace tarn::bots::trigger_headless
