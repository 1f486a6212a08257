#pragma once
// The errors of the browser: the host link's own (`HostError`) and the one
// error of every browser operation (`BrowserError`), each with its sentence.

#include <string>

#include "browser_protocol/frame_buffer.hpp"
#include "error/ipc_error.hpp"

namespace tarn::browser {

struct HostError {
  enum class Kind {
    Start,           // "the browser host could not be started: {}"
    ConnectTimeout,  // "the browser host did not connect within 20 seconds"
    Exited,          // "the browser host exited before it connected ({})", the exit status text
    Link,            // "link to the browser host: {}"
    Frames,          // the frame memory's own text
    Closed,          // "the link to the browser host is closed"
  };
  Kind kind = Kind::Link;
  std::string detail;  // the inserted text; for Frames the whole text

  static HostError link(std::string text) { return {Kind::Link, std::move(text)}; }
  static HostError frames(const browser_protocol::FrameBufferError& error) {
    return {Kind::Frames, browser_protocol::frame_buffer_error_message(error)};
  }
  friend bool operator==(const HostError&, const HostError&) = default;
};

std::string host_error_message(const HostError& error);

/// "exit status: {}" with the code, or "signal: {} ({})" with the signal's
/// number and name, for a wait status.
std::string exit_status_text(int wait_status);

struct BrowserError {
  enum class Kind {
    Engine,                // the engine error's own text
    EngineMissing,         // the host program's path
    EngineOutdated,        // the host program's path
    InvalidAddress,
    NotRunning,
    NotAgentPage,
    PersonHoldsAgentPage,
    PersonMustHold,
    OtherThread,
    EngineFailed,          // "the browser engine failed: {}"
    WindowFailed,          // "could not open the browser window: {}"
    PageTimeout,
    PageRefused,           // "the page refused the call: {}"
    Host,                  // the link error's own text
  };
  Kind kind = Kind::NotRunning;
  std::string detail;

  static BrowserError host(const HostError& error) { return {Kind::Host, host_error_message(error)}; }
  static BrowserError engine_failed(std::string reason) { return {Kind::EngineFailed, std::move(reason)}; }
  friend bool operator==(const BrowserError&, const BrowserError&) = default;
};

/// The error's sentence: lower case, no full stop.
std::string browser_error_message(const BrowserError& error);

/// browserEngineMissing, browserEngineOutdated, or browser for every other kind.
error::IpcError to_ipc_error(const BrowserError& error);

}  // namespace tarn::browser
