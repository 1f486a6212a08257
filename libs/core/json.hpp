#pragma once
// The JSON value of every file and wire format: objects keep their members in
// the order of the text, numbers keep their exact source text (so integers
// wider than 64 bits survive a round trip), and the reader's failures carry
// the English texts and positions that callers show.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarn_core::json {

/// A reading failure. `message` is the full display text ("missing field `id`",
/// "trailing characters at line 1 column 5"); line and column are 0 when the
/// failure has no position (read from a parsed value).
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  // The key of the top-level member whose value holds a syntax fault; empty
  // when the fault lies elsewhere (so a caller can name the argument at fault).
  std::string member;
};

class Value;
using Array = std::vector<Value>;

/// A JSON object: members in insertion (text) order, keys unique.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object();
  Object(std::initializer_list<Member> members);
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  /// The value under `key`, or nullptr when the object has no such member.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  /// Replaces the value of an existing `key` in place, else appends the member.
  void set(std::string key, Value value);
  /// Appends without looking for `key`; the caller knows it is not present yet.
  void append(std::string key, Value value);
  /// Removes the member under `key`; false when there was none.
  bool erase(std::string_view key);

  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  void reserve(std::size_t n) { members_.reserve(n); }
  iterator begin() { return members_.begin(); }
  iterator end() { return members_.end(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
};

/// One JSON value: null, boolean, number, string, array or object.
class Value {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) : data_(b) {}
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) : data_(Number{integer_text(i)}) {}
  /// A non-finite double becomes null (JSON has no such numbers).
  Value(double d);
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  /// A number from its decimal text, kept byte-exact. The text must be a valid
  /// JSON number (as the parser hands it over); it is not checked here.
  static Value number_from_text(std::string text);

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }
  /// True for a number written without fraction or exponent.
  bool is_integer() const;

  std::optional<bool> as_bool() const;
  /// The number as a signed 64-bit integer; none for a non-integer, one out of
  /// range, or a value that is no number.
  std::optional<std::int64_t> as_i64() const;
  /// As as_i64(), for unsigned 64-bit integers.
  std::optional<std::uint64_t> as_u64() const;
  /// Any number as the nearest double; none for a value that is no number.
  std::optional<double> as_double() const;
  /// The exact source text of a number; nullptr for a value that is no number.
  const std::string* number_text() const;
  /// The string, or nullptr for a value that is no string.
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  struct Number {
    std::string text;
    friend bool operator==(const Number&, const Number&) = default;
  };
  template <typename I>
  static std::string integer_text(I i) {
    if constexpr (std::is_signed_v<I>) {
      return signed_text(static_cast<long long>(i));
    } else {
      return unsigned_text(static_cast<unsigned long long>(i));
    }
  }
  static std::string signed_text(long long i);
  static std::string unsigned_text(unsigned long long i);

  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

/// What the parser does with a key repeated in one object.
enum class Duplicates {
  Refuse,    // fail with "duplicate field `{}`" (files, wire frames, answers)
  KeepLast,  // the last value counts, at the position of the first (IPC arguments)
};

/// Parses one JSON text: nothing but white space may follow the value, arrays and
/// objects nest at most 128 deep. Failures end with " at line {} column {}".
std::expected<Value, Error> parse(std::string_view text, Duplicates duplicates = Duplicates::Refuse);

/// Writes `value` compactly: no white space between tokens.
std::string write(const Value& value);

/// Writes `value` indented by two spaces per level, "key": value, each member
/// or element on its own line; empty arrays and objects stay "[]" and "{}".
std::string write_pretty(const Value& value);

/// Appends `text` as a quoted JSON string (quote, backslash and control
/// characters escaped, everything else unchanged) to `out`.
void write_string(std::string& out, std::string_view text);

}  // namespace tarn_core::json
