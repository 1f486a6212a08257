// Writes a pending access request into a bot thread's conversation with the
// bot store's own writer, as the bot's request tool does, for the whole-app
// tests: bot_request_writer <bots-folder> <bot> <thread> <kind> <repo-id or -> <item>...
// Prints the new message's id.

#include <cstdio>
#include <string>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_thread.hpp"
#include "core/json_record.hpp"
#include "core/unix_secs.hpp"

int main(int argc, char** argv) {
  using namespace tarn::bots;
  if (argc < 7) {
    std::fputs("usage: bot_request_writer <bots-folder> <bot> <thread> <kind> <repo-id or -> <item>...\n", stderr);
    return 2;
  }
  auto kind = tarn_core::json::from_json<RequestKind>("\"" + std::string(argv[4]) + "\"");
  if (!kind) {
    std::fprintf(stderr, "unknown kind %s\n", argv[4]);
    return 2;
  }
  AccessRequest request{.kind = *kind};
  if (std::string(argv[5]) != "-") request.repo_id = argv[5];
  for (int i = 6; i < argc; ++i) request.items.emplace_back(argv[i]);
  auto bot_dir = existing_bot_dir(argv[1], argv[2]);
  if (!bot_dir) {
    std::fprintf(stderr, "%s\n", bot_dir.error().c_str());
    return 1;
  }
  auto folder = bot_thread::existing_thread_dir(*bot_dir, argv[3]);
  if (!folder) {
    std::fprintf(stderr, "%s\n", folder.error().message().c_str());
    return 1;
  }
  ChatMessage message{.id = boost::uuids::to_string(boost::uuids::random_generator()()),
                      .author = Author::Bot,
                      .text = "Preciso de acesso para continuar.",
                      .at = tarn_core::unix_secs::now_secs(),
                      .speaker = std::string(argv[2]),
                      .request = std::move(request)};
  if (auto appended = bot_conversation::append_messages(*folder, {message}); !appended) {
    std::fprintf(stderr, "%s\n", appended.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", message.id.c_str());
  return 0;
}
