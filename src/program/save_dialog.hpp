#pragma once
// The native save dialog as backend code asks for it: the shell registers the
// chooser at start, and a command on the blocking pool waits for the person's
// answer without knowing the toolkit.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarn::save_dialog {

/// What the dialog proposes.
struct SaveRequest {
  /// The label of the window the dialog belongs to; the main window when it is gone.
  std::string window;
  std::string title;
  /// The file name filled in at first.
  std::string file_name;
  /// The one filter offered: its name (e.g. "PNG") and extension without the dot.
  std::string filter_name;
  std::string extension;
};

/// The chosen destination; nothing when the person cancelled.
using SaveAnswer = std::optional<std::filesystem::path>;

class SaveFileChooser {
 public:
  virtual ~SaveFileChooser() = default;
  /// Shows the dialog and waits until the person answers; never call it on the
  /// UI thread. Fails with an English sentence when the answer is no local path.
  virtual std::expected<SaveAnswer, std::string> choose(const SaveRequest& request) = 0;
};

}  // namespace tarn::save_dialog
