#pragma once
// The host's side of the frame memory: the desktop's file mapped shared, which
// of the four slots the host may write, and screencast JPEGs decoded straight
// into a slot as BGRA.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "browser_protocol/frame_buffer.hpp"

namespace tarn_browser_host {

struct WrittenFrame {
  std::uint8_t slot = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class FrameWriter {
 public:
  /// Maps the desktop's frame file; fails with an English text.
  static std::expected<FrameWriter, std::string> open(const std::filesystem::path& path);
  FrameWriter(FrameWriter&& other) noexcept;
  FrameWriter& operator=(FrameWriter&&) = delete;
  ~FrameWriter();

  /// True when a slot is the host's to write.
  bool has_free_slot() const;

  /// Decodes the base64 JPEG into a free slot, which then belongs to the
  /// desktop until `release`. Fails (keeping the slot) for no free slot, bad
  /// data or a picture larger than a slot.
  std::expected<WrittenFrame, std::string> write_jpeg(std::string_view base64);

  /// The desktop is done with `slot`; unknown or free slots are ignored.
  void release(std::uint8_t slot);

 private:
  FrameWriter(std::uint8_t* memory, void* decoder) : memory_(memory), decoder_(decoder) {}

  std::uint8_t* memory_ = nullptr;
  void* decoder_ = nullptr;  // a turbojpeg handle
  std::array<bool, browser_protocol::kSlotCount> lent_{};
  std::string jpeg_;
};

}  // namespace tarn_browser_host
