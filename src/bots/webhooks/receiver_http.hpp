#pragma once
// The checks of a webhook request's head, in the order that decides its
// status: path, query, method, content type, signature, timestamp.

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <optional>
#include <string>

#include "bots/webhooks/delivery_check.hpp"

namespace tarn::bots::trigger_webhook_receiver {

inline constexpr std::size_t kBodyLimit = 262144;
inline constexpr std::size_t kHeadLimit = 16384;

/// A head that passed every check, or the status that refuses it.
struct HeadCheck {
  int refusal = 0;  // 0 when the head passed
  std::string hook_id;
  Signature signature{};
  std::optional<std::string> timestamp;
  std::optional<std::string> github_event;
  bool test = false;
};

HeadCheck check_request_head(const boost::beast::http::request_header<>& head);

}  // namespace tarn::bots::trigger_webhook_receiver
