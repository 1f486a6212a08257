#pragma once
// Declarative JSON mapping. A type declares its JSON form once, next to itself,
// by specialising Mapping<T>; readers and writers follow from that:
//
//   struct Job { std::string id; std::uint32_t tries = 3; std::optional<std::string> note; bool dirty = false; };
//   template <> struct tarn_core::json::Mapping<Job> {
//     static constexpr std::string_view name = "Job";
//     static constexpr auto fields = std::tuple{
//         field("id", &Job::id),                       // required
//         field("tries", &Job::tries).defaulted(),     // absent -> the record's own initialiser
//         field("note", &Job::note).omit_empty(),      // optional; left out when none
//         field("dirty", &Job::dirty).memory_only(),   // never written nor read
//     };
//     static constexpr bool deny_unknown = true;       // optional: refuse unknown keys (also of an
//                                                      //   adjacently tagged union, beside tag and content)
//     static constexpr bool keys_are_variants = true;  // optional: a map keyed by an enumeration, whose
//                                                      //   unknown keys fail as unknown variants
//     static constexpr bool defaulted = false;         // optional: every member defaulted
//     static constexpr std::string_view doc = "...";   // optional: the description the UI's bindings carry
//     static constexpr bool positional = true;         // optional: the array form is read even where a
//                                                      //   reader takes objects only
//   };
// A member's description: field("id", &Job::id).doc("..."); an enumeration
// value's: {State::Open, "open", "..."}.
//
// Enumerations:  static constexpr auto names = enum_names<State>({{State::Open, "open"}, ...});
// Wrappers:      static constexpr auto wrapped = &UnixSecs::secs;   (written as the bare value)
// Pairs:         a std::pair member is the two-element array [first, second].
// Unions:        struct Shape : std::variant<Circle, Square> { using variant::variant; };
//                static constexpr auto tagging = internally_tagged("kind");   // or adjacently_tagged("type", "data"),
//                                                                             //    untagged(), externally_tagged()
//                static constexpr std::array<std::string_view, 2> names = {"circle", "square"};
//   A union alternative that is a record without fields is a variant without data.
//   `positional = true` reads an internally tagged union also as [tag, members...] and an adjacently
//   tagged one as [tag, content]; `numbered = true` also takes a variant's index in place of its name;
//   `plain_length = true` leaves the element count out of a too-short [tag, content]'s failure.

#include "core/json.hpp"
#include "core/uint128.hpp"

#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarn_core::json {

/// Specialise for each record, enumeration and union (see the top of this file).
template <typename T>
struct Mapping;

// ---- declarations ---------------------------------------------------------

enum FieldFlag : unsigned {
  kDefaulted = 1,    // absent -> the default-constructed record's value
  kOmitEmpty = 2,    // not written when none, empty or false
  kOmitDefault = 4,  // not written when equal to the default-constructed record's value
  kMemoryOnly = 8,   // neither written nor read
  kReadOnly = 16,    // read, never written
};

template <typename C, typename M>
struct Field {
  using Record = C;
  using Member = M;
  std::string_view key;
  M C::*member;
  unsigned flags = 0;
  std::string_view description{};

  constexpr Field defaulted() const { return with(kDefaulted); }
  constexpr Field omit_empty() const { return with(kOmitEmpty); }
  constexpr Field omit_default() const { return with(kOmitDefault); }
  constexpr Field memory_only() const { return with(kMemoryOnly); }
  constexpr Field read_only() const { return with(kReadOnly); }
  constexpr Field doc(std::string_view text) const {
    Field f = *this;
    f.description = text;
    return f;
  }

 private:
  constexpr Field with(unsigned flag) const {
    Field f = *this;
    f.flags |= flag;
    return f;
  }
};

/// Declares one member of a record under its JSON key.
template <typename C, typename M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return Field<C, M>{key, member, 0};
}

template <typename E>
struct EnumName {
  E value;
  std::string_view name;
  std::string_view doc{};
};

/// Declares the JSON names of an enumeration, in declaration order.
template <typename E, std::size_t N>
constexpr std::array<EnumName<E>, N> enum_names(const EnumName<E> (&list)[N]) {
  std::array<EnumName<E>, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = list[i];
  }
  return out;
}

enum class UnionForm { External, Internal, Adjacent, Untagged };

struct Tagging {
  UnionForm form = UnionForm::External;
  std::string_view tag;
  std::string_view content;
};

constexpr Tagging externally_tagged() { return {UnionForm::External, {}, {}}; }
constexpr Tagging internally_tagged(std::string_view tag) { return {UnionForm::Internal, tag, {}}; }
constexpr Tagging adjacently_tagged(std::string_view tag, std::string_view content) {
  return {UnionForm::Adjacent, tag, content};
}
constexpr Tagging untagged() { return {UnionForm::Untagged, {}, {}}; }

// ---- reading state ----------------------------------------------------------

