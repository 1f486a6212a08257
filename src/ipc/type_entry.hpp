#pragma once
// The catalogue entry of a named type, made from its JSON mapping: a record's
// members or an enumeration's values under their JSON names, the source names
// they are renamed from, and their descriptions. The UI's typed bindings are
// written from these entries, so they follow every change of a mapping.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_record.hpp"
#include "ipc/type_descriptor.hpp"

namespace tarn::ipc {

struct FieldEntry {
  std::string name;  // the member's name in the source; empty for the field of a tuple variant
  std::string key;   // its JSON key
  TypeDescriptor type;
  std::string doc;
  bool may_be_absent = false;  // left out when empty or default, or only ever read
};

struct VariantEntry {
  std::string name;  // the value's or alternative's name in the source
  std::string key;   // its JSON name
  std::string doc;
  std::vector<FieldEntry> fields;  // empty for a value without data
};

enum class TypeKind {
  Record,       // fields
  Enumeration,  // variants without data, written as their JSON names
  Union,        // variants with data, in the form `tagging` gives
  Newtype,      // written as the one type in `inner`
};

struct TypeEntry {
  std::string name;         // the type's UpperCamelCase name
  std::string module_path;  // the declaring namespace, "tarn::workspace"
  std::string doc;
  TypeKind kind = TypeKind::Record;
  std::vector<FieldEntry> fields;
  std::vector<VariantEntry> variants;
  std::vector<TypeDescriptor> inner;
  // How source names became JSON names: "camelCase", "lowercase", or empty
  // when the names are kept (or renamed one by one; each key says how).
  std::string rename_all;
  tarn_core::json::Tagging tagging{};

  /// The module path, "::" and the name: the key the catalogue stores it under.
  std::string identity() const { return module_path + "::" + name; }
};

/// Specialise for a named type that has no JSON mapping of its own (a value
/// that travels as raw bytes, for example): `static TypeEntry describe();`.
template <typename T>
struct CatalogueEntry;

/// The rename rule that turns every name into its key, or empty (see TypeEntry).
std::string rename_rule(std::span<const FieldEntry> fields);
/// The same for an enumeration's or a union's variants.
std::string rename_rule(std::span<const VariantEntry> variants);
/// Splits a qualified name "a::b::C" into the entry's module path and name.
void set_identity(TypeEntry& entry, std::string_view qualified);

namespace detail {

/// The last part of the source name of a constant: an enumerator
/// (`State::Open` -> "Open") or a member pointer (`&Job::tries` -> "tries").
template <auto V>
constexpr std::string_view constant_name() {
  std::string_view text = __PRETTY_FUNCTION__;
  auto start = text.find("V = ") + 4;
  auto end = text.find_first_of(";]", start);
  text = text.substr(start, end - start);
  auto last = text.rfind("::");
  return last == std::string_view::npos ? text : text.substr(last + 2);
}

template <typename T>
std::string mapping_doc() {
  if constexpr (requires { tarn_core::json::Mapping<T>::doc; }) {
    return std::string(tarn_core::json::Mapping<T>::doc);
  } else {
    return {};
  }
}

template <typename T>
constexpr std::string_view short_name() {
  constexpr std::string_view qualified = TypeName<T>::value;
  return qualified.substr(qualified.rfind("::") == std::string_view::npos ? 0 : qualified.rfind("::") + 2);
}

/// An alternative's name: the one its mapping gives, else its type's.
template <typename Alt>
constexpr std::string_view variant_name() {
  if constexpr (requires { tarn_core::json::Mapping<Alt>::name; }) {
    return tarn_core::json::Mapping<Alt>::name;
  } else {
    return short_name<Alt>();
  }
}

template <typename T>
std::vector<FieldEntry> record_fields() {
  namespace j = tarn_core::json;
  constexpr auto& fields = j::Mapping<T>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  std::vector<FieldEntry> out;
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    (
        [&] {
          constexpr auto& f = std::get<Is>(fields);
          using Member = typename std::remove_cvref_t<decltype(f)>::Member;
          if constexpr ((f.flags & j::kMemoryOnly) == 0) {
            out.push_back(FieldEntry{std::string(constant_name<std::get<Is>(fields).member>()), std::string(f.key),
                                     describe<Member>(), std::string(f.description),
                                     (f.flags & (j::kOmitEmpty | j::kOmitDefault | j::kReadOnly)) != 0});
          }
        }(),
        ...);
  }(std::make_index_sequence<count>{});
  return out;
}

template <typename E>
std::vector<VariantEntry> enum_variants() {
  constexpr auto& names = tarn_core::json::Mapping<E>::names;
  std::vector<VariantEntry> out;
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    (out.push_back(VariantEntry{std::string(constant_name<names[Is].value>()), std::string(names[Is].name),
                                std::string(names[Is].doc), {}}),
     ...);
  }(std::make_index_sequence<std::size(names)>{});
  return out;
}

template <typename T>
std::vector<VariantEntry> union_variants() {
  namespace j = tarn_core::json;
  using Base = j::detail::VariantOf<T>;
  constexpr auto& names = j::Mapping<T>::names;
  std::vector<VariantEntry> out;
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    (
        [&] {
          using Alt = std::variant_alternative_t<Is, Base>;
          VariantEntry v{std::string(variant_name<Alt>()), std::string(names[Is]), {}, {}};
          if constexpr (j::detail::RecordMapped<Alt>) {
            v.doc = mapping_doc<Alt>();
            v.fields = record_fields<Alt>();
          } else {
            v.fields.push_back(FieldEntry{{}, {}, describe<Alt>(), {}, false});
          }
          out.push_back(std::move(v));
        }(),
        ...);
  }(std::make_index_sequence<std::variant_size_v<Base>>{});
  return out;
}

}  // namespace detail

template <typename T>
TypeEntry describe_entry() {
  namespace j = tarn_core::json;
  if constexpr (requires { CatalogueEntry<T>::describe(); }) {
    return CatalogueEntry<T>::describe();
  } else {
    static_assert(j::detail::RecordMapped<T> || j::detail::EnumMapped<T> || j::detail::UnionMapped<T> ||
                      j::detail::WrapperMapped<T>,
                  "a type that crosses to the UI needs a JSON mapping or a CatalogueEntry");
    TypeEntry entry;
    set_identity(entry, TypeName<T>::value);
    entry.doc = detail::mapping_doc<T>();
    if constexpr (j::detail::UnionMapped<T>) {
      entry.kind = TypeKind::Union;
      entry.tagging = j::Mapping<T>::tagging;
      entry.variants = detail::union_variants<T>();
      entry.rename_all = rename_rule(entry.variants);
    } else if constexpr (j::detail::EnumMapped<T>) {
      entry.kind = TypeKind::Enumeration;
      entry.variants = detail::enum_variants<T>();
      // One-word names read the same under several rules; a mapping may say its own.
      if constexpr (requires { j::Mapping<T>::rename_all; }) {
        entry.rename_all = std::string(j::Mapping<T>::rename_all);
      } else {
        entry.rename_all = rename_rule(entry.variants);
      }
    } else if constexpr (j::detail::WrapperMapped<T>) {
      entry.kind = TypeKind::Newtype;
      using Inner = std::remove_cvref_t<decltype(std::declval<const T&>().*(j::Mapping<T>::wrapped))>;
      entry.inner.push_back(describe<Inner>());
    } else {
      entry.kind = TypeKind::Record;
      entry.fields = detail::record_fields<T>();
      entry.rename_all = rename_rule(entry.fields);
    }
    return entry;
  }
}

}  // namespace tarn::ipc
