#pragma once
// Memory capture: every few answered turns of a direct chat, the thread's new
// messages (never the private ones) are read once by the model, which picks
// the durable facts worth keeping; central ones go to `MEMORY.md`, the rest to
// topic files, each marked "(percebido)". Capture runs on a thread of its own
// after a turn, never reports to the person and never fails a turn.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/engines/bot_engine.hpp"
#include "bots/model/memory_records.hpp"
#include "core/json.hpp"

namespace tarn::bots {

class BotChat;

inline constexpr std::size_t kCaptureNotes = 5;
inline constexpr std::string_view kCaptureMark = "(percebido)";

/// The instructions the model reads a conversation under.
extern const std::string_view kCaptureSystemPrompt;

/// One note of the model's capture answer; `topic` none for `MEMORY.md`.
struct CaptureNote {
  std::string text;
  std::optional<std::string> topic;
  std::optional<std::string> title;
  std::optional<std::string> aliases;
  friend bool operator==(const CaptureNote&, const CaptureNote&) = default;
};

/// A member of a note: a string trimmed, or the strings of an array joined
/// with ", "; none when that is empty or the member is anything else.
std::optional<std::string> capture_note_field(const tarn_core::json::Value& note, std::string_view key);

/// A topic as the model wrote it, made a topic name: lower case, each run of
/// other characters one "-", at most 48 characters; none when no valid name is left.
std::optional<std::string> normalize_topic(std::string_view topic);

/// One element of "notes": none without a text or with a topic that names nothing.
std::optional<CaptureNote> read_capture_note(const tarn_core::json::Value& note);

/// The first five notes of the answer's object (from its first "{" to its
/// last "}"); none for prose, invalid JSON or no "notes" array.
std::vector<CaptureNote> parse_capture_answer(std::string_view answer);

/// The message the model reads: the memory as it is, the topics, and the conversation.
std::string capture_user_message(std::string_view memory_text, const std::vector<MemoryTopic>& topics,
                                 std::string_view conversation);

/// Files each note not already in `MEMORY.md` (any case) with " (percebido)"
/// and `date`, in `MEMORY.md` or its topic; answers how many were filed.
std::uint32_t file_captured_notes(const std::filesystem::path& bot_dir, const std::vector<CaptureNote>& notes,
                                  std::string_view date);

/// The capture of every bot: each thread's cursor (the messages already read)
/// and the one lock that runs captures one after another.
class MemoryCapture : public std::enable_shared_from_this<MemoryCapture> {
 public:
  explicit MemoryCapture(std::shared_ptr<BotEngine> engine) : engine_(std::move(engine)) {}

  /// Reads the thread's new messages and files what the model picks from
  /// them; a failure of any step ends it silently, an engine failure without
  /// moving the cursor.
  void capture(BotChat& chat, const std::string& bot, const std::string& thread);

  /// How many messages of the thread earlier captures have read.
  std::size_t captured(const std::string& bot, const std::string& thread);

 private:
  std::shared_ptr<BotEngine> engine_;
  std::mutex cursor_lock_;
  std::map<std::string, std::size_t> captured_;
  std::mutex capture_lock_;
};

}  // namespace tarn::bots