namespace detail {

/// Which part of the value at a failure's path the failure points at.
enum class Anchor {
  Start,      // before its first character
  StartPeek,  // at its first character
  End,        // after its last character
  Key,        // after the key of the member at the path
};

struct ReadContext {
  bool text = false;      // reading a value parsed from JSON text (path 1)
  bool objects_only = false;  // records and tagged unions refuse their positional (array) form
  bool buffered = false;  // reading a union's buffered content (path 3)
  std::string_view variant_of;  // union name while reading one of its struct variants
  std::string message;
  std::vector<std::uint32_t> path;  // innermost step first
  Anchor anchor = Anchor::End;

  bool fail(std::string text_, Anchor where = Anchor::End) {
    message = std::move(text_);
    anchor = where;
    path.clear();
    return false;
  }
  // Adds the index of the member or element that failed, on the way out.
  bool step(std::size_t index) {
    path.push_back(static_cast<std::uint32_t>(index));
    return false;
  }
};

/// How a found value is named in failure texts ("integer `5`", "map", ...).
std::string found(const Value& v);
/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::string_view* names, std::size_t n);
std::string invalid_type(const Value& v, std::string_view expected);
/// The failure with " at line {} column {}" for the place in `text` it points at.
Error locate(std::string_view text, const ReadContext& cx);
bool fail_integer(const Value& v, std::string_view type, ReadContext& cx);
/// Reads a variant name given as a string or as a one-member object; for an
/// enumeration without data (`unit`) the member's value must be null.
bool read_enum_name(const Value& v, const std::string_view* names, std::size_t n, std::size_t& index,
                    ReadContext& cx, bool unit);
std::expected<Value, Error> parse_for_read(std::string_view text);

template <typename T>
struct Codec;

template <typename T>
concept RecordMapped = requires { Mapping<T>::fields; };
template <typename T>
concept EnumMapped = std::is_enum_v<T> && requires { Mapping<T>::names; };
template <typename T>
concept WrapperMapped = requires { Mapping<T>::wrapped; };
template <typename T>
concept UnionMapped = requires { Mapping<T>::tagging; };

template <typename T>
constexpr bool deny_unknown_of() {
  if constexpr (requires { Mapping<T>::deny_unknown; }) {
    return Mapping<T>::deny_unknown;
  } else {
    return false;
  }
}
template <typename T>
constexpr bool keys_are_variants_of() {
  if constexpr (requires { Mapping<T>::keys_are_variants; }) {
    return Mapping<T>::keys_are_variants;
  } else {
    return false;
  }
}
template <typename T>
constexpr bool positional_of() {
  if constexpr (requires { Mapping<T>::positional; }) {
    return Mapping<T>::positional;
  } else {
    return false;
  }
}
template <typename T>
constexpr bool plain_length_of() {
  if constexpr (requires { Mapping<T>::plain_length; }) {
    return Mapping<T>::plain_length;
  } else {
    return false;
  }
}
template <typename T>
constexpr bool numbered_of() {
  if constexpr (requires { Mapping<T>::numbered; }) {
    return Mapping<T>::numbered;
  } else {
    return false;
  }
}
// Whether T's array form is read in this context.
template <typename T>
bool reads_array(const ReadContext& cx) {
  return !cx.objects_only || positional_of<T>();
}
template <typename T>
constexpr bool all_defaulted() {
  if constexpr (requires { Mapping<T>::defaulted; }) {
    return Mapping<T>::defaulted;
  } else {
    return false;
  }
}

template <typename M>
struct IsOptional : std::false_type {};
template <typename M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <typename M>
bool is_empty(const M& m) {
  if constexpr (IsOptional<M>::value) {
    return !m.has_value();
  } else if constexpr (std::is_same_v<M, bool>) {
    return !m;
  } else if constexpr (requires { m.empty(); }) {
    return m.empty();
  } else {
    return false;
  }
}

// ---- scalars ----

template <>
struct Codec<bool> {
  static bool read(const Value& v, bool& out, ReadContext& cx) {
    if (auto b = v.as_bool()) {
      out = *b;
      return true;
    }
    return cx.fail(invalid_type(v, "a boolean"), v.is_object() || v.is_array() ? Anchor::Start : Anchor::End);
  }
  static Value to_value(bool b) { return Value(b); }
  static void write(std::string& out, bool b) { out += b ? "true" : "false"; }
};

template <typename I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<I>) {
    return sizeof(I) == 1 ? "i8" : sizeof(I) == 2 ? "i16" : sizeof(I) == 4 ? "i32" : "i64";
  } else {
    return sizeof(I) == 1 ? "u8" : sizeof(I) == 2 ? "u16" : sizeof(I) == 4 ? "u32" : "u64";
  }
}

void append_integer(std::string& out, long long i);
void append_unsigned(std::string& out, unsigned long long i);
void append_double(std::string& out, double d);

template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
  static bool read(const Value& v, I& out, ReadContext& cx) {
    if constexpr (std::is_signed_v<I>) {
      if (auto i = v.as_i64(); i && *i >= std::numeric_limits<I>::min() && *i <= std::numeric_limits<I>::max()) {
        out = static_cast<I>(*i);
        return true;
      }
    } else {
      if (auto u = v.as_u64(); u && *u <= std::numeric_limits<I>::max()) {
        out = static_cast<I>(*u);
        return true;
      }
    }
    return fail_integer(v, integer_name<I>(), cx);
  }
  static Value to_value(I i) { return Value(i); }
  static void write(std::string& out, I i) {
    if constexpr (std::is_signed_v<I>) {
      append_integer(out, i);
    } else {
      append_unsigned(out, i);
    }
  }
};

