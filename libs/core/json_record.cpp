/*
 * Supplies the non-template half of the JSON mapping: the failure texts, the lookup of variant
 * names, the search for a failure's place in the text, and number output. Codecs in the header
 * call the fail functions here, which set a message and an anchor in the shared ReadContext and
 * return false. While the calls unwind, each enclosing level adds its index with step(). For text
 * input, from_json finally hands that context to locate(), which walks the text a second time to
 * turn path and anchor into a line and column.
 */
#include "core/json_record.hpp"

#include "core/debug_text.hpp"
#include "core/json_position.hpp"

#include <fmt/format.h>

namespace tarn_core::json::detail {

namespace {

// A double as a plain decimal with at least one fractional digit and no
// exponent ("100000.0", "18446744073709552000.0"), the form found values take.
std::string plain_decimal(double d) {
  std::string s = fmt::format("{}", d);
  const auto e = s.find_first_of("eE");
  if (e == std::string::npos) {
    // A whole number such as 5 prints as "5" and gets ".0" appended, so it can't be mistaken for
    // an integer in a message.
    return s.find('.') == std::string::npos ? s + ".0" : s;
  }
  std::string sign;
  std::string mantissa = s.substr(0, e);
  const int exponent = std::stoi(s.substr(e + 1));
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  const auto dot = mantissa.find('.');
  // Where the decimal point falls once the exponent is applied, counted in digits from the left.
  // For "1.8446744073709552e+19" it is 1 + 19 = 20, and the 17 digits are padded with three zeros.
  // For "1.5e-07" it is 1 - 7 = -6, which gives "0." then six zeros then "15".
  const int point = static_cast<int>(dot == std::string::npos ? mantissa.size() : dot) + exponent;
  std::string digits = mantissa;
  if (dot != std::string::npos) {
    digits.erase(dot, 1);
  }
  const int n = static_cast<int>(digits.size());
  if (point >= n) {
    return sign + digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
  }
  if (point <= 0) {
    return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  }
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
}



// Leaves `index` untouched when nothing matches, so callers may use it only after a true result.
bool find_name(std::string_view name, const std::string_view* names, std::size_t n, std::size_t& index) {
  for (std::size_t i = 0; i < n; ++i) {
    if (names[i] == name) {
      index = i;
      return true;
    }
  }
  return false;
}

Anchor type_anchor(const Value& v) { return v.is_object() || v.is_array() ? Anchor::Start : Anchor::End; }

// Finds where in the text the failing value stands, by walking the text again
// along the failure's path. Only failures pay for this.
class Locator final : public SaxEvents {
 public:
  Locator(std::vector<std::uint32_t> target, Anchor anchor) : target_(std::move(target)), anchor_(anchor) {}

  bool scalar(Kind kind, std::string_view number, bool) override {
    // offset() is not promised to be exact at number events, so the end is computed from the
    // number's own view, which must point into `text`.
    const std::size_t end =
        kind == Kind::Number ? static_cast<std::size_t>(number.data() + number.size() - text.data()) : offset();
    return scalar_at(end);
  }
  bool string(std::string&) override { return scalar_at(offset()); }
  bool start(bool object) override {
    // Counts this value in its parent array before the comparison; the frame is pushed only
    // afterwards, because a value's path has as many steps as there are containers around it.
    begin_value();
    if (at_target()) {
      if (anchor_ == Anchor::Start || anchor_ == Anchor::StartPeek) {
        // The opening bracket has already been read here, so Start steps back over it and
        // StartPeek keeps it counted.
        return stop(offset() - (anchor_ == Anchor::Start ? 1 : 0));
      }
      // An End anchor on a container has to wait for its closing bracket. end() recognises it by
      // the stack shrinking back to this depth; containers nested inside close at greater depths.
      waiting_for_ = static_cast<long>(stack_.size());
    }
    stack_.push_back(Frame{object, -1});
    return true;
  }
  bool key(std::string&) override {
    // Object members are counted here and array elements in begin_value(), so each child advances
    // the index once.
    ++stack_.back().child;
    if (anchor_ == Anchor::Key && at_target()) {
      return stop(offset());
    }
    return true;
  }
  bool end() override {
    stack_.pop_back();
    if (waiting_for_ == static_cast<long>(stack_.size())) {
      return stop(offset());
    }
    return true;
  }
  void syntax_error(std::size_t, std::string_view, int, std::string_view) override {}

  std::optional<std::size_t> found;

