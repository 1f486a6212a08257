/*
 * Holds a thread's stored metadata and its list entry as plain structs, with mappings that give
 * the snake_case members camelCase JSON keys such as `createdAt`. The stored record has no id;
 * only the summary carries one.
 */
#pragma once
// A bot thread's file record (`thread.json`) and the summary the thread list
// shows.

#include "core/json_record.hpp"
#include "core/unix_secs.hpp"

#include <string>

namespace tarn::bots {

struct Meta {
  std::string title;
  tarn_core::UnixSecs created_at = 0;
};

struct ThreadSummary {
  std::string id;
  std::string title;
  tarn_core::UnixSecs created_at = 0;
  tarn_core::UnixSecs updated_at = 0;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::Meta> {
  using R = tarn::bots::Meta;
  static constexpr std::string_view name = "Meta";
  // A `thread.json` without `title` or `createdAt` still reads, as an empty title and 0.
  // ThreadSummary below defaults nothing.
  static constexpr bool defaulted = true;
  static constexpr auto fields = std::tuple{
      field("title", &R::title).defaulted(),
      field("createdAt", &R::created_at).defaulted(),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ThreadSummary> {
  using R = tarn::bots::ThreadSummary;
  static constexpr std::string_view name = "ThreadSummary";
  static constexpr std::string_view doc =
      " A thread as the screen lists it. Times are Unix seconds; `title` is empty until it has one.";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("title", &R::title),
      field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at),
  };
};
