#pragma once
// An engine for the turn machine's tests that behaves like one: each turn
// streams its answer word by word from a thread of its own, can be held
// after its first word until released, and ends with the text written so far
// when its session is stopped. The prompt side passes the question through.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bots/chat/bot_chat.hpp"
#include "bots/chat/turn_prompt.hpp"
#include "bots/engines/bot_engine.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_thread.hpp"
#include "support/hold_point.hpp"

namespace tarn::bots::testing_support {

class StreamingEngine final : public BotEngine {
 public:
  /// Each turn answers "re: " and its prompt, one word a piece.
  std::expected<TurnOutcome, std::string> run_turn(std::string_view session, std::string_view prompt,
                                                   DeltaSink& sink) override {
    return run_private_turn(session, prompt, false, sink);
  }
  std::expected<std::string, std::string> run_prompt(const std::filesystem::path&, std::string_view,
                                                     std::string_view message) override {
    return "re: " + std::string(message);
  }
  bool stop(std::string_view session) override {
    std::lock_guard lock(mutex_);
    if (!running_.contains(std::string(session))) return false;
    stopped_.insert(std::string(session));
    changed_.notify_all();
    return true;
  }
  bool supports_private(std::string_view) override { return false; }
  std::expected<TurnOutcome, std::string> run_turn_with_image(std::string_view session, std::string_view prompt,
                                                              bool is_private, const std::optional<TurnImage>& image,
                                                              DeltaSink& sink) override {
    {
      std::lock_guard lock(mutex_);
      images_.push_back(image);
    }
    return run_private_turn(session, prompt, is_private, sink);
  }
  std::expected<TurnOutcome, std::string> run_private_turn(std::string_view session, std::string_view prompt, bool,
                                                           DeltaSink& sink) override {
    const std::string key(session);
    {
      std::lock_guard lock(mutex_);
      if (fail_with_) return std::unexpected(*fail_with_);
      if (ending_) return TurnOutcome{.interrupted = true};
      running_.insert(key);
      prompts_.push_back(std::string(prompt));
      changed_.notify_all();
    }
    TurnOutcome outcome{.ok = true};
    std::thread writer([&] { outcome = stream(key, "re: " + std::string(prompt), sink); });
    writer.join();
    std::lock_guard lock(mutex_);
    running_.erase(key);
    stopped_.erase(key);
    ++finished_;
    changed_.notify_all();
    return outcome;
  }

  /// Cuts every running turn off, interrupted, as Tarn's end does; none starts after.
  void end_turns(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    ending_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, limit, [&] { return running_.empty(); });
  }

  /// Holds every turn after its first word until `release`, or its stop.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  /// Lets held turns, and all later ones, write to the end.
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  /// Makes every later turn fail with `text` before it starts.
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    fail_with_ = std::move(text);
  }
  /// Makes later turns answer again.
  void stop_failing() {
    std::lock_guard lock(mutex_);
    fail_with_.reset();
  }
  /// Whether a turn of `session` is streaming now.
  bool running(const std::string& session) {
    std::lock_guard lock(mutex_);
    return running_.contains(session);
  }
  /// The prompts of the turns started so far, in order.
  std::vector<std::string> prompts() {
    std::lock_guard lock(mutex_);
    return prompts_;
  }
  std::vector<std::optional<TurnImage>> images() {
    std::lock_guard lock(mutex_);
    return images_;
  }
  std::size_t finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  TurnOutcome stream(const std::string& key, const std::string& answer, DeltaSink& sink) {
    std::string written;
    std::size_t at = 0;
    bool first = true;
    while (at < answer.size()) {
      std::size_t end = answer.find(' ', at);
      end = end == std::string::npos ? answer.size() : end + 1;
      {
        std::unique_lock lock(mutex_);
        if (!first) changed_.wait(lock, [&] { return !held_ || stopped_.contains(key) || ending_; });
        if (ending_) return TurnOutcome{.text = written, .interrupted = true};
        if (stopped_.contains(key)) return TurnOutcome{written, true, true};
      }
      const std::string piece = answer.substr(at, end - at);
      written += piece;
      sink.delta(piece);
      at = end;
      first = false;
    }
    return TurnOutcome{written, true, false};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> running_;
  std::set<std::string> stopped_;
  std::vector<std::string> prompts_;
  std::vector<std::optional<TurnImage>> images_;
  std::optional<std::string> fail_with_;
  std::size_t finished_ = 0;
  bool held_ = false;
  bool ending_ = false;
};

/// The question itself as the turn text, and no private turns. Building the
/// text can be held, to catch a turn between its start and its engine call.
class PlainPrompt final : public TurnPrompt {
 public:
  void hold() { gate_.hold(); }
  void release() { gate_.release(); }
  /// Whether a turn waits for its text now.
  bool waiting() { return gate_.waiting(); }
  std::expected<void, std::string> plan_submission(const std::filesystem::path&, std::string_view, bool) override {
    return {};
  }
  std::expected<TurnPrivacy, std::string> start_turn(const std::filesystem::path&, std::string_view, std::string_view,
                                                     bool) override {
    return TurnPrivacy{};
  }
  std::expected<void, std::string> end_turn(const std::filesystem::path&, std::string_view) override { return {}; }
  std::expected<void, std::string> forget_cancelled(const std::filesystem::path&, std::string_view) override {
    return {};
  }
  std::expected<std::string, std::string> turn_text(const TurnTextInput& input) override {
    gate_.pass();
    return std::string(input.question);
  }

 private:
  test_support::HoldPoint gate_;
};

/// A new bot with one empty thread, as the turn tests start from.
struct BotThread {
  std::string bot;
  std::string thread;
  std::filesystem::path bot_dir;
  std::filesystem::path folder;  // the thread's
};

/// Makes the bot Ana and one thread under `root`; a failure fails the test.
inline BotThread make_bot_thread(const std::filesystem::path& root) {
  BotThread made;
  auto summary =
      create_bot_folder(root, NewBot{.name = "Ana", .color = "sky", .provider = "claude", .instructions = "Help."});
  EXPECT_TRUE(summary) << (summary ? "" : summary.error());
  if (!summary) return made;
  made.bot = summary->id;
  made.bot_dir = existing_bot_dir(root, made.bot).value();
  made.thread = bot_thread::new_thread_id();
  EXPECT_TRUE(bot_thread::create_thread(made.bot_dir, made.thread, ""));
  made.folder = bot_thread::existing_thread_dir(made.bot_dir, made.thread).value();
  return made;
}

/// Collects the pieces a turn streams, from whatever thread writes them.
class CollectingSink final : public DeltaSink {
 public:
  void delta(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ += text;
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

}  // namespace tarn::bots::testing_support
