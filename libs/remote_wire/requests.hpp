#pragma once
// What the desktop asks the host to do: one of nine requests, tagged by
// "request" inside its own object. The host writes every request it read back
// in this form to fingerprint it, so the written bytes are part of the link.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/agents/harness.hpp"
#include "remote_wire/checkout_record.hpp"
#include "remote_wire/operations.hpp"

namespace remote_wire {
namespace request {

struct Inspect {
  std::string path;
  friend bool operator==(const Inspect&, const Inspect&) = default;
};
struct Clone {
  std::string origin;
  friend bool operator==(const Clone&, const Clone&) = default;
};
struct Bootstrap {
  std::string origin;
  std::string published_base;
  std::optional<std::string> expected_base;  // none when the desktop has no copy of the base
  std::string branch;
  friend bool operator==(const Bootstrap&, const Bootstrap&) = default;
};
struct Worktree {
  RemoteCheckout checkout;
  Operation operation;
  friend bool operator==(const Worktree&, const Worktree&) = default;
};
struct TerminalCreate {
  std::string session;
  std::string cwd;
  std::string program;  // empty: the host's default shell
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  // The output the host keeps for the desktop while it is away or behind;
  // left out by older desktops, which get none kept past the scrollback.
  std::optional<std::uint64_t> spool_bytes;
  friend bool operator==(const TerminalCreate&, const TerminalCreate&) = default;
};
struct TerminalKill {
  std::string session;
  friend bool operator==(const TerminalKill&, const TerminalKill&) = default;
};
struct TerminalList {
  friend bool operator==(const TerminalList&, const TerminalList&) = default;
};
struct EnsureAgent {
  tarn_core::agents::HarnessId harness = tarn_core::agents::HarnessId::Claude;
  friend bool operator==(const EnsureAgent&, const EnsureAgent&) = default;
};
struct PreparePrompt {
  std::string text;
  friend bool operator==(const PreparePrompt&, const PreparePrompt&) = default;
};

}  // namespace request

struct Request : std::variant<request::Inspect, request::Clone, request::Bootstrap, request::Worktree,
                              request::TerminalCreate, request::TerminalKill, request::TerminalList,
                              request::EnsureAgent, request::PreparePrompt> {
  using variant::variant;
};

/// Whether a request starts or ends a terminal (an agent's hooks go in place
/// before its terminal starts): both ends keep room for these of their own, so
/// terminals busy with output, and other work, never leave them refused.
inline bool starts_or_ends_terminal(const Request& request) {
  return std::holds_alternative<request::TerminalCreate>(request) ||
         std::holds_alternative<request::TerminalKill>(request) ||
         std::holds_alternative<request::EnsureAgent>(request);
}

/// Whether a request changes the host, so that the host's journal runs it at
/// most once per id and answers a resend from its record.
inline bool is_journaled(const Request& request) {
  if (const auto* worktree = std::get_if<request::Worktree>(&request)) return is_replayed(worktree->operation);
  return !std::holds_alternative<request::Inspect>(request) && !std::holds_alternative<request::TerminalList>(request);
}

}  // namespace remote_wire

TARN_WIRE_RECORD(remote_wire::request::Inspect, "Inspect", field("path", &R::path))
TARN_WIRE_RECORD(remote_wire::request::Clone, "Clone", field("origin", &R::origin))
TARN_WIRE_RECORD(remote_wire::request::Bootstrap, "Bootstrap", field("origin", &R::origin),
                 field("publishedBase", &R::published_base), field("expectedBase", &R::expected_base),
                 field("branch", &R::branch))
TARN_WIRE_RECORD(remote_wire::request::Worktree, "Worktree", field("checkout", &R::checkout),
                 field("operation", &R::operation))
TARN_WIRE_RECORD(remote_wire::request::TerminalCreate, "TerminalCreate", field("session", &R::session),
                 field("cwd", &R::cwd), field("program", &R::program), field("args", &R::args), field("env", &R::env),
                 field("cols", &R::cols), field("rows", &R::rows),
                 field("spool_bytes", &R::spool_bytes).defaulted().omit_empty())
TARN_WIRE_RECORD(remote_wire::request::TerminalKill, "TerminalKill", field("session", &R::session))
TARN_WIRE_RECORD(remote_wire::request::TerminalList, "TerminalList")
TARN_WIRE_RECORD(remote_wire::request::EnsureAgent, "EnsureAgent", field("harness", &R::harness))
TARN_WIRE_RECORD(remote_wire::request::PreparePrompt, "PreparePrompt", field("text", &R::text))

template <>
struct tarn_core::json::Mapping<remote_wire::Request> {
  static constexpr std::string_view name = "Request";
  static constexpr auto tagging = internally_tagged("request");
  static constexpr bool positional = true;
  static constexpr std::array<std::string_view, 9> names = {
      "inspect", "clone", "bootstrap", "worktree", "terminalCreate", "terminalKill", "terminalList", "ensureAgent",
      "preparePrompt"};
};