template <>
struct Codec<double> {
  static bool read(const Value& v, double& out, ReadContext& cx) {
    if (auto d = v.as_double()) {
      out = *d;
      return true;
    }
    return cx.fail(invalid_type(v, "f64"), v.is_object() || v.is_array() ? Anchor::Start : Anchor::End);
  }
  static Value to_value(double d) { return Value(d); }
  static void write(std::string& out, double d) { append_double(out, d); }
};

bool fail_uint128(const Value& v, ReadContext& cx);

/// Written in plain decimal; read from an integer of up to 39 digits without loss.
template <>
struct Codec<Uint128> {
  static bool read(const Value& v, Uint128& out, ReadContext& cx) {
    if (const std::string* text = v.number_text()) {
      if (auto n = parse_uint128(*text)) {
        out = *n;
        return true;
      }
    }
    return fail_uint128(v, cx);
  }
  static Value to_value(Uint128 n) { return Value::number_from_text(uint128_text(n)); }
  static void write(std::string& out, Uint128 n) { out += uint128_text(n); }
};

template <>
struct Codec<std::string> {
  static bool read(const Value& v, std::string& out, ReadContext& cx) {
    if (const std::string* s = v.as_string()) {
      out = *s;
      return true;
    }
    return cx.fail(invalid_type(v, "a string"), v.is_object() || v.is_array() ? Anchor::Start : Anchor::End);
  }
  static Value to_value(const std::string& s) { return Value(s); }
  static void write(std::string& out, const std::string& s) { write_string(out, s); }
};

/// Free JSON: any value, null included.
template <>
struct Codec<Value> {
  static bool read(const Value& v, Value& out, ReadContext&) {
    out = v;
    return true;
  }
  static Value to_value(const Value& v) { return v; }
  static void write(std::string& out, const Value& v) { out += json::write(v); }
};

// ---- containers ----

template <typename M>
struct Codec<std::optional<M>> {
  static bool read(const Value& v, std::optional<M>& out, ReadContext& cx) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    M inner{};
    if (!Codec<M>::read(v, inner, cx)) {
      return false;
    }
    out = std::move(inner);
    return true;
  }
  static Value to_value(const std::optional<M>& m) { return m ? Codec<M>::to_value(*m) : Value(); }
  static void write(std::string& out, const std::optional<M>& m) {
    if (m) {
      Codec<M>::write(out, *m);
    } else {
      out += "null";
    }
  }
};

template <typename M>
struct Codec<std::vector<M>> {
  static bool read(const Value& v, std::vector<M>& out, ReadContext& cx) {
    const Array* a = v.as_array();
    if (a == nullptr) {
      return cx.fail(invalid_type(v, "a sequence"), v.is_object() ? Anchor::Start : Anchor::End);
    }
    out.clear();
    out.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (!Codec<M>::read((*a)[i], out.emplace_back(), cx)) {
        return cx.step(i);
      }
    }
    return true;
  }
  static Value to_value(const std::vector<M>& list) {
    Array a;
    a.reserve(list.size());
    for (const M& m : list) {
      a.push_back(Codec<M>::to_value(m));
    }
    return Value(std::move(a));
  }
  static void write(std::string& out, const std::vector<M>& list) {
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) {
        out.push_back(',');
      }
      Codec<M>::write(out, list[i]);
    }
    out.push_back(']');
  }
};

std::string pair_expectation();
bool fail_pair_length(std::size_t got, ReadContext& cx);
bool fail_too_long(std::size_t got, std::size_t took, ReadContext& cx);

/// A two-element array [first, second].
template <typename A, typename B>
struct Codec<std::pair<A, B>> {
  static bool read(const Value& v, std::pair<A, B>& out, ReadContext& cx) {
    const Array* a = v.as_array();
    if (a == nullptr) {
      return cx.fail(invalid_type(v, pair_expectation()), v.is_object() ? Anchor::Start : Anchor::End);
    }
    if (a->size() < 2) {
      return fail_pair_length(a->size(), cx);
    }
    if (!Codec<A>::read((*a)[0], out.first, cx)) {
      return cx.step(0);
    }
    if (!Codec<B>::read((*a)[1], out.second, cx)) {
      return cx.step(1);
    }
    if (a->size() > 2) {
      if (cx.text && !cx.buffered) {
        cx.fail("trailing characters", Anchor::StartPeek);
        return cx.step(2);
      }
      return fail_too_long(a->size(), 2, cx);
    }
    return true;
  }
  static Value to_value(const std::pair<A, B>& p) {
    return Value(Array{Codec<A>::to_value(p.first), Codec<B>::to_value(p.second)});
  }
  static void write(std::string& out, const std::pair<A, B>& p) {
    out.push_back('[');
    Codec<A>::write(out, p.first);
    out.push_back(',');
    Codec<B>::write(out, p.second);
    out.push_back(']');
  }
};

