/*
 * Runs tool calls from the command line by posting them to the hub and printing what comes back.
 * `cli_tool_transport` and `cli_tool_pass` each claim one mode of the program and return no value
 * for other arguments. Both kinds of call go through `post_tool_call`, which turns each failure
 * into a sentence for the agent, and then through `print_result`, which picks the stream and the
 * exit code. Session and hub address come from the environment, and images are saved to a folder
 * so that only their paths are printed.
 */
#include "core/agents/tool_transport.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/agents/agent_tools.hpp"
#include "core/agents/hook_records.hpp"
#include "core/agents/hub_address.hpp"
#include "core/agents/hub_client.hpp"
#include "core/agents/tool_pass.hpp"
#include "core/json_record.hpp"
#include "core/private_folder.hpp"
#include "core/unique_fd.hpp"

namespace tarn_core::agents::tool_transport {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kNoSession =
    "The Tarn browser is only available to agents started from a terminal inside Tarn. Start this agent from a Tarn "
    "terminal and try again.";
constexpr std::string_view kUnreachable = "Could not reach Tarn. Check that the app is still open.";
constexpr std::string_view kNoAnswer = "Tarn did not answer in time.";
constexpr std::string_view kBadAnswer = "Tarn sent an unreadable answer.";
constexpr std::string_view kLostTerminal =
    "Tarn does not know this terminal any more. Start the agent from a Tarn terminal again.";
constexpr std::string_view kStaleToken =
    "Tarn refused this call: the terminal's token is stale. Restart the agent from Tarn.";
constexpr std::string_view kNotReady = "The Tarn browser is not ready yet. Try again in a moment.";
constexpr std::string_view kNotAdmitted =
    "Tarn refused this call: a bot's tool runs only as its approval check admitted it, and only once.";
// A passed call's arguments are the hub's: it may wait as long as any tool
// call does, and the engine's own limit on the command ends it first.
constexpr std::chrono::milliseconds kPassedCallLimit = std::chrono::hours(1);

void print_line(std::FILE* stream, std::string_view text) {
  // A failed write changes neither what follows nor the exit code.
  (void)std::fwrite(text.data(), 1, text.size(), stream);
  (void)std::fputc('\n', stream);
}

std::expected<std::string, std::string> read_all_utf8(std::FILE* in) {
  std::string text;
  char buffer[65536];
  while (true) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, in);
    text.append(buffer, got);
    // A short read means end of input or an error, and only `ferror` tells them apart.
    if (got < sizeof buffer) {
      if (std::ferror(in)) return std::unexpected(std::string("the input could not be read"));
      break;
    }
  }
  // Checked on the whole text, because a multi-byte character may be split between two reads.
  if (!hub_address::is_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

// Returns the exit code: 1 when the call failed, the tool reported `isError`, or an image could
// not be saved, else 0.
int print_result(const std::expected<json::Value, std::string>& result, const CliIo& io, const fs::path& image_folder) {
  if (!result) {
    print_line(io.err, result.error());
    return 1;
  }
  const json::Object* object = result->as_object();
  const json::Value* is_error = object ? object->find("isError") : nullptr;
  const bool failed = is_error && is_error->as_bool() == true;
  int code = failed ? 1 : 0;
  const json::Value* content = object ? object->find("content") : nullptr;
  if (content == nullptr || !content->is_array()) return code;
  for (const json::Value& item : *content->as_array()) {
    const json::Object* element = item.as_object();
    const json::Value* type = element ? element->find("type") : nullptr;
    // Items without a string type, and types other than text and image, are skipped without a
    // message.
    if (type == nullptr || !type->is_string()) continue;
    if (*type->as_string() == "text") {
      const json::Value* body = element->find("text");
      // Text of a failed call goes to stderr, so stdout carries text only from calls that
      // succeeded. A text item without a string body still prints an empty line.
      print_line(failed ? io.err : io.out, body && body->is_string() ? *body->as_string() : std::string());
    } else if (*type->as_string() == "image") {
      auto saved = save_tool_image(item, image_folder);
      if (saved) {
        print_line(io.out, "image saved: " + saved->string());
      } else {
        print_line(io.err, saved.error());
        // One lost image makes the exit code 1, but the remaining items are still printed.
        code = 1;
      }
    }
  }
  return code;
}

// Expects `args` as program, mode, tool, arguments. Exit code 2 means the arguments were
// unreadable or not JSON and nothing was sent; 1 comes from `print_result` after a call was tried.
int call_and_print(const std::string& tool, const std::vector<std::string>& args, const CliIo& io,
                   const ToolCallContext& context, const fs::path& image_folder) {
  // A tool called without arguments gets an empty object.
  std::string text = "{}";
  if (args.size() > 3) {
    if (args[3] == "-") {
      auto read = read_all_utf8(io.in);
      if (!read) {
        print_line(io.err, "could not read the arguments from stdin: " + read.error());
        return 2;
      }
      text = std::move(*read);
    } else {
      text = args[3];
    }
  }
  auto arguments = json::parse(text);
  if (!arguments) {
    print_line(io.err, "the arguments are not JSON: " + arguments.error().message);
    return 2;
  }
  return print_result(call_tool(context, tool, *arguments), io, image_folder);
}

}  // namespace

