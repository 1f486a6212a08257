#pragma once
// The failure of the pull-request operations that also run git or look the
// pull request up again (files, form, creation, drafting): one of the
// errors below, each keeping its own kind and text.

#include <string>
#include <utility>
#include <variant>

#include "core/changes/change_records.hpp"
#include "core/changes/draft_agent.hpp"
#include "core/pull_request/pull_request_errors.hpp"

namespace tarn_core::pull_request {

struct PullRequestFailure {
  using Variant = std::variant<changes::ChangeError, PullRequestLookupError, GhError, PullRequestCreateError,
                               changes::DraftError>;
  Variant value;

  template <typename V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, PullRequestFailure> && std::is_constructible_v<Variant, V &&>)
  PullRequestFailure(V&& v) : value(std::forward<V>(v)) {}

  /// A refusal with its sentence (the changes error's Refused kind).
  static PullRequestFailure refused(std::string text) {
    return changes::ChangeError::with(changes::ChangeError::Kind::Refused, std::move(text));
  }
  /// The display text shown to the user.
  std::string message() const {
    return std::visit([](const auto& e) { return e.message(); }, value);
  }
};

}  // namespace tarn_core::pull_request
