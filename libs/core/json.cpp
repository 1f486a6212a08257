/*
 * Reads JSON text into a Value tree and writes such a tree back as text. parse turns away a byte
 * order mark, then lets sax_walk drive nlohmann's SAX parser, whose events an adapter passes on to
 * a Builder that fills the containers open on its stack. A cursor shared by the iterator and the
 * event handler tells how far the lexer has read; number texts and error positions are worked out
 * from it. Failures reported by nlohmann go through syntax_error_text, which maps its wording onto
 * this module's own messages. The writer walks the finished tree recursively and copies number
 * text unchanged.
 */
#include "core/json.hpp"

#include "core/json_position.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_set>

namespace tarn_core::json {

// ---- Object ---------------------------------------------------------------

Object::Object() = default;
Object::Object(std::initializer_list<Member> members) : members_(members) {}
// Defaulted here because Value is still an incomplete type where the header declares Object.
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

const Value* Object::find(std::string_view key) const {
  for (const auto& [k, v] : members_) {
    if (k == key) {
      return &v;
    }
  }
  return nullptr;
}

Value* Object::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

// The lookup is a linear scan, so filling an object of n members this way compares on the order of
// n² keys; append skips the scan.
void Object::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
}

void Object::append(std::string key, Value value) { members_.emplace_back(std::move(key), std::move(value)); }

bool Object::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      // Later members move down one place and keep their order; pointers and iterators to them no
      // longer hold.
      members_.erase(it);
      return true;
    }
  }
  return false;
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

// ---- Value ----------------------------------------------------------------

Value::Value(double d) {
  if (!std::isfinite(d)) {
    return;  // stays null
  }
  // fmt picks the shortest text that reads back as the same double: 0.1 stays "0.1", while 3.0
  // comes out as "3" and needs the suffix below.
  std::string text = fmt::format("{}", d);
  if (text.find_first_of(".eE") == std::string::npos) {
    text += ".0";  // a whole double still reads back as floating point
  }
  data_ = Number{std::move(text)};
}

Value Value::number_from_text(std::string text) {
  Value v;
  v.data_ = Number{std::move(text)};
  return v;
}

std::string Value::signed_text(long long i) { return fmt::format("{}", i); }
std::string Value::unsigned_text(unsigned long long i) { return fmt::format("{}", i); }

// Judged by spelling, not by value: 100 is an integer, 100.0 and 1e2 are not.
bool Value::is_integer() const {
  const auto* n = std::get_if<Number>(&data_);
  return n != nullptr && n->text.find_first_of(".eE") == std::string::npos;
}

std::optional<bool> Value::as_bool() const {
  if (const auto* b = std::get_if<bool>(&data_)) {
    return *b;
  }
  return std::nullopt;
}

// Converts the whole text or nothing. The unsigned case looks at the minus sign itself, because
// from_chars accepts one for signed types only.
template <typename I>
static std::optional<I> integer_of(const std::string& text) {
  I out{};
  const char* first = text.data();
  const char* last = first + text.size();
  if constexpr (std::is_unsigned_v<I>) {
    if (first != last && *first == '-') {
      // "-0" is zero; any other negative number is out of range.
      if (last - first == 2 && first[1] == '0') {
        return I{0};
      }
      return std::nullopt;
    }
  }
  auto [end, ec] = std::from_chars(first, last, out);
  // Overflow shows up in ec, and a stop before the end of the text in end; either one gives no
  // value rather than a clipped one.
  if (ec != std::errc() || end != last) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (!is_integer()) {
    return std::nullopt;
  }
  return integer_of<std::int64_t>(std::get<Number>(data_).text);
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (!is_integer()) {
    return std::nullopt;
  }
  return integer_of<std::uint64_t>(std::get<Number>(data_).text);
}

std::optional<double> Value::as_double() const {
  const auto* n = std::get_if<Number>(&data_);
  if (n == nullptr) {
    return std::nullopt;
  }
  double out = 0;
  const char* first = n->text.data();
  auto [end, ec] = std::from_chars(first, first + n->text.size(), out);
  // from_chars does not say which end of the range was crossed, so the exponent's sign decides:
  // 1e-400 gives 0, -1e400 gives minus infinity.
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: a negative exponent underflows to zero, else an infinity.
    const bool tiny = n->text.find("e-") != std::string::npos || n->text.find("E-") != std::string::npos;
    const double magnitude = tiny ? 0.0 : HUGE_VAL;
    return n->text.front() == '-' ? -magnitude : magnitude;
  }
  if (ec != std::errc()) {
    return std::nullopt;
  }
  return out;
}

