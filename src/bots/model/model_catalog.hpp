#pragma once
// The models a bot may use with its provider, as the bot editor's model
// picker shows them, and the state that says why the list may be empty.

#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::bots {

/// One model a bot may pick.
struct ModelOption {
  std::string id;    // the model id the engine passes on
  std::string name;  // shown to the person
  std::optional<std::string> description;
  friend bool operator==(const ModelOption&, const ModelOption&) = default;
};

enum class ModelCatalogState { Ready, Disabled, SignedOut, Unavailable, Unsupported };

/// The answer for one provider: the list, its state and the sentence that
/// explains a state other than ready.
struct BotModelCatalog {
  std::vector<ModelOption> models;
  ModelCatalogState state = ModelCatalogState::Ready;
  std::optional<std::string> detail;
  friend bool operator==(const BotModelCatalog&, const BotModelCatalog&) = default;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::ModelOption> {
  using T = tarn::bots::ModelOption;
  static constexpr std::string_view name = "ModelOption";
  static constexpr std::string_view doc = " One model a bot may pick: the id the engine passes on and the name shown.";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("name", &T::name), field("description", &T::description)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ModelCatalogState> {
  using E = tarn::bots::ModelCatalogState;
  static constexpr auto names = enum_names<E>({{E::Ready, "ready"},
                                               {E::Disabled, "disabled"},
                                               {E::SignedOut, "signedOut"},
                                               {E::Unavailable, "unavailable"},
                                               {E::Unsupported, "unsupported"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotModelCatalog> {
  using T = tarn::bots::BotModelCatalog;
  static constexpr std::string_view name = "BotModelCatalog";
  static constexpr std::string_view doc =
      " The models of one provider, with the state and sentence that explain an empty list.";
  static constexpr auto fields =
      std::tuple{field("models", &T::models), field("state", &T::state), field("detail", &T::detail)};
};
