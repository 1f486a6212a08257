#pragma once
// The desktop clipboard as backend code asks for it: the shell registers it at
// start, and a command on the blocking pool hands it work that must run on the
// main thread without knowing the toolkit.

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tarn::desktop_clipboard {

class DesktopClipboard {
 public:
  virtual ~DesktopClipboard() = default;
  /// Runs `compose` on the main thread and puts the text it gives on the
  /// clipboard of the default display: true when copied, false when it gave
  /// nothing. Fails with an English sentence when the main thread or the
  /// clipboard cannot be reached. Never call it on the main thread.
  virtual std::expected<bool, std::string> copy_on_main(std::move_only_function<std::optional<std::string>()> compose) = 0;
};

}  // namespace tarn::desktop_clipboard