 private:
  struct Frame {
    bool object;
    // Index of the child being read, -1 before the first one.
    long child;
  };
  void begin_value() {
    if (!stack_.empty() && !stack_.back().object) {
      ++stack_.back().child;
    }
  }
  // True when the indexes on the stack equal the target path. An empty path matches the root
  // value, which is met while the stack is empty.
  bool at_target() const {
    if (stack_.size() != target_.size()) {
      return false;
    }
    for (std::size_t i = 0; i < target_.size(); ++i) {
      if (stack_[i].child != static_cast<long>(target_[i])) {
        return false;
      }
    }
    return true;
  }
  bool scalar_at(std::size_t end) {
    begin_value();
    if (!at_target()) {
      return true;
    }
    if (anchor_ == Anchor::Start || anchor_ == Anchor::StartPeek) {
      // A scalar is reported after it was read, so its start is found by skipping blanks and
      // separators from the previous token's end. In {"a": 5} the key ends at offset 4, the skip
      // passes the colon and the space, and Start gives 6, StartPeek 7.
      std::size_t start = last_end;
      while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' ||
                                     text[start] == '\r' || text[start] == ',' || text[start] == ':')) {
        ++start;
      }
      return stop(start + (anchor_ == Anchor::StartPeek ? 1 : 0));
    }
    return stop(end);
  }
  bool stop(std::size_t at) {
    found = at;
    return false;
  }

  std::vector<std::uint32_t> target_;
  Anchor anchor_;
  std::vector<Frame> stack_;
  // -1 equals no stack depth, so end() stops nothing until a target container is open.
  long waiting_for_ = -1;
};

}  // namespace

std::string found(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return fmt::format("boolean `{}`", *v.as_bool());
    case Value::Type::Number:
      // Signed is tried before unsigned, and an integer that fits neither is described as floating
      // point.
      if (auto i = v.as_i64()) {
        return fmt::format("integer `{}`", *i);
      }
      if (auto u = v.as_u64()) {
        return fmt::format("integer `{}`", *u);
      }
      return fmt::format("floating point `{}`", plain_decimal(*v.as_double()));
    case Value::Type::String:
      return "string " + debug_quoted(*v.as_string());
    case Value::Type::Array:
      return "sequence";
    case Value::Type::Object:
      return "map";
  }
  return "null";
}

// Callers handle n == 0 themselves; here it would yield a bare "one of ".
std::string one_of(const std::string_view* names, std::size_t n) {
  if (n == 1) {
    return fmt::format("`{}`", names[0]);
  }
  if (n == 2) {
    return fmt::format("`{}` or `{}`", names[0], names[1]);
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    out += fmt::format("{}`{}`", i > 0 ? ", " : "", names[i]);
  }
  return out;
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found(v), expected);
}

// An integer that is merely out of range is an invalid value: 300 read as u8 gives "invalid value:
// integer `300`, expected u8". Other input, including integers too large for both 64-bit forms, is
// an invalid type.
bool fail_integer(const Value& v, std::string_view type, ReadContext& cx) {
  if (v.is_number() && v.is_integer() && (v.as_i64() || v.as_u64())) {
    return cx.fail(fmt::format("invalid value: {}, expected {}", found(v), type), Anchor::End);
  }
  return cx.fail(invalid_type(v, type), type_anchor(v));
}

// On success with an object, only the name has been resolved; unless `unit` is set, the caller
// must still read the member's value, as read_external does.
bool read_enum_name(const Value& v, const std::string_view* names, std::size_t n, std::size_t& index,
                    ReadContext& cx, bool unit) {
  if (const std::string* s = v.as_string()) {
    return find_name(*s, names, n, index) || cx.fail(unknown_variant(*s, names, n));
  }
  if (const Object* o = v.as_object()) {
    if (o->size() != 1) {
      return cx.fail("invalid value: map, expected map with a single key");
    }
    const auto& [key, value] = *o->begin();
    if (!find_name(key, names, n, index)) {
      // fail() clears the path, so step() has to come after it. The index is 0 because the object
      // has exactly one member.
      cx.fail(unknown_variant(key, names, n), Anchor::Key);
      return cx.step(0);
    }
    if (unit && !value.is_null()) {
      cx.fail(invalid_type(value, "unit"), type_anchor(value));
      return cx.step(0);
    }
    return true;
  }
  // Unbuffered text gets a syntax-like message at the value's first character; parsed values and
  // buffered union content get the type message instead.
  if (cx.text && !cx.buffered) {
    return cx.fail("expected value", Anchor::StartPeek);
  }
  return cx.fail(invalid_type(v, "string or map"));
}

