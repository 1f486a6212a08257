/*
 * Turns a HostError into the sentence shown to the user or written to the log.
 */
#include "bots/headless/host_error.hpp"

namespace tarn::bots::trigger_headless {

// There is no default case, so a compiler that checks enum switches can point out a new kind
// without a sentence.
std::string bot_host_error_text(const HostError& error) {
  switch (error.kind) {
    case HostErrorKind::UnsafeProfile:
      return "Use a separate, private Linux host profile owned by an unprivileged account.";
    case HostErrorKind::NotEnrolled:
      return "The host bot profile is not enrolled or its enrollment is unreadable.";
    case HostErrorKind::AlreadyRunning:
      return "This host profile already has a running bot service.";
    case HostErrorKind::NotAssigned:
      return "This trigger is not assigned to this host and bot identity.";
    case HostErrorKind::UnsupportedBot:
      return "This bot needs a provider or tools the headless host cannot safely run yet.";
    case HostErrorKind::ClaudeNotSelected:
      return "The host needs an explicitly selected Claude Code executable.";
    case HostErrorKind::Database:
      return "The host trigger database could not be read or written.";
    case HostErrorKind::ReceiverUnavailable:
      return "The direct webhook receiver could not listen on the configured loopback port.";
    case HostErrorKind::UnsafeWebhookConfig:
      return "Use a private, owner-readable JSON webhook configuration.";
    // Webhook and Turn append the detail; the other kinds ignore it. A Turn error with detail
    // "timed out" reads "The shared bot turn did not complete: timed out".
    case HostErrorKind::Webhook:
      return "Could not configure the webhook: " + error.detail;
    case HostErrorKind::ProtectedConversation:
      return "A protected conversation cannot be used for an unattended trigger.";
    case HostErrorKind::Turn:
      return "The shared bot turn did not complete: " + error.detail;
  }
  // Reached just for a value outside the enumerators, which gives an empty text.
  return {};
}

}  // namespace tarn::bots::trigger_headless
