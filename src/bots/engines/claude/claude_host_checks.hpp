#pragma once
// Checks the headless bot host makes before it lets a profile's files or
// folders serve a turn: only the host account may reach them.

#include <filesystem>

namespace tarn::bots::claude {

/// Why the host refuses; it shows each with its own text.
enum class HostCheck {
  Ok,
  NotAssigned,       // the trigger is not for this host and bot identity
  NeedsPrivateHost,  // a separate, private host profile is needed
  NotEnrolled,       // the host profile is not enrolled, or its enrollment cannot be read
  NeedsUnsupported,  // the bot needs a provider or tools the host cannot safely run
  TurnIncomplete,    // the shared bot turn did not complete
};

/// Ok when `path` is a directory (not followed through a link) owned by this
/// process's user, with no permission bits for group or others.
HostCheck check_private_folder(const std::filesystem::path& path);

/// Ok when the open file `fd` is a regular file owned by this process's user,
/// with no permission bits for group or others and exactly one hard link.
HostCheck check_private_file(int fd);

}  // namespace tarn::bots::claude
