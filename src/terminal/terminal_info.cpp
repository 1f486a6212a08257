#include "terminal/terminal_info.hpp"

#include <fmt/format.h>

namespace tarn::terminal {

std::string TerminalError::message() const {
  switch (kind) {
    case Kind::NotFound: return fmt::format("terminal not found: {}", detail);
    case Kind::Exited: return "the terminal process has exited";
    case Kind::MissingDirectory: return fmt::format("working directory does not exist: {}", detail);
    case Kind::InvalidSize: return "terminal size must be at least 1x1";
    case Kind::SpawnFailed: return fmt::format("could not start the terminal: {}", detail);
    case Kind::Io: return fmt::format("terminal I/O failed: {}", detail);
    case Kind::Message: return detail;
  }
  return detail;
}

error::IpcError to_ipc_error(TerminalError error) {
  using error::IpcErrorKind;
  const IpcErrorKind kind = error.kind == TerminalError::Kind::NotFound ? IpcErrorKind::TerminalNotFound
                            : error.kind == TerminalError::Kind::Exited ? IpcErrorKind::TerminalNotRunning
                                                                         : IpcErrorKind::Terminal;
  return error::IpcError{kind, error.message()};
}

namespace {
constexpr std::pair<HarnessId, std::string_view> kHarnessNames[] = {
    {HarnessId::Claude, "claude"}, {HarnessId::Codex, "codex"}, {HarnessId::Opencode, "opencode"}, {HarnessId::Omp, "omp"}};
}

std::string_view harness_name(HarnessId harness) {
  for (const auto& [id, name] : kHarnessNames) {
    if (id == harness) return name;
  }
  return "claude";
}

std::optional<HarnessId> harness_from_name(std::string_view name) {
  for (const auto& [id, text] : kHarnessNames) {
    if (text == name) return id;
  }
  return std::nullopt;
}

}  // namespace tarn::terminal
