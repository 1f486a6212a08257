#pragma once
// Internal to the JSON layer: the event walk over JSON text and the positions
// and syntax texts that reading failures carry. Not for use outside libs/core/json*.

#include "core/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn_core::json::detail {

struct TextPosition {
  std::size_t line;    // from 1
  std::size_t column;  // bytes since the line's start
};

/// Line and column after the first `offset` bytes of `text`.
TextPosition position_of(std::string_view text, std::size_t offset);

/// `message` with " at line {} column {}" for the first `offset` bytes.
Error error_at(std::string_view text, std::size_t offset, std::string message);

/// Receives the events of one walk over JSON text; returning false stops it.
class SaxEvents {
 public:
  enum class Kind { Null, Bool, Number };
  virtual ~SaxEvents() = default;
  virtual bool scalar(Kind kind, std::string_view number, bool b) = 0;
  virtual bool string(std::string& s) = 0;
  virtual bool start(bool object) = 0;
  virtual bool key(std::string& k) = 0;
  virtual bool end() = 0;
  virtual void syntax_error(std::size_t position, std::string_view last_token, int id, std::string_view what) = 0;

  /// Bytes read so far; exact at start, key, string and end events.
  std::size_t offset() const;
  /// The text of the number just reported.
  std::string_view number_text() const;

  std::string_view text;
  const char* const* cursor = nullptr;
  std::size_t last_end = 0;     // where the last reported token ended
  bool last_was_start = false;  // that token opened an array or object
};

/// Walks `text` with nlohmann's SAX parser; false when a handler stopped it or
/// the text is not JSON (then `syntax_error` was called, unless a handler stopped).
bool sax_walk(std::string_view text, SaxEvents& events);

/// The display text for a syntax failure that nlohmann reported.
Error syntax_error_text(std::string_view text, std::size_t position, std::string_view last_token, int id,
                        std::string_view what, std::size_t last_end, bool last_was_start);

}  // namespace tarn_core::json::detail