template <typename M>
struct Codec<std::map<std::string, M>> {
  static bool read(const Value& v, std::map<std::string, M>& out, ReadContext& cx) {
    const Object* o = v.as_object();
    if (o == nullptr) {
      return cx.fail(invalid_type(v, "a map"), v.is_array() ? Anchor::Start : Anchor::End);
    }
    out.clear();
    std::size_t i = 0;
    for (const auto& [key, member] : *o) {
      M m{};
      if (!Codec<M>::read(member, m, cx)) {
        return cx.step(i);
      }
      out.insert_or_assign(key, std::move(m));
      ++i;
    }
    return true;
  }
  static Value to_value(const std::map<std::string, M>& map) {
    Object o;
    o.reserve(map.size());
    for (const auto& [key, m] : map) {
      o.append(key, Codec<M>::to_value(m));
    }
    return Value(std::move(o));
  }
  static void write(std::string& out, const std::map<std::string, M>& map) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, m] : map) {
      if (!first) {
        out.push_back(',');
      }
      first = false;
      write_string(out, key);
      out.push_back(':');
      Codec<M>::write(out, m);
    }
    out.push_back('}');
  }
};

// ---- enumerations ----

template <EnumMapped E>
struct Codec<E> {
  static constexpr auto& names = Mapping<E>::names;
  static std::array<std::string_view, std::size(Mapping<E>::names)> name_list() {
    std::array<std::string_view, std::size(Mapping<E>::names)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = names[i].name;
    }
    return out;
  }
  static std::string_view name_of(E e) {
    for (const auto& n : names) {
      if (n.value == e) {
        return n.name;
      }
    }
    return {};
  }
  static bool read(const Value& v, E& out, ReadContext& cx) {
    static const auto list = name_list();
    std::size_t index = 0;
    if (!read_enum_name(v, list.data(), list.size(), index, cx, true)) {
      return false;
    }
    out = names[index].value;
    return true;
  }
  static Value to_value(E e) { return Value(name_of(e)); }
  static void write(std::string& out, E e) { write_string(out, name_of(e)); }
};

// ---- wrappers ----

template <WrapperMapped T>
struct Codec<T> {
  using Inner = std::remove_cvref_t<decltype(std::declval<const T&>().*(Mapping<T>::wrapped))>;
  static bool read(const Value& v, T& out, ReadContext& cx) { return Codec<Inner>::read(v, out.*(Mapping<T>::wrapped), cx); }
  static Value to_value(const T& t) { return Codec<Inner>::to_value(t.*(Mapping<T>::wrapped)); }
  static void write(std::string& out, const T& t) { Codec<Inner>::write(out, t.*(Mapping<T>::wrapped)); }
};

// ---- records ----

template <typename T>
struct RecordInfo {
  static constexpr auto& fields = Mapping<T>::fields;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;

  template <std::size_t I>
  static constexpr const auto& at() {
    return std::get<I>(fields);
  }
  static constexpr bool readable(std::size_t i) { return (flags(i) & kMemoryOnly) == 0; }
  static constexpr unsigned flags(std::size_t i) {
    return [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      unsigned f = 0;
      ((i == Is ? (f = std::get<Is>(fields).flags) : 0), ...);
      return f;
    }(std::make_index_sequence<count>{});
  }
  // Keys of the fields that are read, in declaration order.
  static constexpr std::size_t key_count = [] {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
      n += readable(i) ? 1 : 0;
    }
    return n;
  }();
  static constexpr std::array<std::string_view, key_count> keys = [] {
    std::array<std::string_view, key_count> out{};
    std::size_t n = 0;
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      ((readable(Is) ? (out[n++] = std::get<Is>(fields).key, 0) : 0), ...);
    }(std::make_index_sequence<count>{});
    return out;
  }();
  // For each read key, the index of its field.
  static constexpr std::array<std::size_t, key_count> field_of = [] {
    std::array<std::size_t, key_count> out{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (readable(i)) {
        out[n++] = i;
      }
    }
    return out;
  }();
};

std::string struct_expectation(std::string_view name, std::string_view variant_of);
std::string unknown_field(std::string_view key, const std::string_view* keys, std::size_t n);
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t n);
bool fail_length(std::size_t got, std::string_view expectation, std::size_t members, ReadContext& cx);

template <typename T>
struct RecordCodec {
  using Info = RecordInfo<T>;

  template <std::size_t I>
  static bool read_field(const Value& v, T& out, ReadContext& cx) {
    const auto& f = Info::template at<I>();
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    return Codec<M>::read(v, out.*(f.member), cx);
  }
  static bool read_field_at(std::size_t i, const Value& v, T& out, ReadContext& cx) {
    return [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      bool ok = false;
      ((i == Is ? (ok = read_field<Is>(v, out, cx), 0) : 0), ...);
      return ok;
    }(std::make_index_sequence<Info::count>{});
  }
  template <std::size_t I>
  static constexpr bool may_be_absent() {
    const auto& f = Info::template at<I>();
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    return (f.flags & kDefaulted) != 0 || all_defaulted<T>() || IsOptional<M>::value;
  }
  static bool absent_ok(std::size_t i) {
    return [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      bool ok = false;
      ((i == Is ? (ok = may_be_absent<Is>(), 0) : 0), ...);
      return ok;
    }(std::make_index_sequence<Info::count>{});
  }
  static bool defaulted_at(std::size_t i) {
    return (Info::flags(i) & kDefaulted) != 0 || all_defaulted<T>();
  }

