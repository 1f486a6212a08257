// Seeds a bot conversation for bench/bot_conversation_bench.py through the
// conversation store's own writer: a new thread of the bot whose folder is
// given, holding each message read from standard input, one stored body (the
// message's JSON form) a line. Prints the new thread's id.
//
//   conversation_seed BOT_DIR < messages.jsonl

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/store/conversation_schema.hpp"

namespace {

namespace conv = tarn::bots::bot_conversation;
namespace thread = tarn::bots::bot_thread;

int fail(const std::string& text) {
  std::cerr << "conversation_seed: " << text << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: conversation_seed BOT_DIR < messages.jsonl");
  const std::filesystem::path bot_dir = argv[1];
  std::vector<tarn::bots::ChatMessage> messages;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    auto message = conv::parse_body(line);
    if (!message) return fail("line " + std::to_string(messages.size() + 1) + ": " + message.error().message());
    messages.push_back(std::move(*message));
  }
  const std::string id = thread::new_thread_id();
  auto made = thread::create_thread(bot_dir, id, "A long conversation");
  if (!made) return fail(made.error().message());
  auto folder = thread::existing_thread_dir(bot_dir, id);
  if (!folder) return fail(folder.error().message());
  if (auto stored = conv::append_messages(*folder, messages); !stored) return fail(stored.error().message());
  std::cout << id << '\n';
  return 0;
}
