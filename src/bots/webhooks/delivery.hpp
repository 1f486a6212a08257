#pragma once
// What the receiver hands the intake for one verified request, and the
// connections that listen on its hook id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bots/model/connection_kind.hpp"
#include "bots/webhooks/delivery_check.hpp"

namespace tarn::bots::bot_triggers {

/// Borrowed for one intake call.
struct Delivery {
  std::string_view hook_id;
  trigger_webhook_receiver::Signature signature{};
  std::string_view body;
  std::optional<std::string_view> timestamp;
  std::optional<std::string_view> github_event;
  bool test = false;
};

/// One connection listening on the hook id: the source itself or a link of another bot.
struct SourceTarget {
  std::optional<std::uint64_t> repository_id;
  std::string source_id;
  std::string bot;
  std::string owner;
  std::string repository;
  bool enabled = false;
  ConnectionKind kind = ConnectionKind::Generic;
};

/// A primary digest and, for a custom webhook signed with a timestamp, the body's digest.
struct ReceiptDigests {
  std::string primary;
  std::optional<std::string> secondary;
};

}  // namespace tarn::bots::bot_triggers
