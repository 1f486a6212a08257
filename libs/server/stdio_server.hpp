#pragma once
// `tarn-server --stdio [host-id]`: the greeting exchange, the journal, the
// host folder and its hook hub, then the session until the desktop goes.

#include <optional>
#include <string>

namespace tarn_server {

class HostServices;

/// Serves the link on `in_fd`/`out_fd`; the exit status (0 at a clean end of
/// input, 1 after a failure, whose text went to standard error).
int run_stdio(const std::optional<std::string>& host_id, int in_fd, int out_fd, HostServices& host);

}  // namespace tarn_server
