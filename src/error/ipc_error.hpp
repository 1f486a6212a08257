#pragma once
// The one error every command answers the UI with.
// (Kinds are completed by the command-layer module.)

#include <string>

namespace tarn::error {

enum class IpcErrorKind {
  Internal,
};

struct IpcError {
  IpcErrorKind kind = IpcErrorKind::Internal;
  std::string message;
};

inline IpcError to_ipc_error(IpcError error) { return error; }

}  // namespace tarn::error
