#pragma once
// One message of a bot's conversation, and the windows and previews the UI
// gets of them. The conversation store keeps each message as its compact JSON
// and queries `author`, `stopped`, `request` and `request.afterReply` straight
// from that text, so the keys and omission rules here are the stored format.

#include "bots/model/access_records.hpp"
#include "core/json_record.hpp"
#include "core/unix_secs.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarn::bots {

enum class Author { User, Bot, Error };

/// The JSON name of `author` ("user", "bot", "error").
std::string_view author_name(Author author);

struct ChatMessage {
  std::string id;
  Author author = Author::User;
  std::string text;
  tarn_core::UnixSecs at = 0;
  std::optional<std::string> speaker;
  std::optional<AccessRequest> request;
  // The image stays a JSON object here; it is stored and sent as it came.
  std::optional<tarn_core::json::Value> image;
  bool stopped = false;
};

/// True when `message` carries an access request still waiting for the person.
bool has_pending_request(const ChatMessage& message);

/// The id of the reply a non-blocking request belongs below, when it has one.
std::optional<std::string> after_reply_of(const ChatMessage& message);

/// "{message}-reply": the id the answer to a person's message is stored under.
std::string reply_id_of(std::string_view message_id);

struct ConversationPage {
  std::vector<ChatMessage> messages;
  std::optional<std::string> older_cursor;
  std::optional<std::string> newer_cursor;
  std::vector<ChatMessage> pending_requests;
};

struct BotMessagePreview {
  std::string bot;
  std::string thread;
  Author author = Author::User;
  std::string text;
  tarn_core::UnixSecs at = 0;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::Author> {
  using E = tarn::bots::Author;
  static constexpr std::string_view name = "Author";
  static constexpr std::string_view doc = " Who wrote a message.";
  static constexpr auto names = enum_names<E>(
      {{E::User, "user"},
       {E::Bot, "bot"},
       {E::Error, "error", " A reply that did not come: kept for the user to see, never sent back to the engine."}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ChatMessage> {
  using R = tarn::bots::ChatMessage;
  static constexpr std::string_view name = "ChatMessage";
  static constexpr std::string_view doc =
      " One message of a conversation. `at` is when it was written, in seconds since the Unix epoch.\n"
      " `speaker` is the bot that wrote a message in a channel; a bot's own chat leaves it empty.";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("author", &R::author),
      field("text", &R::text),
      field("at", &R::at),
      field("speaker", &R::speaker).defaulted(),
      field("request", &R::request)
          .defaulted()
          .omit_empty()
          .doc(" Set on a message that asks the person for something: a project, commands or a change."),
      field("image", &R::image).defaulted().omit_empty(),
      field("stopped", &R::stopped)
          .defaulted()
          .omit_empty()
          .doc(" The person stopped this answer: its text is what had been written until then."),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ConversationPage> {
  using R = tarn::bots::ConversationPage;
  static constexpr std::string_view name = "ConversationPage";
  static constexpr std::string_view doc =
      " A bounded, chronological window. Its cursor is the oldest displayed message, exclusive on the next read.";
  static constexpr auto fields = std::tuple{
      field("messages", &R::messages),
      field("olderCursor", &R::older_cursor),
      field("newerCursor", &R::newer_cursor),
      field("pendingRequests", &R::pending_requests)
          .doc(" Pending access requests outside the window, so paging never hides a decision."),
  };
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotMessagePreview> {
  using R = tarn::bots::BotMessagePreview;
  static constexpr std::string_view name = "BotMessagePreview";
  static constexpr std::string_view doc = " A short, plain text preview across a bot's direct conversations.";
  static constexpr auto fields = std::tuple{
      field("bot", &R::bot), field("thread", &R::thread), field("author", &R::author),
      field("text", &R::text), field("at", &R::at),
  };
};
