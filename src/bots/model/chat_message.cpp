/*
 * Derives a message's author name, request state and reply id without changing the message.
 */
#include "bots/model/chat_message.hpp"

namespace tarn::bots {

std::string_view author_name(Author author) {
  switch (author) {
    case Author::Bot: return "bot";
    case Author::Error: return "error";
    case Author::User: break;
  }
  // Reached for User, and for a value outside the enum.
  return "user";
}

bool has_pending_request(const ChatMessage& message) {
  return message.request && message.request->state == AccessState::Pending;
}

std::optional<std::string> after_reply_of(const ChatMessage& message) {
  // No request and a request without after_reply both give nullopt, so callers cannot tell them
  // apart.
  if (!message.request) return std::nullopt;
  return message.request->after_reply;
}

std::string reply_id_of(std::string_view message_id) { return std::string(message_id) + "-reply"; }

}  // namespace tarn::bots