// Adds no step for the tag's place, since that differs by form: the adjacent readers add it, and
// read_internal drops the path altogether.
bool variant_index(const Value& tag, const std::string_view* names, std::size_t n, std::size_t& index,
                   ReadContext& cx, bool numbered) {
  // A tag that is no unsigned number, or any number when `numbered` is off, falls through to the
  // name lookup and fails there as an invalid type unless it is a string.
  if (auto number = tag.as_u64(); numbered && number) {
    if (*number >= n) {
      return cx.fail(fmt::format("invalid value: {}, expected variant index 0 <= i < {}", found(tag), n));
    }
    index = static_cast<std::size_t>(*number);
    return true;
  }
  const std::string* s = tag.as_string();
  if (s == nullptr) {
    return cx.fail(invalid_type(tag, "variant identifier"));
  }
  return find_name(*s, names, n, index) || cx.fail(unknown_variant(*s, names, n));
}

bool fail_uint128(const Value& v, ReadContext& cx) {
  if (v.is_number() && v.is_integer()) {
    // Quotes the number's own text, because found() would show an integer beyond 64 bits as a
    // rounded floating point.
    return cx.fail(fmt::format("invalid value: integer `{}`, expected u128", *v.number_text()), Anchor::End);
  }
  return cx.fail(invalid_type(v, "u128"), type_anchor(v));
}

bool fail_unit_expected(const Value& v, ReadContext& cx) { return cx.fail(invalid_type(v, "unit"), type_anchor(v)); }

std::string adjacent_unknown_member(std::string_view key, const Tagging& tagging) {
  return fmt::format("invalid value: string {}, expected {} or {}", debug_quoted(key), debug_quoted(tagging.tag),
                     debug_quoted(tagging.content));
}

std::string struct_expectation(std::string_view name, std::string_view variant_of) {
  if (variant_of.empty()) {
    return fmt::format("struct {}", name);
  }
  return fmt::format("struct variant {}::{}", variant_of, name);
}

std::string union_expectation(std::string_view form, std::string_view name) { return fmt::format("{} {}", form, name); }

std::string unit_variant_expectation(std::string_view union_name, std::string_view variant) {
  return fmt::format("unit variant {}::{}", union_name, variant);
}

std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t n) {
  if (n == 0) {
    return fmt::format("unknown variant `{}`, there are no variants", name);
  }
  return fmt::format("unknown variant `{}`, expected {}", name, one_of(names, n));
}

std::string unknown_field(std::string_view key, const std::string_view* keys, std::size_t n) {
  if (n == 0) {
    return fmt::format("unknown field `{}`, there are no fields", key);
  }
  return fmt::format("unknown field `{}`, expected {}", key, one_of(keys, n));
}

bool fail_length(std::size_t got, std::string_view expectation, std::size_t members, ReadContext& cx) {
  return cx.fail(fmt::format("invalid length {}, expected {} with {} element{}", got, expectation, members,
                             members == 1 ? "" : "s"));
}

// `got` counts the elements given and `took` those the reader could use. An internally tagged
// variant without data, read from a tag and two more elements, reports "invalid length 2, expected
// 0 elements in sequence".
bool fail_too_long(std::size_t got, std::size_t took, ReadContext& cx) {
  if (cx.buffered) {
    return cx.fail(
        fmt::format("invalid length {}, expected {} element{} in sequence", got, took, took == 1 ? "" : "s"));
  }
  return cx.fail(fmt::format("invalid length {}, expected fewer elements in array", got));
}

std::string pair_expectation() { return "a tuple of size 2"; }

bool fail_pair_length(std::size_t got, ReadContext& cx) {
  return cx.fail(fmt::format("invalid length {}, expected {}", got, pair_expectation()));
}

Error locate(std::string_view text, const ReadContext& cx) {
  // Steps were recorded innermost first while unwinding; Locator compares from the root down,
  // hence the reversal.
  std::vector<std::uint32_t> target(cx.path.rbegin(), cx.path.rend());
  Locator locator(std::move(target), cx.anchor);
  sax_walk(text, locator);
  // If the walk never reaches the target, the position falls back to the end of the text.
  return error_at(text, locator.found.value_or(text.size()), cx.message);
}

// Locator counts keys as they occur in the text, so repeated keys merged into one member would
// shift the indexes after it; refusing them avoids that.
std::expected<Value, Error> parse_for_read(std::string_view text) { return parse(text, Duplicates::Refuse); }

void append_integer(std::string& out, long long i) { fmt::format_to(std::back_inserter(out), "{}", i); }
void append_unsigned(std::string& out, unsigned long long i) { fmt::format_to(std::back_inserter(out), "{}", i); }
// Goes through the Value writer so that a double reads the same whether written directly or by way
// of to_value().
void append_double(std::string& out, double d) { out += write(Value(d)); }

}  // namespace tarn_core::json::detail
