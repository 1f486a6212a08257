#pragma once
// A real full disk for fault tests: a small tmpfs mounted on a fresh folder,
// which the test fills to the last byte.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace test_support {

class SmallDisk {
 public:
  /// Mounts a tmpfs of `bytes` below the test's temporary root; the reason
  /// when this machine does not allow mounting (then the test skips).
  static std::expected<std::unique_ptr<SmallDisk>, std::string> mount(std::size_t bytes);
  /// Unmounts and removes the folder.
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& root() const { return root_; }
  /// Writes a filler file until the disk refuses another byte.
  void fill();
  /// Removes the filler, giving its space back.
  void free_space();

 private:
  explicit SmallDisk(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

}  // namespace test_support