ToolCallContext tool_context_from_env(std::optional<std::string> agent) {
  return ToolCallContext{hub_address::session_id_from_env(), std::move(agent)};
}

// Gives the hub 30 seconds more than the call's own `waitSeconds`, and at least 120 seconds: no
// wait gives 120 s, 60 gives 120 s, and 540 gives 570 s. A `waitSeconds` that is missing, negative
// or not an integer counts as 0.
std::chrono::milliseconds read_limit_for(const json::Value& arguments) {
  std::uint64_t wait = 0;
  if (const json::Object* object = arguments.as_object()) {
    if (const json::Value* seconds = object->find("waitSeconds"); seconds && seconds->is_integer()) {
      if (auto value = seconds->as_u64()) {
        wait = *value;
      } else if (seconds->number_text()->front() != '-') {
        wait = std::numeric_limits<std::uint64_t>::max();  // wider than 64 bits
      }
    }
  }
  // The largest number of seconds that still fits a signed 64-bit count once multiplied by 1000.
  constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
  // Compares before adding, because `wait + 30` would wrap around for the huge value set above and
  // give a short limit.
  const std::uint64_t total = wait > kMaxSeconds - 30 ? kMaxSeconds : std::max<std::uint64_t>(wait + 30, 120);
  return std::chrono::milliseconds(static_cast<std::int64_t>(total) * 1000);
}