  // `skip` is a key read elsewhere (an internal tag); it counts as known.
  static bool read_object(const Object& o, T& out, ReadContext& cx, std::string_view skip = {}) {
    std::bitset<Info::key_count == 0 ? 1 : Info::key_count> seen;
    std::size_t hint = 0;
    std::size_t member = 0;
    for (const auto& [key, value] : o) {
      std::size_t k = Info::key_count;
      for (std::size_t n = 0; n < Info::key_count; ++n) {
        const std::size_t probe = (hint + n) % Info::key_count;
        if (Info::keys[probe] == key) {
          k = probe;
          break;
        }
      }
      if (k == Info::key_count) {
        if (deny_unknown_of<T>() && key != skip) {
          cx.fail(keys_are_variants_of<T>() ? unknown_variant(key, Info::keys.data(), Info::key_count)
                                            : unknown_field(key, Info::keys.data(), Info::key_count),
                  Anchor::Key);
          return cx.step(member);
        }
        ++member;
        continue;
      }
      hint = k + 1;
      seen.set(k);
      if (!read_field_at(Info::field_of[k], value, out, cx)) {
        return cx.step(member);
      }
      ++member;
    }
    for (std::size_t k = 0; k < Info::key_count; ++k) {
      if (!seen.test(k) && !absent_ok(Info::field_of[k])) {
        return cx.fail(std::string("missing field `") + std::string(Info::keys[k]) + "`", Anchor::End);
      }
    }
    return true;
  }

  // Positional form: elements are the read members in declaration order.
  // `variant_of` names the union when the record is one of its variants.
  static bool read_array(const Array& a, std::size_t first, T& out, ReadContext& cx, std::string_view variant_of) {
    const std::size_t given = a.size() - first;
    for (std::size_t k = 0; k < Info::key_count; ++k) {
      if (k >= given) {
        if (defaulted_at(Info::field_of[k])) {
          continue;
        }
        return fail_length(k, struct_expectation(Mapping<T>::name, variant_of), Info::key_count, cx);
      }
      if (!read_field_at(Info::field_of[k], a[first + k], out, cx)) {
        return cx.step(first + k);
      }
    }
    if (given > Info::key_count) {
      if (cx.text && !cx.buffered) {
        cx.fail("trailing characters", Anchor::StartPeek);
        return cx.step(first + Info::key_count);
      }
      return fail_too_long(given, Info::key_count, cx);
    }
    return true;
  }

  static bool read(const Value& v, T& out, ReadContext& cx) {
    const std::string_view variant_of = cx.variant_of;
    cx.variant_of = {};
    if (const Object* o = v.as_object()) {
      return read_object(*o, out, cx);
    }
    if (const Array* a = v.as_array(); a != nullptr && reads_array<T>(cx)) {
      return read_array(*a, 0, out, cx, variant_of);
    }
    return cx.fail(invalid_type(v, struct_expectation(Mapping<T>::name, variant_of)),
                   v.is_array() ? Anchor::Start : Anchor::End);
  }

  template <std::size_t I>
  static bool written(const T& t) {
    const auto& f = Info::template at<I>();
    if ((f.flags & (kMemoryOnly | kReadOnly)) != 0) {
      return false;
    }
    if ((f.flags & kOmitEmpty) != 0 && is_empty(t.*(f.member))) {
      return false;
    }
    if constexpr ((Info::template at<I>().flags & kOmitDefault) != 0) {
      static const T defaults{};
      if (t.*(f.member) == defaults.*(f.member)) {
        return false;
      }
    }
    return true;
  }

  static void append_members(Object& o, const T& t) {
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      ((written<Is>(t) ? (o.append(std::string(Info::template at<Is>().key),
                                   Codec<typename std::remove_cvref_t<decltype(Info::template at<Is>())>::Member>::
                                       to_value(t.*(Info::template at<Is>().member))),
                          0)
                       : 0),
       ...);
    }(std::make_index_sequence<Info::count>{});
  }
  static Value to_value(const T& t) {
    Object o;
    o.reserve(Info::count);
    append_members(o, t);
    return Value(std::move(o));
  }
  // Writes the members after an opening brace; `first` is false when a tag was written already.
  static void write_members(std::string& out, const T& t, bool first) {
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      (([&] {
         if (!written<Is>(t)) {
           return;
         }
         const auto& f = Info::template at<Is>();
         if (!first) {
           out.push_back(',');
         }
         first = false;
         write_string(out, f.key);
         out.push_back(':');
         Codec<typename std::remove_cvref_t<decltype(f)>::Member>::write(out, t.*(f.member));
       }()),
       ...);
    }(std::make_index_sequence<Info::count>{});
  }
  static void write(std::string& out, const T& t) {
    out.push_back('{');
    write_members(out, t, true);
    out.push_back('}');
  }
};

template <RecordMapped T>
  requires(!UnionMapped<T>)
struct Codec<T> : RecordCodec<T> {};

// ---- unions ----

template <typename... A>
std::variant<A...> variant_base_of(const std::variant<A...>*);

