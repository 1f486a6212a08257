#pragma once
// The kind of a bot's webhook connection, shared by the connection records
// and the trigger sources that name one.

#include <string_view>

#include "core/json_record.hpp"

namespace tarn::bots {

/// A signed custom webhook, GitHub failed-workflow alerts, or GitHub events that fire triggers.
enum class ConnectionKind { Generic, Github, GithubEvents };

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::ConnectionKind> {
  using E = tarn::bots::ConnectionKind;
  static constexpr auto names = enum_names<E>({
      {E::Generic, "generic", "A signed custom webhook."},
      {E::Github, "github", "GitHub failed-workflow alerts, shown in the bot's activity."},
      {E::GithubEvents, "githubEvents", "GitHub pull-request and workflow events that fire triggers."},
  });
};
