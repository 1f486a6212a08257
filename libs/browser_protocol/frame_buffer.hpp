#pragma once
// The frame memory the desktop shares with the browser host: one file of four
// slots, each holding at most one picture in premultiplied BGRA (cairo's
// ARGB32 on little-endian machines), rows top to bottom with no padding. The
// host writes a slot, announces it, and does not touch it again until the
// desktop has sent "frameDone" for it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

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

  /// Creates `path` exclusively (mode 0666 before the umask), gives it the
  /// whole length on disk and maps it shared. Fails with Io, leaving no file.
  static std::expected<std::unique_ptr<FrameBuffer>, FrameBufferError> create(const std::filesystem::path& path);

  /// Copies the picture of `width` x `height` pixels in `slot` into
  /// `destination`, which then holds exactly its bytes. Fails with NoSlot
  /// for a slot above 3, TooLarge for a picture over a slot, Io once
  /// released; `destination` is then unchanged.
  std::expected<void, FrameBufferError> copy_frame(std::uint8_t slot, std::uint32_t width, std::uint32_t height,
                                                   std::vector<std::uint8_t>& destination);

  /// Unmaps the memory; later copies fail with Io "the frame memory is released".
  void release();

 private:
  FrameBuffer(std::uint8_t* memory) : memory_(memory) {}
  /// The first `bytes` of `slot`, checked in the order NoSlot, TooLarge, released.
  std::expected<std::span<const std::uint8_t>, FrameBufferError> read_frame(std::uint64_t slot,
                                                                          std::uint64_t bytes) const;

  std::mutex lock_;
  std::uint8_t* memory_ = nullptr;
};

}  // namespace browser_protocol