template <typename T>
using VariantOf = decltype(variant_base_of(static_cast<const T*>(nullptr)));

template <typename A>
constexpr bool is_unit_record() {
  if constexpr (RecordMapped<A> && !UnionMapped<A>) {
    return RecordInfo<A>::key_count == 0;
  } else {
    return false;
  }
}

std::string union_expectation(std::string_view form, std::string_view name);
/// "unit variant Union::Variant".
std::string unit_variant_expectation(std::string_view union_name, std::string_view variant);
bool fail_unit_expected(const Value& v, ReadContext& cx);
/// "invalid value: string \"x\", expected \"tag\" or \"content\"": a member beside the two of an
/// adjacently tagged union that refuses unknown members.
std::string adjacent_unknown_member(std::string_view key, const Tagging& tagging);
/// Finds the variant named by `tag`; fails as for unknown variants.
/// With `numbered`, the variant's index is taken in place of its name.
bool variant_index(const Value& tag, const std::string_view* names, std::size_t n, std::size_t& index,
                   ReadContext& cx, bool numbered = false);

template <UnionMapped T>
struct Codec<T> {
  using Base = VariantOf<T>;
  static constexpr std::size_t count = std::variant_size_v<Base>;
  static constexpr Tagging tagging = Mapping<T>::tagging;
  static constexpr auto& names = Mapping<T>::names;
  static_assert(std::size(Mapping<T>::names) == count, "one JSON name per alternative");

  template <std::size_t I>
  using Alt = std::variant_alternative_t<I, Base>;

  template <typename F>
  static bool with_alternative(std::size_t i, F&& f) {
    return [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      bool ok = false;
      ((i == Is ? (ok = f(std::integral_constant<std::size_t, Is>{}), 0) : 0), ...);
      return ok;
    }(std::make_index_sequence<count>{});
  }

  // Reads alternative I's data from `data` (a whole value).
  template <std::size_t I>
  static bool read_data(const Value& data, T& out, ReadContext& cx) {
    Alt<I> alt{};
    if constexpr (is_unit_record<Alt<I>>()) {
      if (!data.is_null() && !(data.as_object() && data.as_object()->empty())) {
        return fail_unit_expected(data, cx);
      }
    } else {
      if constexpr (RecordMapped<Alt<I>> && !UnionMapped<Alt<I>>) {
        cx.variant_of = Mapping<T>::name;
      }
      if (!Codec<Alt<I>>::read(data, alt, cx)) {
        return false;
      }
    }
    out.template emplace<I>(std::move(alt));
    return true;
  }

  static bool read_external(const Value& v, T& out, ReadContext& cx) {
    std::size_t index = 0;
    if (!read_enum_name(v, names.data(), count, index, cx, false)) {
      return false;
    }
    if (v.is_string()) {
      return with_alternative(index, [&](auto i) {
        if constexpr (!is_unit_record<Alt<i.value>>()) {
          return cx.fail(std::string("invalid type: unit variant, expected ") + expected_for<i.value>(), Anchor::End);
        } else {
          out.template emplace<i.value>();
          return true;
        }
      });
    }
    const Value& data = v.as_object()->begin()->second;
    return with_alternative(index, [&](auto i) {
      if (!read_data<i.value>(data, out, cx)) {
        return cx.step(0);
      }
      return true;
    });
  }

  template <std::size_t I>
  static std::string expected_for() {
    if constexpr (RecordMapped<Alt<I>> && !UnionMapped<Alt<I>>) {
      return struct_expectation(Mapping<Alt<I>>::name, Mapping<T>::name);
    } else {
      return std::string("newtype variant");
    }
  }

  static bool read_internal(const Value& v, T& out, ReadContext& cx) {
    const bool was_buffered = cx.buffered;
    cx.buffered = true;
    auto done = [&](bool ok) {
      cx.buffered = was_buffered;
      if (!ok) {
        // Buffered content: the failure points at the end of the whole value.
        cx.path.clear();
        cx.anchor = Anchor::End;
      }
      return ok;
    };
    std::string missing_tag = std::string("missing field `") + std::string(tagging.tag) + "`";
    if (const Array* a = v.as_array(); a != nullptr && reads_array<T>(cx)) {
      if (a->empty()) {
        return done(cx.fail(missing_tag));
      }
      std::size_t index = 0;
      if (!variant_index((*a)[0], names.data(), count, index, cx, numbered_of<T>())) {
        return done(false);
      }
      return done(with_alternative(index, [&](auto i) {
        Alt<i.value> alt{};
        if constexpr (is_unit_record<Alt<i.value>>()) {
          if (a->size() > 1) {
            return fail_too_long(a->size() - 1, 0, cx);
          }
        } else if constexpr (RecordMapped<Alt<i.value>> && !UnionMapped<Alt<i.value>>) {
          if (!RecordCodec<Alt<i.value>>::read_array(*a, 1, alt, cx, Mapping<T>::name)) {
            return false;
          }
        }
        out.template emplace<i.value>(std::move(alt));
        return true;
      }));
    }
    const Object* o = v.as_object();
    if (o == nullptr) {
      return done(cx.fail(invalid_type(v, union_expectation("internally tagged enum", Mapping<T>::name))));
    }
    const Value* tag = o->find(tagging.tag);
    if (tag == nullptr) {
      return done(cx.fail(missing_tag));
    }
    std::size_t index = 0;
    if (!variant_index(*tag, names.data(), count, index, cx, numbered_of<T>())) {
      return done(false);
    }
    return done(with_alternative(index, [&](auto i) {
      Alt<i.value> alt{};
      if constexpr (RecordMapped<Alt<i.value>> && !UnionMapped<Alt<i.value>>) {
        if (!RecordCodec<Alt<i.value>>::read_object(*o, alt, cx, tagging.tag)) {
          return false;
        }
      }
      out.template emplace<i.value>(std::move(alt));
      return true;
    }));
  }