namespace {

// Takes `call` by value and fills in the session and agent, so callers set only what differs: a
// tool with its arguments, or a pass.
std::expected<json::Value, std::string> post_tool_call(const ToolCallContext& context, ToolCall call,
                                                       std::chrono::milliseconds read_limit) {
  // Tested before the address, so an agent started outside Tarn is told that and not that the app
  // is closed.
  if (!context.session_id) return std::unexpected(std::string(kNoSession));
  const auto endpoint = hub_address::endpoint_from_env();
  if (!endpoint) return std::unexpected(std::string(kUnreachable));
  call.session_id = *context.session_id;
  call.agent = context.agent;
  const std::string body = json::to_json(call);
  const std::string request = hub_client::build_request("/agent-tool", "Content-Type: application/json",
                                                        "X-Tarn-Token: " + endpoint->token, body);
  auto answer = hub_client::exchange(endpoint->socket, request,
                                     {.write_limit = 2s, .read_limit = read_limit, .door = endpoint->door});
  if (!answer) {
    switch (answer.error()) {
      // A read failure means the request may already have reached the hub, so its message differs
      // from the one for a failed connect or write.
      case hub_client::Failure::Read: return std::unexpected(std::string(kNoAnswer));
      case hub_client::Failure::NoAnswer: return std::unexpected(std::string(kDesktopSilent));
      case hub_client::Failure::Connect:
      case hub_client::Failure::Write: break;
    }
    return std::unexpected(std::string(kUnreachable));
  }
  if (!hub_address::is_utf8(*answer)) return std::unexpected(std::string(kNoAnswer));
  // The body starts after the first blank line. Without one the whole answer counts as head and
  // the body is empty, so even a 200 ends as `kBadAnswer`.
  const auto split = answer->find("\r\n\r\n");
  const std::string_view head = std::string_view(*answer).substr(0, split);
  const std::string_view rest = split == std::string::npos ? std::string_view() : std::string_view(*answer).substr(split + 4);
  std::string_view status = head.substr(0, head.find('\n'));
  if (status.ends_with('\r')) status.remove_suffix(1);
  // The spaces around the code keep it from matching inside a longer number.
  if (status.find(" 200 ") != std::string_view::npos) {
    auto value = json::parse(rest);
    if (!value) return std::unexpected(std::string(kBadAnswer));
    return std::move(*value);
  }
  if (status.find(" 404 ") != std::string_view::npos) return std::unexpected(std::string(kLostTerminal));
  if (status.find(" 401 ") != std::string_view::npos) return std::unexpected(std::string(kStaleToken));
  if (status.find(" 403 ") != std::string_view::npos) return std::unexpected(std::string(kNotAdmitted));
  if (status.find(" 503 ") != std::string_view::npos) return std::unexpected(std::string(kNotReady));
  // Other statuses are quoted to the agent, as in `(HTTP/1.1 500 Internal Server Error)`.
  return std::unexpected("Tarn could not run the tool (" + std::string(status) + ").");
}

}  // namespace

std::expected<json::Value, std::string> call_tool(const ToolCallContext& context, const std::string& tool,
                                                  const json::Value& arguments) {
  return post_tool_call(context, ToolCall{.tool = tool, .arguments = arguments}, read_limit_for(arguments));
}

// Sends no tool name and no arguments of its own; the pass alone says which call is meant.
std::expected<json::Value, std::string> call_passed_tool(const ToolCallContext& context, const std::string& pass) {
  return post_tool_call(context, ToolCall{.arguments = json::Object{}, .pass = pass}, kPassedCallLimit);
}