const std::string* Value::number_text() const {
  const auto* n = std::get_if<Number>(&data_);
  return n == nullptr ? nullptr : &n->text;
}

// ---- positions ------------------------------------------------------------

namespace detail {

TextPosition position_of(std::string_view text, std::size_t offset) {
  TextPosition p{1, 0};
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

Error error_at(std::string_view text, std::size_t offset, std::string message) {
  const TextPosition p = position_of(text, offset);
  return Error{fmt::format("{} at line {} column {}", message, p.line, p.column), p.line, p.column};
}

// An input iterator over the text that publishes how far the lexer has read,
// so the SAX handler knows where each event stands.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Points at one variable outside the iterator, so a copy made by nlohmann still reports its
  // progress to the same place.
  const char** cursor = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    *cursor = p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p == b.p; }
  friend bool operator!=(const CountingIterator& a, const CountingIterator& b) { return a.p != b.p; }
};

// Runs one parse and returns false as soon as a handler refuses an event or the text is malformed.
// Handlers that stop the walk themselves must record their own error, since syntax_error is not
// called for them.
bool sax_walk(std::string_view text, SaxEvents& events) {
  const char* cursor = text.data();
  CountingIterator first{text.data(), &cursor};
  CountingIterator last{text.data() + text.size(), &cursor};
  // The cursor is a local variable, so offset() and number_text() may be used only until this
  // function returns.
  events.cursor = &cursor;
  events.text = text;
  struct Adapter {
    SaxEvents& e;
    // Remembers where the last reported token ended, for syntax positions.
    bool mark(bool ok, bool start = false) {
      // Runs after the handler, with the cursor still just past the token: nlohmann reports a
      // string, literal or bracket before it reads on.
      e.last_end = e.offset();
      e.last_was_start = start;
      return ok;
    }
    // Ignores the value nlohmann converted and passes the source spelling on, which keeps digits
    // that a double or a 64-bit integer would lose. The end comes from that text, not from the
    // cursor, which may already stand one character further.
    bool number() {
      const std::string_view n = e.number_text();
      const bool ok = e.scalar(SaxEvents::Kind::Number, n, false);
      e.last_end = static_cast<std::size_t>(n.data() + n.size() - e.text.data());
      e.last_was_start = false;
      return ok;
    }
    bool null() { return mark(e.scalar(SaxEvents::Kind::Null, {}, false)); }
    bool boolean(bool b) { return mark(e.scalar(SaxEvents::Kind::Bool, {}, b)); }
    bool number_integer(std::int64_t) { return number(); }
    bool number_unsigned(std::uint64_t) { return number(); }
    bool number_float(double, const std::string&) { return number(); }
    bool string(std::string& s) { return mark(e.string(s)); }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) { return mark(e.start(true), true); }
    bool key(std::string& k) { return mark(e.key(k)); }
    bool end_object() { return mark(e.end()); }
    bool start_array(std::size_t) { return mark(e.start(false), true); }
    bool end_array() { return mark(e.end()); }
    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
      e.syntax_error(position, last_token, ex.id, ex.what());
      return false;
    }
  } adapter{events};
  try {
    // The two flags demand the end of the input after the value and refuse comments.
    return nlohmann::json::sax_parse(first, last, &adapter, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    // With no token or error id at hand, the cursor is the best position known.
    events.syntax_error(static_cast<std::size_t>(cursor - text.data()), "", 0, ex.what());
    return false;
  }
}

// Recovers the number's spelling by walking back from the cursor. In "[12]" the lexer has read the
// bracket too, so end drops from 4 to 3 and begin walks back to 1, giving "12". In "12" the text
// ends on a digit, which belongs to the number, so nothing is dropped.
std::string_view SaxEvents::number_text() const {
  // The lexer has read one character past the number unless the text ended.
  std::size_t end = static_cast<std::size_t>(*cursor - text.data());
  const bool ended_on_digit = end == text.size() && end > 0 && text[end - 1] >= '0' && text[end - 1] <= '9';
  if (!ended_on_digit && end > 0) {
    --end;
  }
  std::size_t begin = end;
  while (begin > 0) {
    const char c = text[begin - 1];
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
      --begin;
    } else {
      break;
    }
  }
  return text.substr(begin, end - begin);
}

