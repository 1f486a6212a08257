/*
 * Ties each drafting choice to the lower-case text that stands for it in JSON. The enums are plain
 * values; the two Mapping specializations give the JSON layer a type name, a doc string and a
 * table that pairs enumerators with texts.
 */
#pragma once
// The user's choices for drafted commit messages: which agent program writes
// them and in what style.

#include "core/json_record.hpp"

namespace tarn_core::changes {

enum class CommitMessageAgent { Auto, Claude, Codex, Opencode };
enum class CommitMessageStyle { Conventional, Plain, Custom };

}  // namespace tarn_core::changes

template <>
struct tarn_core::json::Mapping<tarn_core::changes::CommitMessageAgent> {
  using E = tarn_core::changes::CommitMessageAgent;
  static constexpr std::string_view name = "CommitMessageAgent";
  static constexpr std::string_view doc = "Which agent CLI writes a commit message. `Auto` takes the first one installed.";
  // A new agent needs its own pair here, since the enum itself carries no text. Renaming a text
  // leaves values stored under the old one without an entry.
  static constexpr auto names =
      enum_names<E>({{E::Auto, "auto"}, {E::Claude, "claude"}, {E::Codex, "codex"}, {E::Opencode, "opencode"}});
};

template <>
struct tarn_core::json::Mapping<tarn_core::changes::CommitMessageStyle> {
  using E = tarn_core::changes::CommitMessageStyle;
  static constexpr std::string_view name = "CommitMessageStyle";
  static constexpr std::string_view doc =
      "The style part of a commit message instruction. Tarn's output rules always follow it.";
  static constexpr auto names =
      enum_names<E>({{E::Conventional, "conventional"}, {E::Plain, "plain"}, {E::Custom, "custom"}});
};
