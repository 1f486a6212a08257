/*
 * Holds three plain channel records and the JSON mappings that tie each key to a struct member. No
 * field is defaulted, so a record with a missing key is refused instead of being filled in. The
 * structs check nothing themselves: an empty name or a repeated member passes through.
 */
#pragma once
// A channel's file record (`channel.json`), the form that makes a channel and
// the summary the sidebar lists.

#include "core/json_record.hpp"

#include <string>
#include <vector>

namespace tarn::bots {

/// The content of `channel.json`: both members must be there.
struct ChannelSettings {
  std::string name;
  std::vector<std::string> members;
};

// Adds the id to what ChannelSettings holds, since the file record itself carries none.
struct ChannelSummary {
  std::string id;
  std::string name;
  std::vector<std::string> members;
};

struct NewChannel {
  std::string name;
  std::vector<std::string> members;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::ChannelSettings> {
  using R = tarn::bots::ChannelSettings;
  static constexpr std::string_view name = "ChannelSettings";
  // Order matters as well as keys: a record given as an array is read by position, so ["ops",
  // ["b1"]] fills name, then members.
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("members", &R::members),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ChannelSummary> {
  using R = tarn::bots::ChannelSummary;
  static constexpr std::string_view name = "ChannelSummary";
  static constexpr std::string_view doc = " A channel as the sidebar lists it.";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("name", &R::name),
      field("members", &R::members),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::bots::NewChannel> {
  using R = tarn::bots::NewChannel;
  static constexpr std::string_view name = "NewChannel";
  static constexpr std::string_view doc = " What the form asks for when a channel is made.";
  static constexpr auto fields = std::tuple{
      field("name", &R::name),
      field("members", &R::members),
  };
};
