#pragma once
// Describes the argument and result types of a command for the catalogue the
// UI's typed bindings are generated from. Named types are described by their
// qualified C++ name; their members come from their JSON mapping.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/ipc_error.hpp"

namespace tarn_core::json {
class Value;
}

/// The qualified name of T as the compiler spells it ("tarn::app_info::AppInfo").
/// At global scope, since the compiler shortens names relative to the
/// function's own namespace.
template <typename T>
constexpr std::string_view tarn_qualified_type_name() {
  std::string_view text = __PRETTY_FUNCTION__;
  auto start = text.find("T = ") + 4;
  auto end = text.find_first_of(";]", start);
  return text.substr(start, end - start);
}

namespace tarn::ipc {

template <typename Message>
class Channel;

struct TypeEntry;
/// The catalogue entry of one named type, made from its JSON mapping.
using DescribeEntry = TypeEntry (*)();

struct TypeDescriptor {
  enum class Form {
    Primitive,  // name: "string", "bool", "u8".."u64", "i8".."i64", "f32", "f64", "json" (any JSON value)
    Optional,   // parameters: the value type
    List,       // parameters: the element type
    Map,        // parameters: key type, value type
    Nothing,    // the empty tuple, JSON null
    Result,     // parameters: ok type, error type
    Channel,    // parameters: the message type
    Named,      // name: the qualified name of a record or enumeration
    Tuple,      // parameters: the element types, a fixed-length JSON array
  };
  Form form = Form::Nothing;
  std::string name;
  std::vector<TypeDescriptor> parameters;
  DescribeEntry entry = nullptr;  // Named only

  // The entry follows from the name, so it takes no part in equality.
  friend bool operator==(const TypeDescriptor& a, const TypeDescriptor& b) {
    return a.form == b.form && a.name == b.name && a.parameters == b.parameters;
  }
};

using DescribeType = TypeDescriptor (*)();

/// The catalogue name of a named type; specialise to override the compiler's.
template <typename T>
struct TypeName {
  static constexpr std::string_view value = ::tarn_qualified_type_name<T>();
};

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename V, typename C, typename A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <typename K, typename V, typename H, typename Q, typename A>
struct IsMap<std::unordered_map<K, V, H, Q, A>> : std::true_type {};
template <typename T>
struct IsChannel : std::false_type {};
template <typename M>
struct IsChannel<Channel<M>> : std::true_type {};
}  // namespace detail

/// The catalogue entry of the named type T (ipc/type_entry.hpp).
template <typename T>
TypeEntry describe_entry();

/// The description of T.
template <typename T>
TypeDescriptor describe() {
  using F = TypeDescriptor::Form;
  if constexpr (std::is_void_v<T>) {
    return {F::Nothing, {}, {}};
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return {F::Primitive, "string", {}};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {F::Primitive, "bool", {}};
  } else if constexpr (std::is_same_v<T, tarn_core::json::Value>) {
    return {F::Primitive, "json", {}};
  } else if constexpr (std::is_integral_v<T>) {
    return {F::Primitive, std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8), {}};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {F::Primitive, sizeof(T) == 4 ? "f32" : "f64", {}};
  } else if constexpr (detail::IsOptional<T>::value) {
    return {F::Optional, {}, {describe<typename T::value_type>()}};
  } else if constexpr (detail::IsVector<T>::value) {
    return {F::List, {}, {describe<typename T::value_type>()}};
  } else if constexpr (detail::IsMap<T>::value) {
    return {F::Map, {}, {describe<typename T::key_type>(), describe<typename T::mapped_type>()}};
  } else if constexpr (detail::IsPair<T>::value) {
    return {F::Tuple, {}, {describe<typename T::first_type>(), describe<typename T::second_type>()}};
  } else if constexpr (detail::IsChannel<T>::value) {
    return {F::Channel, {}, {describe<typename T::Message>()}};
  } else {
    return {F::Named, std::string(TypeName<T>::value), {}, &describe_entry<T>};
  }
}

/// The wire type of a failure: IpcError for every error that converts into it.
template <typename E>
TypeDescriptor describe_error() {
  if constexpr (requires(E e) { to_ipc_error(std::move(e)); }) {
    return describe<error::IpcError>();
  } else {
    return describe<E>();
  }
}

/// The outcome type of a fallible command.
template <typename T, typename E>
TypeDescriptor describe_result() {
  return {TypeDescriptor::Form::Result, "Result", {describe<T>(), describe_error<E>()}};
}

}  // namespace tarn::ipc
