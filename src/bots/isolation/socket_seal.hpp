#pragma once
// The seal a bot's commands on this computer run under: no process of the
// view can open a local (Unix-domain) socket, so none reaches the person's
// display (X11, its abstract socket included, or Wayland), the session bus,
// the service manager or any other local service that could run a program
// outside the view. Stream and seqpacket pairs (socketpair), pipes and the
// network stay; a datagram pair, whose end can send to any named socket, does not.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::bots::isolation {

/// The first argument of tarn-ide's mode that seals itself, then runs the rest.
inline constexpr std::string_view kSealedMode = "--sealed";

/// Installs the seal in this process, for it and everything it starts: a
/// Unix-domain socket() or datagram socketpair() fails with EACCES, io_uring (which opens sockets past
/// the filter) with ENOSYS, and a system call of another architecture ends the
/// process. Success, or why the kernel refused the filter.
std::expected<void, std::string> seal_local_sockets();

/// `--sealed <program> [arguments]`: seals, then runs the program in place of
/// this process with its arguments as given and the environment and
/// descriptor limit Tarn's children get. Exits 126 when it cannot seal, 127
/// when the program cannot run; none for other arguments.
std::optional<int> sealed_mode(int argc, char** argv);

}  // namespace tarn::bots::isolation
