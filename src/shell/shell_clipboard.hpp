#pragma once
// Private to src/shell: the desktop clipboard through GTK, for commands on the
// blocking pool. The work runs on the main thread while the asking job waits.

#include "program/desktop_clipboard.hpp"

namespace tarn::shell {

class ShellClipboard final : public desktop_clipboard::DesktopClipboard {
 public:
  std::expected<bool, std::string> copy_on_main(std::move_only_function<std::optional<std::string>()> compose) override;
};

}  // namespace tarn::shell