  // [tag, content]: both elements are needed, even for a variant without data.
  static bool read_adjacent_array(const Array& a, T& out, ReadContext& cx) {
    if (a.size() < 2) {
      if constexpr (plain_length_of<T>()) {
        return cx.fail("invalid length " + std::to_string(a.size()) + ", expected " +
                       union_expectation("adjacently tagged enum", Mapping<T>::name));
      }
      return fail_length(a.size(), union_expectation("adjacently tagged enum", Mapping<T>::name), 2, cx);
    }
    std::size_t index = 0;
    if (!variant_index(a[0], names.data(), count, index, cx, numbered_of<T>())) {
      return cx.step(0);
    }
    const bool ok = with_alternative(index, [&](auto n) {
      if constexpr (is_unit_record<Alt<n.value>>()) {
        if (!a[1].is_null()) {
          cx.fail(invalid_type(a[1], unit_variant_expectation(Mapping<T>::name, Mapping<Alt<n.value>>::name)),
                  a[1].is_object() || a[1].is_array() ? Anchor::Start : Anchor::End);
          return false;
        }
        out.template emplace<n.value>();
        return true;
      } else {
        return read_data<n.value>(a[1], out, cx);
      }
    });
    if (!ok) {
      return cx.step(1);
    }
    if (a.size() > 2) {
      return fail_too_long(a.size(), 2, cx);
    }
    return true;
  }

  static bool read_adjacent(const Value& v, T& out, ReadContext& cx) {
    if (const Array* a = v.as_array(); a != nullptr && positional_of<T>()) {
      return read_adjacent_array(*a, out, cx);
    }
    const Object* o = v.as_object();
    if (o == nullptr) {
      return cx.fail(invalid_type(v, union_expectation("adjacently tagged enum", Mapping<T>::name)),
                     v.is_array() ? Anchor::Start : Anchor::End);
    }
    const Value* tag = nullptr;
    const Value* content = nullptr;
    std::size_t tag_at = 0;
    std::size_t content_at = 0;
    std::size_t i = 0;
    for (const auto& [key, value] : *o) {
      if (key == tagging.tag) {
        tag = &value;
        tag_at = i;
      } else if (key == tagging.content) {
        content = &value;
        content_at = i;
      } else if constexpr (deny_unknown_of<T>()) {
        cx.fail(adjacent_unknown_member(key, tagging), Anchor::Key);
        return cx.step(i);
      }
      ++i;
    }
    if (tag == nullptr) {
      return cx.fail(std::string("missing field `") + std::string(tagging.tag) + "`");
    }
    std::size_t index = 0;
    if (!variant_index(*tag, names.data(), count, index, cx)) {
      return cx.step(tag_at);
    }
    return with_alternative(index, [&](auto n) {
      if constexpr (is_unit_record<Alt<n.value>>()) {
        // A variant without data takes no content, though a null one is harmless.
        if (content != nullptr && !content->is_null()) {
          cx.fail(invalid_type(*content, unit_variant_expectation(Mapping<T>::name, Mapping<Alt<n.value>>::name)),
                  content->is_object() || content->is_array() ? Anchor::Start : Anchor::End);
          return cx.step(content_at);
        }
        out.template emplace<n.value>();
        return true;
      } else {
        if (content == nullptr) {
          return cx.fail(std::string("missing field `") + std::string(tagging.content) + "`");
        }
        if (!read_data<n.value>(*content, out, cx)) {
          return cx.step(content_at);
        }
        return true;
      }
    });
  }

  static bool read_untagged(const Value& v, T& out, ReadContext& cx) {
    for (std::size_t i = 0; i < count; ++i) {
      ReadContext trial;
      trial.text = cx.text;
      trial.objects_only = cx.objects_only;
      trial.buffered = true;
      const bool ok = with_alternative(i, [&](auto n) {
        if constexpr (is_unit_record<Alt<n.value>>()) {
          if (!v.is_null()) {
            return false;
          }
          out.template emplace<n.value>();
          return true;
        } else {
          Alt<n.value> alt{};
          if (!Codec<Alt<n.value>>::read(v, alt, trial)) {
            return false;
          }
          out.template emplace<n.value>(std::move(alt));
          return true;
        }
      });
      if (ok) {
        return true;
      }
    }
    return cx.fail(std::string("data did not match any variant of untagged enum ") + std::string(Mapping<T>::name));
  }