// Decodes the image, writes it under a fresh random name and returns the full path. On failure it
// returns a message that `print_result` shows.
std::expected<fs::path, std::string> save_tool_image(const json::Value& image, const fs::path& folder) {
  const json::Object* object = image.as_object();
  const json::Value* data = object ? object->find("data") : nullptr;
  if (data == nullptr || !data->is_string()) return std::unexpected(std::string("an image came without its data"));
  const std::string& text = *data->as_string();
  // Four base64 characters hold three bytes, so 8 characters need 6 and get 9. `length` later cuts
  // the buffer to the real size.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at the first foreign character without failing, so
  // `end` must be compared with the end of the text. No characters are ignored, so a line break in
  // the data is refused too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("could not decode an image: the data is not valid base64"));
  }
  bytes.resize(length);
  const json::Value* mime = object->find("mimeType");
  const std::string_view type = mime && mime->is_string() ? std::string_view(*mime->as_string()) : "";
  // A missing or unknown type is saved as `png`.
  const std::string_view extension = type == "image/jpeg" ? "jpg" : type == "image/webp" ? "webp" : "png";
  // The folder sits in the shared temporary folder: it must be this user's
  // own, or another user could read the pictures or swap them before the
  // agent reads them.
  std::error_code ec;
  // Only the parents are created here; the last folder is left to `open_private_folder`. A bare
  // folder name has no parent to create.
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected("could not create " + folder.string() + ": " + ec.message());
  auto opened = open_private_folder(folder);
  if (!opened) return std::unexpected("could not create " + folder.string() + ": " + opened.error());
  const std::string name = boost::uuids::to_string(boost::uuids::random_generator()()) + "." + std::string(extension);
  // Opened relative to the folder's descriptor, so the file lands in the folder just opened even
  // if its path is renamed meanwhile. `O_EXCL` and `O_NOFOLLOW` refuse an existing file or a link,
  // and 0600 leaves access to the owner.
  UniqueFd file(::openat(opened->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return std::unexpected("could not save the image: " + std::string(std::strerror(errno)));
  std::string_view rest = bytes;
  // One `write` may take only part of the bytes, so the loop goes on with the rest and repeats a
  // call that a signal interrupted.
  while (!rest.empty()) {
    const ssize_t wrote = ::write(file.get(), rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // Saved before `unlinkat`, which may overwrite `errno`. A write of 0 bytes sets no `errno`,
      // so it is reported as `EIO`. Removing the file leaves no truncated image behind.
      const int error = wrote < 0 ? errno : EIO;
      ::unlinkat(opened->get(), name.c_str(), 0);
      return std::unexpected("could not save the image: " + std::string(std::strerror(error)));
    }
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return folder / name;
}

fs::path image_folder(const fs::path& temp_root) {
  // The user id keeps users of one temporary folder apart: for id 1000 under `/tmp` this is
  // `/tmp/tarn-images-1000`.
  return temp_root / fmt::format("tarn-images-{}", ::geteuid());
}

fs::path default_image_folder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty `TMPDIR` counts as unset, or the folder would be relative to the working directory.
  return image_folder(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

json::Array tools_for_session(const std::optional<std::string>&) {
  // The desktop names bot sessions' lists through CliIo::session_tools.
  return agent_tools::agent_tool_list();
}

// No value means the arguments are not for this mode and the caller may try another; otherwise the
// result is the exit code.
std::optional<int> cli_tool_transport(const std::vector<std::string>& args, const CliIo& io) {
  if (args.size() < 2 || args[1] != "--cli") return std::nullopt;
  const ToolCallContext context = tool_context_from_env(std::nullopt);
  const fs::path image_folder = io.image_folder.empty() ? default_image_folder() : io.image_folder;
  const std::string program = args.empty() ? std::string("tarn-ide") : args[0];
  // A bare `--cli` prints the usage too. `help` and `list` are handled before any call, so a tool
  // with either name could not be reached from here.
  if (args.size() < 3 || args[2] == "help") {
    print_line(io.out, "usage: " + program +
                           " --cli list | <tool> [arguments as JSON, or - to read them from stdin] | help");
    return 0;
  }
  if (args[2] == "list") {
    std::optional<json::Array> tools;
    if (io.session_tools && context.session_id) tools = io.session_tools(*context.session_id);
    // Used when there is no callback, no session, or no list from the callback.
    if (!tools) tools = tools_for_session(context.session_id);
    const std::string text = json::write_pretty(json::Value(std::move(*tools)));
    print_line(io.out, text);
    return 0;
  }
  return call_and_print(args[2], args, io, context, image_folder);
}

std::optional<int> cli_tool_pass(const std::vector<std::string>& args, const CliIo& io) {
  if (args.size() < 2 || args[1] != tool_pass::kToolPassMode) return std::nullopt;
  const std::string program = args.empty() ? std::string("tarn-ide") : args[0];
  // Exactly one word is accepted, and a malformed one is refused before the hub is contacted.
  if (args.size() != 3 || !tool_pass::valid_word(args[2])) {
    print_line(io.err, "usage: " + program + " --tool-pass <pass>");
    return 2;
  }
  // These two words carry no recorded call, so they are rewritten as the matching `--cli` command
  // and handled there.
  if (args[2] == "list" || args[2] == "help") return cli_tool_transport({program, "--cli", args[2]}, io);
  const fs::path image_folder = io.image_folder.empty() ? default_image_folder() : io.image_folder;
  return print_result(call_passed_tool(tool_context_from_env(std::nullopt), args[2]), io, image_folder);
}

}  // namespace tarn_core::agents::tool_transport
