#pragma once
// Declares the JSON form of one link record: its name in reading failures
// ("struct variant Operation::History") and its members in written order.
// Writers always write the object form.

#include "core/json_record.hpp"

#define TARN_WIRE_RECORD(Type, Name, ...)                   \
  template <>                                               \
  struct tarn_core::json::Mapping<Type> {                   \
    using R = Type;                                         \
    static constexpr std::string_view name = Name;          \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
  };

// As TARN_WIRE_RECORD, for a record that may also come as the array of its
// members in declaration order.
#define TARN_WIRE_RECORD_POSITIONAL(Type, Name, ...)        \
  template <>                                               \
  struct tarn_core::json::Mapping<Type> {                   \
    using R = Type;                                         \
    static constexpr std::string_view name = Name;          \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
    static constexpr bool positional = true;                \
  };
