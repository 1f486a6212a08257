#pragma once
// The byte level of the link, the same on both ends: a frame is a 4-byte
// big-endian length and that many bytes of compact JSON, one `Frame` record.
// Also the link's failure with its texts and the check of the first frame.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "remote_wire/link_messages.hpp"
#include "remote_wire/uuid.hpp"

namespace remote_wire {

/// The largest JSON text of one frame, the prefix not counted.
inline constexpr std::uint32_t kMaxFrameLen = 33'554'432;
/// Both ends carry this in their `hello`.
inline constexpr std::uint32_t kProtocolVersion = 5;

struct LinkError {
  enum class Kind {
    Stream,               // the byte stream failed or ended inside a frame
    Json,                 // the text is no frame
    FrameTooLarge,        // a length of 0 or above the limit
    InvalidFrame,         // a frame not allowed at this point
    IncompatibleVersion,  // the peer speaks another protocol version
  };
  Kind kind = Kind::InvalidFrame;
  std::string detail;         // the stream's or the reader's text
  std::uint32_t version = 0;  // the peer's, for IncompatibleVersion
  friend bool operator==(const LinkError&, const LinkError&) = default;
};

/// "remote stream: {}", "remote frame: {}", "remote frame exceeds its size
/// limit", "invalid remote frame", "remote protocol version {} is incompatible
/// with {}" (the peer's version, then ours).
std::string link_error_text(const LinkError& error);

/// The bytes of one frame, prefix and text; FrameTooLarge when the text passes the limit.
std::expected<std::string, LinkError> encode_frame(const Frame& frame);

/// Reads one frame's JSON text (white space may surround it); Json on any fault.
std::expected<Frame, LinkError> decode_frame_text(std::string_view text);

/// Where frames come from: a pipe, a socket, or bytes in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Reads up to `size` bytes; 0 at the end; the failure's text on error.
  virtual std::expected<std::size_t, std::string> read_some(char* into, std::size_t size) = 0;
};

/// A file descriptor, read as it is (interrupted reads are retried). Not owned.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::expected<std::size_t, std::string> read_some(char* into, std::size_t size) override;

 private:
  int fd_;
};

/// Bytes in memory (a copy), handed out in pieces of at most `piece` bytes.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes, std::size_t piece = SIZE_MAX) : bytes_(std::move(bytes)), piece_(piece) {}
  std::expected<std::size_t, std::string> read_some(char* into, std::size_t size) override;

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  std::size_t piece_;
};

/// The next frame; none when the stream ended exactly between two frames.
/// After a failure the stream is out of step and must not be read further.
/// `length`, when given, receives the length of the frame's text.
std::expected<std::optional<Frame>, LinkError> read_frame(ByteSource& source, std::size_t* length = nullptr);

/// Judges the first frame from the peer: it must be a `hello` on channel 0
/// with our version and seq and ack 0. Gives the greeting's journal, if any.
std::expected<std::optional<Uuid>, LinkError> check_hello(const Frame& frame);

/// The greeting each end sends first: channel 0, seq 0, ack 0; a server sets
/// `numbered_input` when it writes each numbered terminal input once.
Frame hello_frame(std::optional<Uuid> journal, bool numbered_input = false);

}  // namespace remote_wire
