/*
 * Holds two independent records with their JSON field lists: one pairs a memory text with its
 * counts and limits, the other describes a single topic. They only carry values: nothing here
 * counts lines, cuts text or checks a limit, so whoever fills a `MemoryView` must keep its numbers
 * in step with its text.
 */
#pragma once
// A bot's memory as the details tab shows it, and the record of one memory
// topic file's front matter.

#include "core/json_record.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::bots {

struct MemoryView {
  std::string text;
  std::uint32_t lines = 0;
  std::uint32_t bytes = 0;
  std::uint32_t loaded_lines = 0;
  // The limits are member defaults, so a view built without setting them reports 200 lines and
  // 24576 bytes, which is 24 * 1024.
  std::uint32_t max_lines = 200;
  std::uint32_t max_bytes = 24576;
};

struct MemoryTopic {
  std::string name;
  std::string title;
  std::string description;
  std::vector<std::string> aliases;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::MemoryView> {
  using R = tarn::bots::MemoryView;
  static constexpr std::string_view name = "MemoryView";
  static constexpr std::string_view doc = " The memory as the details tab shows it.";
  static constexpr auto fields = std::tuple{
      field("text", &R::text),
      field("lines", &R::lines),
      field("bytes", &R::bytes),
      field("loadedLines", &R::loaded_lines).doc(" How many lines load into the prompt."),
      field("maxLines", &R::max_lines),
      field("maxBytes", &R::max_bytes),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::bots::MemoryTopic> {
  using R = tarn::bots::MemoryTopic;
  static constexpr std::string_view name = "MemoryTopic";
  // No field is defaulted, so JSON without `aliases` is refused; a topic with no aliases needs an
  // empty array.
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("title", &R::title),
      field("description", &R::description),
      field("aliases", &R::aliases),
  };
};
