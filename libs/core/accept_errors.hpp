#pragma once
// Accept failures that say the system is short of something for now; the
// client waits in the backlog meanwhile, so a listener pauses and tries again
// instead of spinning or giving up.

#include <cerrno>

namespace tarn_core {

inline bool short_of_resources(int code) { return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM; }

}  // namespace tarn_core
