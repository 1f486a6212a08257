#include "bots/model/chat_message.hpp"

namespace tarn::bots {

std::string_view author_name(Author author) {
  switch (author) {
    case Author::Bot: return "bot";
    case Author::Error: return "error";
    case Author::User: break;
  }
  return "user";
}

bool has_pending_request(const ChatMessage& message) {
  if (!message.request) return false;
  const auto* request = message.request->as_object();
  if (request == nullptr) return false;
  // A request without a state is a pending one.
  const auto* state = request->find("state");
  if (state == nullptr) return true;
  const std::string* name = state->as_string();
  return name != nullptr && *name == "pending";
}

std::optional<std::string> after_reply_of(const ChatMessage& message) {
  if (!message.request) return std::nullopt;
  const auto* request = message.request->as_object();
  const auto* after = request ? request->find("afterReply") : nullptr;
  const std::string* id = after ? after->as_string() : nullptr;
  if (id == nullptr) return std::nullopt;
  return *id;
}

std::string reply_id_of(std::string_view message_id) { return std::string(message_id) + "-reply"; }

}  // namespace tarn::bots
