#pragma once
// Private to src/shell: the native save dialog for commands on the blocking
// pool. The dialog is built and answered on the main thread while the asking
// job waits.

#include "program/save_dialog.hpp"

namespace tarn::shell {

class Shell;

class ShellSaveFileChooser final : public save_dialog::SaveFileChooser {
 public:
  explicit ShellSaveFileChooser(Shell& shell) : shell_(shell) {}

  /// A dialog in save mode over the request's window, asking before it
  /// replaces a file; cancelled when the main loop ends first.
  std::expected<save_dialog::SaveAnswer, std::string> choose(const save_dialog::SaveRequest& request) override;

 private:
  Shell& shell_;
};

}  // namespace tarn::shell
