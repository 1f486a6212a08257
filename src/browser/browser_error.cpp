/*
 * Turns browser errors into the sentences a person reads and into the errors the UI receives.
 * to_ipc_error pairs the text from browser_error_message with a kind, so the UI can tell a missing
 * or outdated engine from other failures without reading the text. Host errors and process exit
 * statuses have text functions of their own. The command tests compare many of these sentences
 * word for word, so a change of wording has to be made there too.
 */
#include "browser/browser_error.hpp"

#include <fmt/format.h>
#include <string.h>
#include <sys/wait.h>

namespace tarn::browser {

// A Frames error is passed on as it stands, so its detail must be readable alone. ConnectTimeout
// and Closed ignore the detail, and the 20 seconds are fixed text, not taken from a constant.
std::string host_error_message(const HostError& error) {
  switch (error.kind) {
    case HostError::Kind::Start:
      return fmt::format("the browser host could not be started: {}", error.detail);
    case HostError::Kind::ConnectTimeout:
      return "the browser host did not connect within 20 seconds";
    case HostError::Kind::Exited:
      return fmt::format("the browser host exited before it connected ({})", error.detail);
    case HostError::Kind::Link:
      return fmt::format("link to the browser host: {}", error.detail);
    case HostError::Kind::Frames:
      return error.detail;
    case HostError::Kind::Closed:
      return "the link to the browser host is closed";
  }
  return {};
}

// Takes the raw status from waitpid, not an exit code, and expects a process that has ended. On
// Linux, 9 gives "signal: 9 (SIGKILL)" and 256 gives "exit status: 1".
std::string exit_status_text(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    // Gives the name without its prefix, such as "KILL", or null for a number it does not know;
    // then the number stands alone.
    const char* name = ::sigabbrev_np(signal);
    return name ? fmt::format("signal: {} (SIG{})", signal, name) : fmt::format("signal: {}", signal);
  }
  return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
}

std::string browser_error_message(const BrowserError& error) {
  using Kind = BrowserError::Kind;
  switch (error.kind) {
    case Kind::Engine:
    // Both carry a complete message in detail, so nothing is put around it.
    case Kind::Host:
      return error.detail;
    case Kind::EngineMissing:
      return fmt::format(
          "the browser engine is not installed (expected {}); install it in Tarn's settings, under Browser",
          error.detail);
    case Kind::EngineOutdated:
      return fmt::format(
          "the browser engine at {} is out of date for this Tarn; update it in Tarn's settings, under Browser",
          error.detail);
    case Kind::InvalidAddress:
      return "enter an http or https address";
    case Kind::NotRunning:
      return "the browser is not running";
    case Kind::NotAgentPage:
      return "only the tab an agent uses can be taken over";
    case Kind::PersonHoldsAgentPage:
      return "the person is using the agent's tab; they must give it back first";
    case Kind::PersonMustHold:
      return "the person must hold the tab to record what they do on it";
    case Kind::OtherThread:
      return "the tab is linked to another thread of its bot";
    case Kind::EngineFailed:
      return fmt::format("the browser engine failed: {}", error.detail);
    case Kind::WindowFailed:
      return fmt::format("could not open the browser window: {}", error.detail);
    case Kind::PageTimeout:
      return "the page did not answer in time";
    case Kind::PageRefused:
      return fmt::format("the page refused the call: {}", error.detail);
  }
  return {};
}

error::IpcError to_ipc_error(const BrowserError& error) {
  using error::IpcErrorKind;
  // Browser is the default, so a kind added later arrives as a general browser error unless it
  // gets a line here.
  IpcErrorKind kind = IpcErrorKind::Browser;
  if (error.kind == BrowserError::Kind::EngineMissing) kind = IpcErrorKind::BrowserEngineMissing;
  if (error.kind == BrowserError::Kind::EngineOutdated) kind = IpcErrorKind::BrowserEngineOutdated;
  return {kind, browser_error_message(error)};
}

}  // namespace tarn::browser