  static bool read(const Value& v, T& out, ReadContext& cx) {
    cx.variant_of = {};
    switch (tagging.form) {
      case UnionForm::External:
        return read_external(v, out, cx);
      case UnionForm::Internal:
        return read_internal(v, out, cx);
      case UnionForm::Adjacent:
        return read_adjacent(v, out, cx);
      case UnionForm::Untagged:
        return read_untagged(v, out, cx);
    }
    return false;
  }

  static Value to_value(const T& t) {
    return std::visit(
        [&](const auto& alt) -> Value {
          using A = std::remove_cvref_t<decltype(alt)>;
          const std::string_view name = names[t.index()];
          switch (tagging.form) {
            case UnionForm::External:
              if constexpr (is_unit_record<A>()) {
                return Value(name);
              } else {
                return Value(Object{{std::string(name), Codec<A>::to_value(alt)}});
              }
            case UnionForm::Internal: {
              Object o;
              o.append(std::string(tagging.tag), Value(name));
              if constexpr (RecordMapped<A> && !UnionMapped<A>) {
                RecordCodec<A>::append_members(o, alt);
              }
              return Value(std::move(o));
            }
            case UnionForm::Adjacent: {
              Object o;
              o.append(std::string(tagging.tag), Value(name));
              if constexpr (!is_unit_record<A>()) {
                o.append(std::string(tagging.content), Codec<A>::to_value(alt));
              }
              return Value(std::move(o));
            }
            case UnionForm::Untagged:
              if constexpr (is_unit_record<A>()) {
                return Value();
              } else {
                return Codec<A>::to_value(alt);
              }
          }
          return Value();
        },
        static_cast<const Base&>(t));
  }

  static void write(std::string& out, const T& t) {
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          const std::string_view name = names[t.index()];
          switch (tagging.form) {
            case UnionForm::External:
              if constexpr (is_unit_record<A>()) {
                write_string(out, name);
              } else {
                out.push_back('{');
                write_string(out, name);
                out.push_back(':');
                Codec<A>::write(out, alt);
                out.push_back('}');
              }
              return;
            case UnionForm::Internal:
              out.push_back('{');
              write_string(out, tagging.tag);
              out.push_back(':');
              write_string(out, name);
              if constexpr (RecordMapped<A> && !UnionMapped<A>) {
                RecordCodec<A>::write_members(out, alt, false);
              }
              out.push_back('}');
              return;
            case UnionForm::Adjacent:
              out.push_back('{');
              write_string(out, tagging.tag);
              out.push_back(':');
              write_string(out, name);
              if constexpr (!is_unit_record<A>()) {
                out.push_back(',');
                write_string(out, tagging.content);
                out.push_back(':');
                Codec<A>::write(out, alt);
              }
              out.push_back('}');
              return;
            case UnionForm::Untagged:
              if constexpr (is_unit_record<A>()) {
                out += "null";
              } else {
                Codec<A>::write(out, alt);
              }
              return;
          }
        },
        static_cast<const Base&>(t));
  }
};

}  // namespace detail

// ---- entry points -----------------------------------------------------------

/// The JSON value of `t` in its declared form.
template <typename T>
Value to_value(const T& t) {
  return detail::Codec<T>::to_value(t);
}

/// `t` as compact JSON text.
template <typename T>
std::string to_json(const T& t) {
  std::string out;
  detail::Codec<T>::write(out, t);
  return out;
}

/// `t` as indented JSON text (two spaces, "key": value), for files that ask for it.
template <typename T>
std::string to_json_pretty(const T& t) {
  return write_pretty(to_value(t));
}

/// How strictly a reader takes records. By default a record may also come as
/// the array of its members in declaration order; a wire whose writers never
/// send that form refuses it.
struct ReadRules {
  bool objects_only = false;
};

/// Reads a T from an already parsed value (IPC arguments, remote answers);
/// failures carry no position.
template <typename T>
std::expected<T, Error> from_value(const Value& v, ReadRules rules = {}) {
  T out{};
  detail::ReadContext cx;
  cx.objects_only = rules.objects_only;
  if (!detail::Codec<T>::read(v, out, cx)) {
    return std::unexpected(Error{std::move(cx.message), 0, 0});
  }
  return out;
}

/// `t` as one line of a line-framed protocol: compact JSON and its "\n".
template <typename T>
std::string to_json_line(const T& t) {
  std::string line = to_json(t);
  line.push_back('\n');
  return line;
}

/// Reads a T from JSON text (files, program output, HTTP bodies, frames); repeated
/// keys are refused and every failure ends with " at line {} column {}".
template <typename T>
std::expected<T, Error> from_json(std::string_view text, ReadRules rules = {}) {
  auto parsed = detail::parse_for_read(text);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  T out{};
  detail::ReadContext cx;
  cx.text = true;
  cx.objects_only = rules.objects_only;
  if (!detail::Codec<T>::read(*parsed, out, cx)) {
    return std::unexpected(detail::locate(text, cx));
  }
  return out;
}

/// A T from one line of a line-framed protocol, failing with the reading's message.
template <typename T>
std::expected<T, std::string> from_json_line(std::string_view line) {
  auto read = from_json<T>(line);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

}  // namespace tarn_core::json
