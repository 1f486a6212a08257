/*
 * Turns frames into length-prefixed JSON bytes and back. Outgoing, encode_frame builds prefix and
 * text in one string; incoming, read_frame pulls the prefix and then the text from a ByteSource
 * and hands the text to decode_frame_text. Failures come back as LinkError values whose kind
 * separates stream, size and text faults. check_hello judges a frame that has already been read
 * and touches no stream itself.
 */
#include "remote_wire/frame_codec.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace remote_wire {
namespace {

constexpr std::size_t kPrefix = 4;

LinkError stream_error(std::string text) { return LinkError{LinkError::Kind::Stream, std::move(text), 0}; }

// Fills `into` completely; false with `error` set when the stream fails or ends first.
std::expected<void, LinkError> read_exactly(ByteSource& source, char* into, std::size_t size) {
  std::size_t done = 0;
  // A source may give fewer bytes than asked, as pipes do, so reads repeat until the count is
  // full.
  while (done < size) {
    auto n = source.read_some(into + done, size - done);
    if (!n) return std::unexpected(stream_error(std::move(n.error())));
    // Callers come here with a frame already begun, so an end of stream is a failure and not a
    // clean finish.
    if (*n == 0) return std::unexpected(stream_error("the stream ended inside a frame"));
    done += *n;
  }
  return {};
}

}  // namespace

std::string link_error_text(const LinkError& error) {
  switch (error.kind) {
    case LinkError::Kind::Stream:
      return fmt::format("remote stream: {}", error.detail);
    case LinkError::Kind::Json:
      return fmt::format("remote frame: {}", error.detail);
    case LinkError::Kind::FrameTooLarge:
      return "remote frame exceeds its size limit";
    case LinkError::Kind::InvalidFrame:
      return "invalid remote frame";
    case LinkError::Kind::IncompatibleVersion:
      return fmt::format("remote protocol version {} is incompatible with {}", error.version, kProtocolVersion);
  }
  return "invalid remote frame";
}

std::expected<std::string, LinkError> encode_frame(const Frame& frame) {
  // The text is written behind room for its prefix, so the frame is one buffer.
  std::string out;
  out.reserve(128);
  out.append(kPrefix, '\0');
  tarn_core::json::detail::Codec<Frame>::write(out, frame);
  const std::size_t length = out.size() - kPrefix;
  // The length is known only once the text is written, so the limit is checked afterwards; passing
  // it also means the length fits the four prefix bytes.
  if (length > kMaxFrameLen) return std::unexpected(LinkError{LinkError::Kind::FrameTooLarge, {}, 0});
  // Highest byte first, with shifts of 24, 16, 8 and 0: a text of 76 bytes gets the prefix 00 00
  // 00 4c.
  for (std::size_t i = 0; i < kPrefix; ++i) {
    out[i] = static_cast<char>(length >> (8 * (kPrefix - 1 - i)) & 0xff);
  }
  return out;
}

std::expected<Frame, LinkError> decode_frame_text(std::string_view text) {
  auto frame = tarn_core::json::from_json<Frame>(text, {.objects_only = true});
  if (!frame) return std::unexpected(LinkError{LinkError::Kind::Json, std::move(frame.error().message), 0});
  return std::move(*frame);
}

std::expected<std::size_t, std::string> FdSource::read_some(char* into, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd_, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      // Saved first, because the calls that build the text may change errno.
      const int code = errno;
      return std::unexpected(fmt::format("{} (os error {})", std::strerror(code), code));
    }
  }
}

std::expected<std::size_t, std::string> MemorySource::read_some(char* into, std::size_t size) {
  // Once all bytes are handed out the last term is 0, which callers read as the end.
  const std::size_t n = std::min({size, piece_, bytes_.size() - at_});
  std::memcpy(into, bytes_.data() + at_, n);
  at_ += n;
  return n;
}

std::expected<std::optional<Frame>, LinkError> read_frame(ByteSource& source, std::size_t* length_out) {
  char prefix[kPrefix];
  // The first byte alone tells a clean end between frames from a cut one.
  auto first = source.read_some(prefix, 1);
  if (!first) return std::unexpected(stream_error(std::move(first.error())));
  if (*first == 0) return std::optional<Frame>();
  if (auto rest = read_exactly(source, prefix + 1, kPrefix - 1); !rest) return std::unexpected(rest.error());
  std::uint32_t length = 0;
  // The cast keeps bytes from 0x80 up from being sign-extended into the higher bits; 02 00 00 00
  // gives 33554432.
  for (char byte : prefix) length = length << 8 | static_cast<unsigned char>(byte);
  // Checked before anything is reserved, so a bad prefix costs no memory.
  if (length == 0 || length > kMaxFrameLen) return std::unexpected(LinkError{LinkError::Kind::FrameTooLarge, {}, 0});
  // Set before the text is read, so it holds a value even when the text is then cut short or
  // refused; a clean end leaves it untouched.
  if (length_out != nullptr) *length_out = length;
  std::string text(length, '\0');
  if (auto body = read_exactly(source, text.data(), length); !body) return std::unexpected(body.error());
  auto frame = decode_frame_text(text);
  if (!frame) return std::unexpected(frame.error());
  return std::optional<Frame>(std::move(*frame));
}

std::expected<std::optional<Uuid>, LinkError> check_hello(const Frame& frame) {
  if (frame.channel != 0) return std::unexpected(LinkError{LinkError::Kind::InvalidFrame, {}, 0});
  const auto* hello = std::get_if<message::Hello>(&frame.body);
  // Judged ahead of seq and ack, so a peer of another version is told about the version even if
  // its numbering differs too.
  if (hello != nullptr && hello->version != kProtocolVersion) {
    return std::unexpected(LinkError{LinkError::Kind::IncompatibleVersion, {}, hello->version});
  }
  if (hello == nullptr || frame.seq != 0 || frame.ack != 0) {
    return std::unexpected(LinkError{LinkError::Kind::InvalidFrame, {}, 0});
  }
  return hello->journal;
}

Frame hello_frame(std::optional<Uuid> journal, bool numbered_input) {
  return Frame{0, 0, 0, Message{message::Hello{kProtocolVersion, journal, numbered_input}}};
}

}  // namespace remote_wire
