#pragma once
// How the UI names one document of a bot's home when it reads or saves it:
// {"kind": "instructions" | "memory" | "topic" | "report", ...}.

#include <cstdint>
#include <string>
#include <variant>

#include "core/json_record.hpp"

namespace tarn::bots {

struct HomeInstructions {
  friend bool operator==(const HomeInstructions&, const HomeInstructions&) = default;
};
struct HomeMemory {
  friend bool operator==(const HomeMemory&, const HomeMemory&) = default;
};
/// One topic of the memory, by its name.
struct HomeTopic {
  std::string name;
  friend bool operator==(const HomeTopic&, const HomeTopic&) = default;
};
/// One saved version of a report.
struct HomeReport {
  std::string name;
  std::uint32_t version = 0;
  friend bool operator==(const HomeReport&, const HomeReport&) = default;
};

/// One document of a bot's home.
struct BotHomeFile : std::variant<HomeInstructions, HomeMemory, HomeTopic, HomeReport> {
  using variant::variant;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::HomeInstructions> {
  static constexpr std::string_view name = "Instructions";
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::HomeMemory> {
  static constexpr std::string_view name = "Memory";
  static constexpr auto fields = std::tuple{};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::HomeTopic> {
  using T = tarn::bots::HomeTopic;
  static constexpr std::string_view name = "Topic";
  static constexpr auto fields = std::tuple{field("name", &T::name)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::HomeReport> {
  using T = tarn::bots::HomeReport;
  static constexpr std::string_view name = "Report";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("version", &T::version)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::BotHomeFile> {
  static constexpr std::string_view name = "BotHomeFile";
  static constexpr auto tagging = internally_tagged("kind");
  static constexpr std::array<std::string_view, 4> names = {"instructions", "memory", "topic", "report"};
  static constexpr bool positional = true;
};
