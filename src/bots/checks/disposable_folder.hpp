#pragma once
// The one folder a trigger check works in, new for each call and removed with
// everything in it when the call ends, whatever happened.

#include <expected>
#include <filesystem>
#include <string>

namespace tarn::bots::trigger_checks {

class DisposableFolder {
 public:
  /// A new "tarn-trigger-check-XXXXXX" folder in TMPDIR (else /tmp).
  static std::expected<DisposableFolder, std::string> create();
  DisposableFolder(DisposableFolder&& other) noexcept;
  DisposableFolder& operator=(DisposableFolder&&) = delete;
  DisposableFolder(const DisposableFolder&) = delete;
  ~DisposableFolder();  // a failure to remove it is ignored

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit DisposableFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace tarn::bots::trigger_checks
