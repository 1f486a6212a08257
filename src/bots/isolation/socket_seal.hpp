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

/// The sealed mode's word before the scratch folder it holds for the view's
/// layer of the home (home_layer.hpp).
inline constexpr std::string_view kScratchFlag = "--scratch";

/// Installs the seal in this process, for it and everything it starts: a
/// Unix-domain socket() or datagram socketpair() fails with EACCES, io_uring (which opens sockets past
/// the filter) with ENOSYS, and a system call of another architecture ends the
/// process. Success, or why the kernel refused the filter.
std::expected<void, std::string> seal_local_sockets();

/// `--sealed [--scratch <folder>] [stand-ins] <program> [arguments]`: takes
/// the scratch folder of the view's layer and the stand-ins the view's
/// mounts need (stand_ins.hpp's lease words), seals, then runs the program
/// with its arguments as given and the environment and descriptor limit
/// Tarn's children get: in place of this process, or, holding either, as its
/// child, releasing them once it ends and ending as it did (SIGTERM and
/// SIGHUP sent here alone are passed on). Exits 126 when it cannot seal, hold
/// the scratch folder or stand in, 127 when the program cannot run, 2 for
/// malformed words; none for other arguments.
std::optional<int> sealed_mode(int argc, char** argv);

}  // namespace tarn::bots::isolation
