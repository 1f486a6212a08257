#pragma once
// Who a page belongs to (`PageOwner`) and who may act on it now (`Holder`).

#include <compare>
#include <string>
#include <variant>

#include "core/json_record.hpp"

namespace tarn::browser {

namespace page_owner {
struct Workspace {
  std::string worktree_path;  // as the terminals and the UI name the worktree; never normalised
  friend auto operator<=>(const Workspace&, const Workspace&) = default;
};
struct Bot {
  std::string id;
  friend auto operator<=>(const Bot&, const Bot&) = default;
};
}  // namespace page_owner

/// Two owners are the same when their kinds are and their texts are equal byte for byte.
struct PageOwner : std::variant<page_owner::Workspace, page_owner::Bot> {
  using variant::variant;
  static PageOwner workspace(std::string worktree_path) { return page_owner::Workspace{std::move(worktree_path)}; }
  static PageOwner bot(std::string id) { return page_owner::Bot{std::move(id)}; }
};

enum class Holder { Agent, Person };

}  // namespace tarn::browser

template <>
struct tarn_core::json::Mapping<tarn::browser::page_owner::Workspace> {
  using T = tarn::browser::page_owner::Workspace;
  static constexpr std::string_view name = "Workspace";
  static constexpr std::string_view doc = "A project's worktree: the pages its own terminals and agents open.";
  static constexpr auto fields = std::tuple{field("worktreePath", &T::worktree_path)};
};
template <>
struct tarn_core::json::Mapping<tarn::browser::page_owner::Bot> {
  using T = tarn::browser::page_owner::Bot;
  static constexpr std::string_view name = "Bot";
  static constexpr std::string_view doc = "A bot, which lives outside any project.";
  static constexpr auto fields = std::tuple{field("id", &T::id)};
};
template <>
struct tarn_core::json::Mapping<tarn::browser::PageOwner> {
  static constexpr std::string_view name = "PageOwner";
  static constexpr auto tagging = internally_tagged("kind");
  static constexpr std::array<std::string_view, 2> names = {"workspace", "bot"};
};
template <>
struct tarn_core::json::Mapping<tarn::browser::Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr std::string_view doc = "Who may act on a page.";
  static constexpr auto names = enum_names<tarn::browser::Holder>({
      {tarn::browser::Holder::Agent, "agent"},
      {tarn::browser::Holder::Person, "person"},
  });
};