std::size_t SaxEvents::offset() const { return static_cast<std::size_t>(*cursor - text.data()); }

namespace {

bool has(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// The last non-white character before `offset`, or 0 at the start.
char previous_token_char(std::string_view text, std::size_t offset) {
  while (offset > 0) {
    const char c = text[--offset];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return c;
    }
  }
  return 0;
}

}  // namespace

// Picks message and position by searching nlohmann's exception text for known phrases, so the
// phrases must match the wording of the library in use. The order of the tests matters: trailing
// text comes first, then tokens the lexer refused, then valid tokens in the wrong place, sorted by
// what the parser was reading.
Error syntax_error_text(std::string_view text, std::size_t position, std::string_view last_token, int id,
                        std::string_view what, std::size_t last_end, bool last_was_start) {
  const std::size_t end = text.size();
  // nlohmann's id for a number too large for a double; 1e400 fails here even though numbers are
  // kept as text.
  if (id == 406) {
    return error_at(text, position, "number out of range");
  }
  // A well-formed token in the wrong place: it starts at the first character after
  // the last reported token, past one separator when a key or value was expected.
  const bool eof = has(what, "unexpected end of input");
  std::size_t start = std::min(last_end, end);
  auto skip_white = [&] {
    while (start < end && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' || text[start] == '\r')) {
      ++start;
    }
  };
  skip_white();
  // In "[1,]" the last token ends at 2, where the comma stands; stepping over it puts start on the
  // bracket at 3. Right after an opening bracket no separator is due, so in "[,1]" the comma
  // itself is at fault and is not skipped.
  const bool wants_item = has(what, "while parsing value") || has(what, "while parsing object key");
  if (wants_item && !has(what, "; expected end of input") && !last_was_start && start < end &&
      (text[start] == ',' || text[start] == ':')) {
    ++start;
    skip_white();
  }
  // Must precede the lexer branch, because the trailing text may itself be an unreadable token.
  // For "1," start is 1 and the error stands at column 2.
  if (has(what, "; expected end of input")) {
    return error_at(text, start + 1, "trailing characters");
  }
  if (has(what, "; last read:")) {
    // The lexer refused the token; `position` is just past the character it stopped on.
    const bool at_eof = position > end;  // nlohmann counts the end of input as a read
    if (has(what, "missing closing quote")) {
      return error_at(text, end, "EOF while parsing a string");
    }
    if (has(what, "control character")) {
      return error_at(text, position, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (has(what, "forbidden character after backslash") || has(what, "must be followed by 4 hex digits")) {
      return at_eof ? error_at(text, end, "EOF while parsing a string") : error_at(text, position, "invalid escape");
    }
    if (has(what, "surrogate")) {
      return at_eof ? error_at(text, end, "EOF while parsing a string")
                    : error_at(text, position, "lone leading surrogate in hex escape");
    }
    if (has(what, "ill-formed UTF-8") || has(what, "BOM")) {
      return error_at(text, position, has(what, "BOM") ? "expected value" : "invalid unicode code point");
    }
    if (has(what, "invalid number") || has(what, "invalid literal")) {
      // A literal or number cut off by the end of the text: "tru" has 3 bytes, but the failed
      // fourth read makes position 4.
      if (at_eof && !last_token.empty() && last_token.find('<') == std::string_view::npos) {
        return error_at(text, end, "EOF while parsing a value");
      }
      const char first = last_token.empty() ? 0 : last_token.front();
      if (has(what, "invalid literal")) {
        // A token that began like true, false or null and then went wrong, such as "nul]", gets
        // "expected ident"; a wrong first character, as in "x", gets "expected value".
        const bool ident = first == 't' || first == 'f' || first == 'n';
        return error_at(text, position, ident && last_token.size() > 1 ? "expected ident" : "expected value");
      }
      return error_at(text, position, "invalid number");
    }
    return error_at(text, position, "expected value");
  }
  // Shows what stood before the offending token, which separates an empty container from one that
  // was broken off after a comma.
  const char before = previous_token_char(text, start);
  if (has(what, "while parsing object separator")) {
    return eof ? error_at(text, end, "EOF while parsing an object") : error_at(text, start + 1, "expected `:`");
  }
  if (has(what, "while parsing object key")) {
    if (eof) {
      // "{" ends inside the object, while "{"a":1," ends where another member was due.
      return error_at(text, end, before == '{' ? "EOF while parsing an object" : "EOF while parsing a value");
    }
    return error_at(text, start + 1, start < end && text[start] == '}' ? "trailing comma" : "key must be a string");
  }
  if (has(what, "while parsing object -")) {
    return eof ? error_at(text, end, "EOF while parsing an object") : error_at(text, start + 1, "expected `,` or `}`");
  }
  if (has(what, "while parsing array -")) {
    return eof ? error_at(text, end, "EOF while parsing a list") : error_at(text, start + 1, "expected `,` or `]`");
  }
  if (eof) {
    return error_at(text, end, before == '[' ? "EOF while parsing a list" : "EOF while parsing a value");
  }
  // For "[1,]" start is 3 and the character before it is a comma, so the error names the bracket
  // at column 4.
  if (start < end && text[start] == ']' && before == ',') {
    return error_at(text, start + 1, "trailing comma");
  }
  return error_at(text, start + 1, "expected value");
}

}  // namespace detail

// ---- parser ---------------------------------------------------------------

namespace {

constexpr std::size_t kMaxDepth = 128;
constexpr std::size_t kIndexFrom = 32;  // members before a key index pays off

struct Frame {
  // Points into the parent's storage, or at the root. It stays valid because a parent gains no
  // element while one of its children is open.
  Value* container;
  std::string key;  // pending key of an object
  Value* replace = nullptr;  // KeepLast: the earlier value under the pending key
  // Empty until the object grows to kIndexFrom members; from then on it holds the keys seen so
  // far, the pending one included.
  std::unique_ptr<std::unordered_set<std::string>> index;
};

// Builds the tree in place: start pushes a frame, end pops it, and values in between go into the
// top frame. An object's key must arrive before its value, since key() decides whether that value
// is appended or replaces an earlier one.
class Builder final : public detail::SaxEvents {
 public:
  explicit Builder(Duplicates duplicates) : duplicates_(duplicates) {}

  bool scalar(Kind kind, std::string_view number, bool b) override {
    value_done();
    switch (kind) {
      case Kind::Null:
        return put(Value());
      case Kind::Bool:
        return put(Value(b));
      case Kind::Number:
        return put(Value::number_from_text(std::string(number)));
    }
    return false;
  }
  bool string(std::string& s) override {
    value_done();
    return put(Value(std::move(s)));
  }
  bool start(bool object) override {
    // The 128th nested container still passes; the 129th is refused before anything is stored.
    if (stack_.size() >= kMaxDepth) {
      error_ = detail::error_at(text, offset(), "recursion limit exceeded");
      return false;
    }
    Value* slot = place(object ? Value(Object()) : Value(Array()));
    stack_.push_back(Frame{slot, {}, nullptr, nullptr});
    return true;
  }
  bool key(std::string& k) override {
    Frame& f = stack_.back();
    Object& o = *f.container->as_object();
    // A target left from the previous member would otherwise be overwritten by this one's value.
    f.replace = nullptr;
    bool seen = false;
    if (f.index) {
      seen = !f.index->insert(k).second;
    } else {
      seen = o.find(k) != nullptr;
      // Short objects are scanned directly. With 31 members stored, a new 32nd key builds the set
      // from all of them, and later keys cost one hash lookup instead of a scan.
      if (!seen && o.size() + 1 >= kIndexFrom) {
        f.index = std::make_unique<std::unordered_set<std::string>>();
        for (const auto& [existing, v] : o) {
          f.index->insert(existing);
        }
        f.index->insert(k);
      }
    }
    if (seen) {
      if (duplicates_ == Duplicates::Refuse) {
        error_ = detail::error_at(text, offset(), fmt::format("duplicate field `{}`", k));
        return false;
      }
      // The set knows only that the key exists, so the value's address still takes a scan. It
      // stays valid until the value arrives, because nothing is appended in between.
      f.replace = o.find(k);
    }
    // A depth of one means the key belongs to the root object. Deeper keys leave the name alone,
    // so a syntax fault anywhere inside the member's value is reported under it.
    if (stack_.size() == 1) open_member_ = k;
    f.key = std::move(k);
    return true;
  }
  bool end() override {
    // The pop comes first, so that closing a direct child of the root brings the depth back to one
    // and value_done clears the member name.
    stack_.pop_back();
    value_done();
    return true;
  }
  void syntax_error(std::size_t position, std::string_view last_token, int id, std::string_view what) override {
    error_ = detail::syntax_error_text(text, position, last_token, id, what, last_end, last_was_start);
    error_->member = open_member_;
  }

  Value root;
  std::optional<Error> error_;

 private:
  // Stores a value where the parse stands and returns its address, which start() needs for the new
  // frame. With no container open, the value becomes the root.
  Value* place(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack_.back();
    if (Array* a = f.container->as_array()) {
      a->push_back(std::move(v));
      return &a->back();
    }
    // The repeated key's value takes over the first one's slot, so {"a":1,"b":2,"a":3} yields a =
    // 3, then b = 2.
    if (f.replace != nullptr) {
      *f.replace = std::move(v);
      return f.replace;
    }
    Object& o = *f.container->as_object();
    o.append(std::move(f.key), std::move(v));
    return &(o.end() - 1)->second;
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }

  // A value of the top-level object is complete: no member is open any more.
  void value_done() {
    if (stack_.size() == 1) open_member_.clear();
  }

  Duplicates duplicates_;
  std::vector<Frame> stack_;
  std::string open_member_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text, Duplicates duplicates) {
  // nlohmann would skip this mark silently, so it has to be refused before the walk starts.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(detail::error_at(text, 1, "expected value"));
  }
  Builder builder(duplicates);
  if (!detail::sax_walk(text, builder)) {
    if (builder.error_) {
      return std::unexpected(std::move(*builder.error_));
    }
    // Covers a walk that stopped without recording an error, so a failure never comes back as a
    // half-built value.
    return std::unexpected(detail::error_at(text, text.size(), "EOF while parsing a value"));
  }
  return std::move(builder.root);
}

// ---- writer ---------------------------------------------------------------

namespace {

// Whether any of the eight bytes at `at` is a control character, '"' or '\\'
// (the bit tricks of "Bit Twiddling Hacks": a zero byte after XOR, a byte
// below 0x20 after subtracting).
bool needs_escape(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  std::uint64_t word = 0;
  // Copies instead of casting, since the address may be unaligned. Byte order does not matter: a
  // hit in any position counts. The caller must have eight readable bytes.
  std::memcpy(&word, at, sizeof word);
  const auto zero_in = [&](std::uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  // Masking with ~word drops bytes from 0x80 up, so UTF-8 text does not trigger it. A borrow can
  // flag a neighbouring byte wrongly, but only when a lower byte already was a hit, so the yes or
  // no answer holds.
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  return (below_space | zero_in(word ^ (kOnes * '"')) | zero_in(word ^ (kOnes * '\\'))) != 0;
}

}  // namespace

// Copies unescaped spans in one piece and breaks them only at a byte that needs an escape. Bytes
// from 0x80 up pass through without a UTF-8 check.
void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the pending span that needs no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Eight bytes at a time while none of them needs an escape.
    while (text.size() - i >= 8 && !needs_escape(text.data() + i)) i += 8;
    if (i == text.size()) break;
    // As a plain char, a UTF-8 byte could be negative and would then look like a control
    // character.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    // Flushes the span before this byte, then starts the next one behind it; for a"b that appends
    // a, then the escape, and leaves b for the final append.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

namespace {

// Appends to one shared buffer while recursing. An indent of 0 selects the compact form; depth is
// the level of the container's own brackets, and its contents stand one level deeper.
void write_value(std::string& out, const Value& v, int indent, int depth) {
  const bool pretty = indent > 0;
  auto newline = [&](int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level * indent), ' ');
  };
  switch (v.type()) {
    case Value::Type::Null:
      out += "null";
      return;
    case Value::Type::Bool:
      out += *v.as_bool() ? "true" : "false";
      return;
    case Value::Type::Number:
      out += *v.number_text();
      return;
    case Value::Type::String:
      write_string(out, *v.as_string());
      return;
    case Value::Type::Array: {
      const Array& a = *v.as_array();
      out.push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i > 0) {
          out.push_back(',');
        }
        if (pretty) {
          newline(depth + 1);
        }
        write_value(out, a[i], indent, depth + 1);
      }
      // The closing bracket returns to the container's own level; skipping this when empty keeps
      // "[]" on one line.
      if (pretty && !a.empty()) {
        newline(depth);
      }
      out.push_back(']');
      return;
    }
    case Value::Type::Object: {
      const Object& o = *v.as_object();
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : o) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        if (pretty) {
          newline(depth + 1);
        }
        write_string(out, key);
        out += pretty ? ": " : ":";
        write_value(out, member, indent, depth + 1);
      }
      if (pretty && !o.empty()) {
        newline(depth);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string write(const Value& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

}  // namespace tarn_core::json
