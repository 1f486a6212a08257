#pragma once
// Private to src/shell: the folder picker a page opens. It starts in the
// folder chosen last (or the home folder) and carries the page's title for
// the task. A dialog of GTK's own with Select as its default answer: Enter on
// a folder typed into its location entry (Ctrl+L) chooses it, where the
// portable chooser's stand-in left its button greyed.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarn::shell {

/// Where the picker opens: the folder chosen last while it still is one, else `home`.
std::filesystem::path picker_start_folder(const std::optional<std::filesystem::path>& last,
                                          const std::filesystem::path& home);

class FolderPicker {
 public:
  using Done = std::move_only_function<void(std::optional<std::string>)>;

  /// A modal chooser over `parent` (may be null), on the main thread; `done`
  /// gets the chosen folder, or nothing when the person cancels.
  void open(GtkWindow* parent, const std::string& title, Done done);

 private:
  friend struct FolderPickerCallbacks;
  std::optional<std::filesystem::path> last_;
};

}  // namespace tarn::shell
