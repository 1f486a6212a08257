#pragma once
// The frame memory the desktop shares with the browser host: one memory file
// of four slots, each holding at most one picture in premultiplied BGRA
// (cairo's ARGB32 on little-endian machines), rows top to bottom with no
// padding. The host writes a slot, announces it, and does not touch it again
// until the desktop has sent "frameDone" for it. The file is sealed against
// shrinking: a host that cuts it would otherwise take the pages from under
// the desktop's copy, which then dies of SIGBUS.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/unique_fd.hpp"

namespace browser_protocol {

inline constexpr std::size_t kSlotCount = 4;
inline constexpr std::size_t kSlotBytes = 41'943'040;  // 40 MiB
inline constexpr std::size_t kFrameMemoryBytes = kSlotCount * kSlotBytes;

struct FrameBufferError {
  enum class Kind { Io, NoSlot, TooLarge };
  Kind kind = Kind::Io;
  std::string io;           // the system's text of Io
  std::uint64_t value = 0;  // the slot of NoSlot, the byte count of TooLarge

  static FrameBufferError released();
  friend bool operator==(const FrameBufferError&, const FrameBufferError&) = default;
};

/// The byte count of a `width` x `height` picture, or nothing when it does not
/// fit 64 bits (2^31 x 2^31 pixels would wrap to 0).
std::optional<std::uint64_t> frame_bytes(std::uint32_t width, std::uint32_t height);

/// "frame memory: {}", "slot {} does not exist" or
/// "a {} byte frame does not fit a slot of 41943040 bytes".
std::string frame_buffer_error_message(const FrameBufferError& error);

/// The desktop's mapping of the frame memory. Reads are serialised by its own
/// lock; once released every read fails.
class FrameBuffer {
 public:
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;
  ~FrameBuffer();

  /// Makes an anonymous memory file, reserves its whole length, seals it
  /// against shrinking (and against further seals) and maps it shared. Fails
  /// with Io.
  static std::expected<std::unique_ptr<FrameBuffer>, FrameBufferError> create();

  /// The path the host opens the memory by: this process's descriptor of it
  /// under /proc, valid while the buffer lives.
  std::string host_path() const;

  /// Copies the picture of `width` x `height` pixels in `slot` into
  /// `destination`, which then holds exactly its bytes. Fails with NoSlot
  /// for a slot above 3, TooLarge for a picture over a slot (its count
  /// saturated at the largest 64-bit number when it does not fit), Io once
  /// released; `destination` is then unchanged.
  std::expected<void, FrameBufferError> copy_frame(std::uint8_t slot, std::uint32_t width, std::uint32_t height,
                                                   std::vector<std::uint8_t>& destination);

  /// Unmaps and closes the memory; later copies fail with Io "the frame memory is released".
  void release();

 private:
  FrameBuffer(tarn_core::UniqueFd file, std::uint8_t* memory) : file_(std::move(file)), memory_(memory) {}
  /// The first `bytes` of `slot`, checked in the order NoSlot, TooLarge, released.
  std::expected<std::span<const std::uint8_t>, FrameBufferError> read_frame(std::uint64_t slot,
                                                                          std::uint64_t bytes) const;

  tarn_core::UniqueFd file_;
  std::mutex lock_;
  std::uint8_t* memory_ = nullptr;
};

}  // namespace browser_protocol
