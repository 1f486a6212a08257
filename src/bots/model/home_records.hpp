#pragma once
// What a bot's home lists (the topics of its memory and its reports) and the
// failure its home commands answer with in place of the usual command error.

#include "core/json_record.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::bots {

/// A home document's text and the tag a save must name to replace it.
struct BotHomeDocument {
  std::string text;
  std::string revision;
};

struct BotHomeTopic {
  std::string name;
  std::string title;
};

struct BotHomeReport {
  std::string name;
  std::vector<std::uint32_t> versions;
};

struct BotHomeIndex {
  std::vector<BotHomeTopic> topics;
  std::vector<BotHomeReport> reports;
};

enum class BotHomeFailureKind {
  UnknownBot,
  Conflict,
  NotFound,
  TooLarge,
  InvalidName,
  InvalidRequest,
  Confidential,
  Stopped,
  Other
};

struct BotHomeFailure {
  BotHomeFailureKind kind = BotHomeFailureKind::Other;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::BotHomeDocument> {
  using R = tarn::bots::BotHomeDocument;
  static constexpr std::string_view name = "BotHomeDocument";
  static constexpr auto fields = std::tuple{
      field("text", &R::text),
      // The SHA-256 of the text, or "missing" for a memory file that does not exist yet.
      field("revision", &R::revision),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotHomeTopic> {
  using R = tarn::bots::BotHomeTopic;
  static constexpr std::string_view name = "BotHomeTopic";
  static constexpr auto fields = std::tuple{field("name", &R::name), field("title", &R::title)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotHomeReport> {
  using R = tarn::bots::BotHomeReport;
  static constexpr std::string_view name = "BotHomeReport";
  static constexpr auto fields = std::tuple{field("name", &R::name), field("versions", &R::versions)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotHomeIndex> {
  using R = tarn::bots::BotHomeIndex;
  static constexpr std::string_view name = "BotHomeIndex";
  static constexpr auto fields = std::tuple{field("topics", &R::topics), field("reports", &R::reports)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotHomeFailureKind> {
  using E = tarn::bots::BotHomeFailureKind;
  static constexpr std::string_view name = "BotHomeFailureKind";
  static constexpr auto names = enum_names<E>({{E::UnknownBot, "unknownBot"},
                                               {E::Conflict, "conflict"},
                                               {E::NotFound, "notFound"},
                                               {E::TooLarge, "tooLarge"},
                                               {E::InvalidName, "invalidName"},
                                               {E::InvalidRequest, "invalidRequest"},
                                               {E::Confidential, "confidential"},
                                               {E::Stopped, "stopped"},
                                               {E::Other, "other"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotHomeFailure> {
  using R = tarn::bots::BotHomeFailure;
  static constexpr std::string_view name = "BotHomeFailure";
  static constexpr auto fields = std::tuple{field("kind", &R::kind)};
};
